// The game's ban list under joins, bans, unbans and time, from IPv4 players on plain and on
// dual-stack sockets (::ffff:a.b.c.d) and from IPv6 ones, bans of players and of addresses written
// in any form. After every step: no address is listed in its mapped form; no join is admitted from
// an address under a ban in force; an unban by any text of a listed address lifts it; the ban and
// unban lines name the address as the list does and are single lines; and what the panel is shown
// is the list, once published.
//
// Input: steps until the bytes run out: an operation byte, a two-byte time advance in seconds/16,
// and the operation's own bytes. Missing bytes read as 0.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/control_and_listeners.hpp"
#include "fuzz_input.hpp"
#include "game/bans.hpp"
#include "game/game.hpp"
#include "game/periodic.hpp"
#include "game/turn.hpp"
#include "sys/console.hpp"
#include "sys/socket_address.hpp"

namespace {

namespace net = dartem::net;
namespace game = dartem::game;
namespace sys = dartem::sys;
namespace control = dartem::control;

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
    std::fprintf(stderr, "ban list invariant broken: %s %.*s\n", what,
                 static_cast<int>(detail.size()), detail.data());
    std::abort();
}

void require(bool holds, const char* what, std::string_view detail = {}) {
    if (!holds) fail(what, detail);
}

using dartem::fuzzing::Bytes;

class Recorder final : public game::DatagramSink, public sys::LineSink {
  public:
    void send_to(const sys::SocketAddress&, std::span<const std::uint8_t>) override {}
    void out(std::string_view line) override { lines.emplace_back(line); }
    void err(std::string_view line) override { lines.emplace_back(line); }
    std::vector<std::string> lines;
};

// Six IPv4 hosts, each on a plain socket and on a dual-stack one, and two IPv6 hosts, on two
// ports each.
std::vector<sys::SocketAddress> make_senders() {
    std::vector<sys::SocketAddress> senders;
    for (int host = 1; host <= 6; ++host) {
        for (std::uint16_t port : {1000, 2000}) {
            const auto v4 = sys::parse_ipv4(fmt::format("127.0.7.{}", host)).value();
            const auto mapped = sys::parse_ipv6(fmt::format("::ffff:127.0.7.{}", host)).value();
            senders.push_back(sys::SocketAddress::from_ip(v4, port));
            senders.push_back(sys::SocketAddress::from_ip(mapped, port));
        }
    }
    for (const char* ip : {"::1", "::2"}) {
        for (std::uint16_t port : {1000, 2000})
            senders.push_back(sys::SocketAddress::from_ip(sys::parse_ipv6(ip).value(), port));
    }
    return senders;
}

// Every way the panel could name an address, and texts that name none.
std::string unban_text(Bytes& in) {
    const int host = 1 + in.u8() % 6;
    switch (in.u8() % 6) {
        case 0:
            return fmt::format("127.0.7.{}", host);
        case 1:
            return fmt::format("::ffff:127.0.7.{}", host);
        case 2:
            return fmt::format("::ffff:7f00:7{:02x}", host);
        case 3:
            return host % 2 == 0 ? "::1" : "0:0:0:0:0:0:0:2";
        case 4:
            return fmt::format("::127.0.7.{}", host);  // IPv4-compatible, another address
        default:
            return in.text(24);
    }
}

// The address as the panel reads it and hands it on; nothing for a text it refuses.
std::optional<sys::IpAddress> parsed(const std::string& text) {
    if (auto ip = sys::parse_ipv4(text)) return ip;
    if (auto ip = sys::parse_ipv6(text)) return sys::unmapped(*ip);
    return std::nullopt;
}

bool banned_in_force(const game::BanList& list, const sys::IpAddress& ip, game::TimePoint now) {
    return game::refuses_join(list, ip, now);
}

// The list is keyed by address, so none is listed twice; none may be a mapped one.
void check_list(const game::Game& game) {
    for (const auto& [ip, ban] : game.bans.bans) {
        require(sys::unmapped(ip) == ip, "a mapped address in the list", sys::to_text(ip));
    }
}

