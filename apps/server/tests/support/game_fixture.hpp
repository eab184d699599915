// What the game service's unit tests share: a recording datagram sink and line writer, a game
// with a driven clock, loopback addresses, and messages printed readably in failures.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/control_and_listeners.hpp"
#include "dartem/net/codec.hpp"
#include "dartem/testing/describe.hpp"
#include "fake_env.hpp"
#include "game/game.hpp"
#include "game/loop.hpp"
#include "game/periodic.hpp"
#include "game/turn.hpp"
#include "sys/console.hpp"
#include "sys/socket_address.hpp"

namespace dartem::game::testing {

// Every message kind with every field, so a failing comparison shows what differs.
using dartem::testing::describe;

inline sys::SocketAddress address(std::string_view ip, std::uint16_t port) {
    if (auto v4 = sys::parse_ipv4(ip)) return sys::SocketAddress::from_ip(*v4, port);
    return sys::SocketAddress::from_ip(sys::parse_ipv6(ip).value(), port);
}

// One datagram as a readable "to <- message" line; undecodable bytes show as such.
inline std::string describe_datagram(const sys::SocketAddress& to,
                                     std::span<const std::uint8_t> bytes) {
    const auto message = net::decode_message(bytes);
    return sys::to_text(to) + " <- " +
           (message ? describe(*message) : fmt::format("undecodable {} bytes", bytes.size()));
}

inline std::string sent(const sys::SocketAddress& to, const net::Message& message) {
    return sys::to_text(to) + " <- " + describe(message);
}

class RecordingSink final : public DatagramSink {
  public:
    void send_to(const sys::SocketAddress& peer, std::span<const std::uint8_t> datagram) override {
        datagrams.emplace_back(peer, std::vector<std::uint8_t>(datagram.begin(), datagram.end()));
    }
    // Recorded like single sends, and the hand-over's recipients kept as well.
    void send_to_many(std::span<const sys::SocketAddress* const> peers,
                      std::span<const std::uint8_t> datagram) override {
        std::vector<std::string> recipients;
        for (const sys::SocketAddress* peer : peers) {
            recipients.push_back(sys::to_text(*peer));
            send_to(*peer, datagram);
        }
        hand_overs.push_back(std::move(recipients));
    }
    // Everything sent since the last call, described, in sending order.
    std::vector<std::string> take() {
        std::vector<std::string> lines;
        for (const auto& [to, bytes] : datagrams)
            lines.push_back(describe_datagram(to, bytes));
        datagrams.clear();
        return lines;
    }
    std::vector<std::pair<sys::SocketAddress, std::vector<std::uint8_t>>> datagrams;
    std::vector<std::vector<std::string>> hand_overs;  // one list of recipients per send_to_many
};

class RecordingLog final : public sys::LineSink {
  public:
    void out(std::string_view line) override { out_lines.emplace_back(line); }
    void err(std::string_view line) override { err_lines.emplace_back(line); }
    // Among the other output lines, in order, and noted as reserved as well.
    void out_reserved(std::string_view line) override {
        out_lines.emplace_back(line);
        reserved_lines.emplace_back(line);
    }
    std::vector<std::string> take_out() { return std::exchange(out_lines, {}); }
    std::vector<std::string> take_err() { return std::exchange(err_lines, {}); }
    std::vector<std::string> out_lines;
    std::vector<std::string> err_lines;
    std::vector<std::string> reserved_lines;
};

// A game on a driven clock: `at(ms)` is that much test time after start.
class GameTest : public ::testing::Test {
  protected:
    static constexpr TimePoint START = TimePoint{} + std::chrono::hours(1);
    static TimePoint at(std::chrono::microseconds since_start) { return START + since_start; }

    GameTest() : GameTest(GameSettings{}) {}
    // A fixture for a game built with other settings, or one that keeps records, passes them on.
    explicit GameTest(const GameSettings& settings, GameRecords kept = {})
        : control{app::initial_control_state("127.0.0.1:7777", settings.mirror_mode)},
          game{sink, log, control, settings, START, env, std::move(kept)} {}

    RecordingSink sink;
    RecordingLog log;
    control::SharedControl control;
    dartem::testing::FakeEnv env;
    Game game;

    // Dispatches as the loop does; whether the periodic tasks would run.
    bool deliver(const sys::SocketAddress& from, net::Message message, TimePoint now) {
        return dispatch(game, std::move(message), from, now) == AfterHandling::RunPeriodic;
    }

    // A join that must be admitted; the recorded datagrams and lines are cleared.
    std::uint16_t admit(const sys::SocketAddress& from, std::string name, TimePoint now) {
        EXPECT_TRUE(deliver(from, net::Join{std::move(name)}, now));
        const Player* player = find_player(game.players, from);
        EXPECT_NE(player, nullptr);
        sink.take();
        log.take_out();
        return player != nullptr ? player->id : 0;
    }
};

// Lines in a fixed order, for sends whose order follows the player table's hash order.
inline std::vector<std::string> sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

// A state whose every field differs, so a field lost on the way shows.
inline net::PlayerState sample_state() {
    net::PlayerState s;
    s.player_id = 7;
    s.opaque32 = 0xA1B2C3D4;
    s.pos = {100.0f, 200.0f, 30.0f};
    s.aim_target = {11.0f, 12.0f, 13.0f};
    s.vel = {1.5f, -2.25f, 0.25f};
    s.heading = 45.0f;
    s.ped_hash = 0x1122334455667788;
    s.veh_hash = 0;
    s.weapon_hash = 0x99AABBCC;
    s.seat = -128;
    s.move_state = 0x01;
    s.hp = 180;
    s.veh_flags = 0x03;
    s.level = 2;
    s.opaque_a = 5;
    s.opaque_b = 6;
    return s;
}

}  // namespace dartem::game::testing
