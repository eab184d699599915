/*
 * Decides what a request earns and builds its reply. A request is parsed, matched with its
 * address's live challenge and charged to the budgets; it then ends in silence, a challenge or an
 * answer. Only an answer fetches the live view, which is turned into one of three replies. The
 * guard carries the state from one request to the next, so a client gets its answer by repeating
 * the request with the challenge it was sent.
 */
#include "query/responder.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "dartem/net/message.hpp"

namespace dartem::query {

namespace {

constexpr std::string_view MAP_NAME = "world";
constexpr std::string_view GAME_FOLDER = "dartem";
// Clients that tell bots from players by the time connected take -1 as a bot's mark; the ghost
// never connected.
constexpr float GHOST_SECONDS = -1.0f;

// 0 reads as "no challenge yet" to some clients and -1 asks for one: neither is ever issued.
std::uint32_t usable(std::uint32_t value) {
    if (value == 0) return 1;
    if (value == 0xFFFFFFFF) return 0xFFFFFFFE;
    return value;
}

// Relaxed order is enough, since each count stands alone and no other data is published through
// it.
void count_answer(QueryCounters& counters, QueryKind kind) {
    switch (kind) {
        case QueryKind::Info:
            counters.info_answered.fetch_add(1, std::memory_order_relaxed);
            break;
        case QueryKind::Player:
            counters.player_answered.fetch_add(1, std::memory_order_relaxed);
            break;
        case QueryKind::Rules:
            counters.rules_answered.fetch_add(1, std::memory_order_relaxed);
            break;
    }
}

std::vector<std::uint8_t> info_reply(const ServerIdentity& identity, const QueryView& view) {
    const std::size_t bots = identity.mirror ? 1 : 0;
    InfoReply info;
    info.name = identity.name;
    info.map = MAP_NAME;
    info.folder = GAME_FOLDER;
    info.game = GAME_DESCRIPTION;
    info.version = identity.version;
    // Clamped because the field is one byte: 300 would otherwise wrap to 44. In mirror mode the
    // ghost counts as a player too, so three players give 4 with 1 bot.
    info.players =
        static_cast<std::uint8_t>(std::min<std::size_t>(view.players.size() + bots, 255));
    info.max_players = QUERY_MAX_PLAYERS;
    info.bots = static_cast<std::uint8_t>(bots);
    info.game_port = identity.game_port;
    return encode_info(info);
}

std::vector<std::uint8_t> player_reply(const ServerIdentity& identity, const QueryView& view,
                                       TimePoint now) {
    std::vector<const ViewPlayer*> order;
    order.reserve(view.players.size());
    for (const ViewPlayer& player : view.players)
        order.push_back(&player);
    // Longest connected first, with ties in list order. As the encoder drops entries from the end,
    // the latest to join are lost first when the reply is full. Sorting pointers avoids moving the
    // names.
    std::stable_sort(order.begin(), order.end(), [](const ViewPlayer* a, const ViewPlayer* b) {
        return a->joined < b->joined;
    });
    std::vector<PlayerEntry> entries;
    entries.reserve(order.size() + 1);
    for (const ViewPlayer* player : order) {
        const float seconds = std::chrono::duration<float>(now - player->joined).count();
        // `now` is taken before the view is copied, so a player may have joined after it. The
        // negative time is raised to zero, or it could be read as a bot's mark.
        entries.push_back(PlayerEntry{player->name, std::max(seconds, 0.0f)});
    }
    if (identity.mirror) entries.push_back(PlayerEntry{identity.ghost_name, GHOST_SECONDS});
    return encode_players(entries);
}

std::vector<std::uint8_t> rules_reply(const ServerIdentity& identity, const QueryView& view) {
    // Values travel as text: 7 hours and 5 minutes become "07:05", and a weather of 255 becomes
    // "0xff".
    const std::vector<Rule> rules = {
        {"mirror", identity.mirror ? "1" : "0"},
        {"world_time", fmt::format("{:02}:{:02}", view.world_hour, view.world_minute)},
        {"weather", fmt::format("0x{:x}", view.world_weather)},
        {"protocol_version", fmt::format("{}", net::PROTOCOL_VERSION)},
    };
    return encode_rules(rules);
}

}  // namespace

QueryDecision decide(QueryGuard& guard, QueryCounters& counters,
                     std::span<const std::uint8_t> request, const sys::SocketAddress& from,
                     TimePoint now) {
    const auto parsed = parse_query_request(request);
    if (!parsed) {
        counters.malformed.fetch_add(1, std::memory_order_relaxed);
        return Ignore{};
    }
    const auto live = guard.challenges.live_challenge(from, now);
    // The test of `live` is needed because two empty optionals compare equal: without it, a
    // request with no challenge from an unknown address would count as challenged.
    const bool challenged = live && parsed->challenge == live;
    // The source's own budget first, so one that floods spends only its own; then the global
    // one, of which requests without their challenge leave a reserve to those with one.
    if (!guard.sources.take(from.ip(), challenged, now) ||
        !guard.budget.take(now, challenged ? 0 : QUERY_CHALLENGED_RESERVE)) {
        // A request without its challenge needs 101 replies left in the global budget, one to take
        // and 100 to leave; one with its challenge needs a single reply.
        counters.refused.fetch_add(1, std::memory_order_relaxed);
        return Ignore{};
    }
    if (challenged) {
        count_answer(counters, parsed->kind);
        return Answer{parsed->kind};
    }
    // No challenge, a stale one or a wrong one: the address's live challenge, or a new one.
    std::uint32_t challenge = 0;
    // Repeating the live value keeps its issue time and its slot, so an address that asks again
    // and again neither extends its challenge nor pushes others out of the table.
    if (live) {
        challenge = *live;
    } else {
        // The source may be an empty function, and calling that would throw.
        const auto fresh = guard.fresh_challenge ? guard.fresh_challenge() : std::nullopt;
        if (!fresh) {
            counters.refused.fetch_add(1, std::memory_order_relaxed);
            return Ignore{};
        }
        // Adjusted before it is stored, so that the table holds exactly the value the client will
        // send back.
        challenge = usable(*fresh);
        guard.challenges.issue(from, challenge, now);
    }
    // Counts challenges sent, repeated ones included, not just new values.
    counters.challenges_issued.fetch_add(1, std::memory_order_relaxed);
    return SendChallenge{challenge};
}

std::vector<std::uint8_t> encode_answer(QueryKind kind, const ServerIdentity& identity,
                                        const QueryView& view, TimePoint now) {
    switch (kind) {
        case QueryKind::Info:
            return info_reply(identity, view);
        case QueryKind::Player:
            return player_reply(identity, view, now);
        case QueryKind::Rules:
            return rules_reply(identity, view);
    }
    // Reached only by a value outside the enum; the empty result then sends nothing.
    return {};
}

// One `now` serves the challenge's expiry, the budgets and the connection times, so they agree
// within a request.
std::vector<std::uint8_t> respond(QueryGuard& guard, QueryCounters& counters,
                                  std::span<const std::uint8_t> request,
                                  const sys::SocketAddress& from, TimePoint now,
                                  const ServerIdentity& identity,
                                  const std::function<QueryView()>& view) {
    const QueryDecision decision = decide(guard, counters, request, from, now);
    if (const auto* challenge = std::get_if<SendChallenge>(&decision)) {
        return encode_challenge(challenge->challenge);
    }
    if (const auto* answer = std::get_if<Answer>(&decision)) {
        return encode_answer(answer->kind, identity, view(), now);
    }
    return {};
}

}  // namespace dartem::query
