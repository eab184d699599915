/*
 * Turns a text such as "chat=5, impact=20" into a table with one optional limit per message kind,
 * and prints such a table back. A fixed list of names drives both directions, so a kind left out
 * of it can be neither set nor shown. Parsing fills a local copy of the defaults and hands it out
 * only once the whole text has been read; a bad piece ends it with that piece's text instead.
 */
#include "game/rate_limit.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "base/text.hpp"

namespace dartem::game {

namespace {

struct LimitedKind {
    std::string_view name;
    std::size_t index;
};

// The kinds a player sends that are relayed or change the world; a join or a ping is answered,
// never relayed.
constexpr std::array LIMITED_KINDS = {
    LimitedKind{"chat", kind_index(net::MessageType::Chat)},
    LimitedKind{"player_state", kind_index(net::MessageType::PlayerState)},
    LimitedKind{"world_state", kind_index(net::MessageType::WorldState)},
    LimitedKind{"impact", kind_index(net::MessageType::Impact)},
    LimitedKind{"player_aux", kind_index(net::MessageType::PlayerAux)},
    LimitedKind{"object_batch", kind_index(net::MessageType::ObjectBatch)},
    LimitedKind{"value_list", kind_index(net::MessageType::ValueList)},
    LimitedKind{"pair_list", kind_index(net::MessageType::PairList)},
};

// The comparison with `end` refuses trailing text: "10x" parses as 10 but stops at the x. A number
// too large for unsigned comes back as an error, and "0" falls below the lowest rate.
std::optional<unsigned> whole_rate(std::string_view text) {
    unsigned value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end || value < 1 || value > MAX_RATE_LIMIT) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

RateLimits default_rate_limits() {
    RateLimits limits{};
    limits[kind_index(net::MessageType::Chat)] = CHAT_LIMIT;
    return limits;
}

std::variant<RateLimits, std::string> parse_rate_limits(std::string_view text) {
    RateLimits limits = default_rate_limits();
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        const std::string_view piece = base::trim_white_space(text.substr(0, comma));
        // Without a comma this leaves the text empty and so ends the loop; the substr above has
        // then taken the whole rest.
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        if (piece.empty()) continue;
        const std::size_t equals = piece.find('=');
        if (equals == std::string_view::npos) return std::string(piece);
        const std::string_view name = base::trim_white_space(piece.substr(0, equals));
        const auto rate = whole_rate(base::trim_white_space(piece.substr(equals + 1)));
        const auto* kind = std::find_if(LIMITED_KINDS.begin(), LIMITED_KINDS.end(),
                                        [&](const LimitedKind& k) { return k.name == name; });
        if (!rate || kind == LIMITED_KINDS.end()) return std::string(piece);
        const auto per_second = static_cast<double>(*rate);
        // Rate and burst alike: "chat=5" gives 5 and 5, so the default burst of 20 goes too.
        limits[kind->index] = RateLimit{per_second, per_second};
    }
    return limits;
}

std::string rate_limits_text(const RateLimits& limits) {
    std::string text;
    for (const LimitedKind& kind : LIMITED_KINDS) {
        const auto& limit = limits[kind.index];
        if (!limit) continue;
        if (!text.empty()) text += ", ";
        text += fmt::format("{}={:g}", kind.name, limit->per_second);
        if (limit->burst != limit->per_second) text += fmt::format(" ({:g} at once)", limit->burst);
    }
    return text;
}

}  // namespace dartem::game