void check_lines(std::vector<std::string>& lines, const game::Game& game) {
    for (const std::string& line : lines) {
        require(line.find('\n') == std::string::npos && line.find('\r') == std::string::npos,
                "a line that is not one line", line);
        for (std::string_view prefix : {"[dartem-server] banned ", "[dartem-server] unbanned "}) {
            if (!line.starts_with(prefix)) continue;
            const std::string_view rest = std::string_view(line).substr(prefix.size());
            const std::string ip(rest.substr(0, rest.find(' ')));
            require(!ip.starts_with("::ffff:"), "a line names a mapped address", line);
            const auto ip_value = parsed(ip);
            require(ip_value && sys::to_text(*ip_value) == ip, "a line names no address", line);
            const bool listed = game.bans.bans.contains(*ip_value);
            if (prefix == "[dartem-server] unbanned ") {
                require(!listed, "an unbanned address is still listed", line);
            }
        }
    }
    lines.clear();
}

void check_published(game::Game& game) {
    const auto shown =
        game.control.with_lock([](const control::ControlState& state) { return state.bans; });
    const auto list = game::published_bans(game.bans);
    require(shown.size() == list.size(), "the panel is shown another list");
    for (std::size_t i = 0; i < shown.size(); ++i) {
        require(shown[i].ip == list[i].ip && shown[i].name == list[i].name &&
                    shown[i].reason == list[i].reason && shown[i].expires == list[i].expires,
                "the panel is shown another entry", sys::to_text(shown[i].ip));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<sys::SocketAddress> senders = make_senders();
    Bytes in(data, size);
    Recorder recorder;
    const game::TimePoint start = game::TimePoint{} + std::chrono::hours(1);
    game::Game game(
        recorder, recorder,
        control::SharedControl(dartem::app::initial_control_state("127.0.0.1:7777", false)),
        game::GameSettings{}, start, [](std::string_view name) {
            return name == "DARTEM_ALLOW_SAME_IP" ? std::optional<std::string>("1") : std::nullopt;
        });
    game::TimePoint now = start;

    while (!in.empty()) {
        const std::uint8_t operation = in.u8();
        now += std::chrono::milliseconds(62) * in.u16();
        switch (operation % 4) {
            case 0: {  // a join
                const sys::SocketAddress& from = senders[in.u8() % senders.size()];
                const bool refused = banned_in_force(game.bans, from.ip(), now);
                const bool was_player = game::find_player(game.players, from) != nullptr;
                game::dispatch(game, net::Join{in.text(8)}, from, now);
                if (refused && !was_player) {
                    require(game::find_player(game.players, from) == nullptr,
                            "a banned address joined", sys::to_text(from));
                }
                break;
            }
            case 1: {  // a ban of a player, of a number nobody has, or of an address in any form
                std::uint16_t target = in.u16();
                const bool by_address = (target & 2) != 0;
                if (!game.players.empty() && (target & 1) == 0) {
                    auto entry = game.players.begin();
                    std::advance(entry, static_cast<long>((target >> 1) % game.players.size()));
                    target = entry->second.id;
                }
                const std::uint8_t minutes = in.u8();
                const std::optional<std::uint32_t> duration =
                    minutes == 0 ? std::nullopt : std::optional<std::uint32_t>(minutes);
                control::BanRequest ban{target, duration, in.text(12)};
                if (by_address) {
                    ban.target_id = 0;
                    ban.ip = parsed(unban_text(in));
                }
                const auto ip = ban.ip;
                game.control.with_lock([&](control::ControlState& state) {
                    state.pending_requests.emplace_back(std::move(ban));
                });
                if (by_address && ip) {
                    game::run_periodic_tasks(game, now);
                    require(game.bans.bans.contains(*ip), "a ban by address left it unlisted");
                }
                break;
            }
            case 2: {  // an unban, by any text
                const std::string text = unban_text(in);
                const auto ip = parsed(text);
                if (ip) {
                    game.control.with_lock([&](control::ControlState& state) {
                        state.pending_requests.emplace_back(control::UnbanRequest{*ip});
                    });
                }
                game::run_periodic_tasks(game, now);
                if (ip) {
                    require(!game.bans.bans.contains(*ip), "an unban left its address listed",
                            text);
                }
                break;
            }
            default:
                game::run_periodic_tasks(game, now);
                break;
        }
        check_list(game);
        check_lines(recorder.lines, game);
    }
    // A run with nothing queued publishes the last change.
    game::run_periodic_tasks(game, now);
    game::run_periodic_tasks(game, now);
    check_published(game);
    return 0;
}
