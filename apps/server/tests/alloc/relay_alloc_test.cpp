// The relay path after warm-up: a fixed-size message received, handled and sent to every other
// player, then the periodic run, must not touch the heap.
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/control_and_listeners.hpp"
#include "dartem/net/codec.hpp"
#include "dartem/testing/allocation_counter.hpp"
#include "fake_env.hpp"
#include "full_game.hpp"
#include "game/game.hpp"
#include "game/loop.hpp"
#include "game/periodic.hpp"
#include "game/socket_sink.hpp"
#include "game/turn.hpp"
#include "loopback_endpoint.hpp"
#include "sys/console.hpp"
#include "sys/udp_socket.hpp"
#include "sys/unique_fd.hpp"

namespace dartem::game {
namespace {

using namespace std::chrono_literals;
using testing::player_address;

// Sinks that only count, so the test measures the game and not its recorders.
class CountingSink final : public DatagramSink {
  public:
    void send_to(const sys::SocketAddress&, std::span<const std::uint8_t> datagram) override {
        ++sends;
        bytes += datagram.size();
    }
    std::size_t sends = 0;
    std::size_t bytes = 0;
};

class CountingLog final : public sys::LineSink {
  public:
    void out(std::string_view) override { ++lines; }
    void err(std::string_view) override { ++lines; }
    std::size_t lines = 0;
};

struct Scenario {
    std::string name;
    bool mirror;
    net::Message message;
    std::size_t sends_per_message;
    // DARTEM_MAX_AMPLIFICATION: the credit is earned and spent on every datagram.
    std::optional<std::uint32_t> amplification = std::nullopt;
};

TEST(RelayAllocations, FixedSizeKindsAllocateNothingAfterWarmUp) {
    net::PlayerState state;
    state.pos = {1, 2, 3};
    state.heading = 45;
    state.seat = -128;
    state.hp = 200;
    state.level = 3;
    const std::vector<Scenario> scenarios = {
        {"PlayerState", false, state, 15},
        {"PlayerState, mirror", true, state, 16},
        {"PlayerState, amplification limit", false, state, 15, 1000},
        {"Impact, amplification limit", false, net::Impact{2, 50, 0x1234, 3}, 1, 1000},
        {"PlayerAux, mirror", true, net::PlayerAux{0, 1, 2, 3, 4, 5, 6, 7, 8}, 16},
        {"Impact", false, net::Impact{2, 50, 0x1234, 3}, 1},
        {"WorldState", false, net::WorldState{10, 20, 30, 0}, 0},
        {"Ping", false, net::Ping{42}, 1},
    };
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        CountingSink sink;
        CountingLog log;
        const TimePoint start = TimePoint{} + 1h;
        control::SharedControl control(
            app::initial_control_state("127.0.0.1:7777", scenario.mirror));
        const GameSettings settings{.mirror_mode = scenario.mirror,
                                    .max_amplification = scenario.amplification};
        Game game(sink, log, control, settings, start, dartem::testing::FakeEnv{});
        testing::fill_game(game, "a player with a long name #", start);
        // The sender has lists, so its re-announcements carry them as well.
        Player& sender = *find_player(game.players, player_address(0));
        sender.value_list.assign(20, 7);
        sender.pair_list.assign(10, net::Pair{1, 2});
        const std::vector<std::uint8_t> datagram = net::encode_message(scenario.message);

        // One datagram as the loop handles it: its turn, the periodic run included. The clock
        // stays inside one snapshot interval, whose list of names is rebuilt every 200 ms.
        const TimePoint now = start + 50ms;
        // Under the limit the recipients have played too: credit enough for every copy.
        for (std::size_t i = 0; i < MAX_PLAYERS; ++i)
            earn_send_credit(game, find_player(game.players, player_address(i)), 100'000, now);
        const auto handle_one = [&] { handle_datagram(game, datagram, player_address(0), now); };
        for (int i = 0; i < 200; ++i)
            handle_one();
        const std::size_t sends_before = sink.sends;

        constexpr int MEASURED = 1000;
        const std::size_t allocations = testing::allocations_during([&] {
            for (int i = 0; i < MEASURED; ++i)
                handle_one();
        });

        EXPECT_EQ(allocations, 0u);
        // The work was really done: re-announcements come on top of the relays.
        EXPECT_GE(sink.sends - sends_before, MEASURED * scenario.sends_per_message);
    }
}

// The same path through the real socket: a state arrives over loopback, is received, handled, and
// its 15 copies leave through the socket sink's sendmmsg.
TEST(RelayAllocations, TheSocketPathAllocatesNothingAfterWarmUp) {
    auto bound = sys::UdpSocket::bind_first(
        {sys::SocketAddress::from_ip(sys::parse_ipv4("127.0.0.1").value(), 0)});
    ASSERT_TRUE(std::holds_alternative<sys::UdpSocket>(bound));
    auto& server = std::get<sys::UdpSocket>(bound);
    ASSERT_EQ(server.set_receive_timeout(RECV_TIMEOUT), std::nullopt);
    std::vector<std::unique_ptr<testing::LoopbackEndpoint>> players;
    std::vector<sys::SocketAddress> addresses;
    for (std::size_t i = 0; i < MAX_PLAYERS; ++i) {
        players.push_back(std::make_unique<testing::LoopbackEndpoint>(player_address(i, 0)));
        ASSERT_TRUE(players.back()->bound);
        addresses.push_back(players.back()->at);
    }
    CountingLog log;
    const TimePoint start = TimePoint{} + 1h;
    control::SharedControl control(app::initial_control_state("127.0.0.1:7777", false));
    SocketSink sink(server, control.metrics());
    Game game(sink, log, control, {}, start, dartem::testing::FakeEnv{});
    testing::join_players(game, addresses, "player ", start);
    ASSERT_EQ(game.players.size(), 16u);

    net::PlayerState state;
    state.seat = -128;
    state.hp = 200;
    const std::vector<std::uint8_t> datagram = net::encode_message(state);
    std::vector<std::uint8_t> buffer(RECV_BUFFER_SIZE, 0);
    const TimePoint now = start + 50ms;
    const auto handle_one = [&](const sys::SocketAddress& to) {
        ::sendto(players[0]->fd.get(), datagram.data(), datagram.size(), 0, to.native(),
                 to.native_size());
        const auto received = server.receive_from(buffer);
        if (!std::holds_alternative<sys::Datagram>(received)) return;
        const auto& got = std::get<sys::Datagram>(received);
        handle_datagram(game, std::span(buffer.data(), got.size), got.from, now);
    };
    // The server's port is the system's choice: learned from a datagram it sends to player 0.
    sink.send_to(players[0]->at, datagram);
    sockaddr_storage server_native{};
    socklen_t server_size = sizeof server_native;
    std::uint8_t scratch[256];
    ASSERT_GT(::recvfrom(players[0]->fd.get(), scratch, sizeof scratch, 0,
                         reinterpret_cast<sockaddr*>(&server_native), &server_size),
              0);
    const auto server_address = sys::SocketAddress::from_native(
                                    reinterpret_cast<const sockaddr*>(&server_native), server_size)
                                    .value();
    for (int i = 0; i < 200; ++i)
        handle_one(server_address);

    constexpr std::size_t MEASURED = 1000;
    // Each one handled as the player's state.
    const std::uint64_t states_before = find_player(game.players, players[0]->at)->rx_packets;
    const std::size_t allocations = testing::allocations_during([&] {
        for (std::size_t i = 0; i < MEASURED; ++i)
            handle_one(server_address);
    });

    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(find_player(game.players, players[0]->at)->rx_packets - states_before, MEASURED);
    // The copies went out: another player has states waiting, after its Welcome and the
    // introductions.
    std::size_t states = 0;
    std::uint8_t bytes[256];
    for (ssize_t got;
         (got = ::recv(players[5]->fd.get(), bytes, sizeof bytes, MSG_DONTWAIT)) > 0;) {
        const auto relayed = net::decode_message(std::span(bytes, static_cast<std::size_t>(got)));
        if (relayed && std::holds_alternative<net::PlayerState>(*relayed)) ++states;
    }
    EXPECT_GT(states, 0u);
}

TEST(RelayAllocations, TheCounterSeesAnAllocation) {
    std::vector<int>* allocated = nullptr;
    EXPECT_GE(testing::allocations_during([&] { allocated = new std::vector<int>(100); }), 1u);
    delete allocated;
}

}  // namespace
}  // namespace dartem::game
