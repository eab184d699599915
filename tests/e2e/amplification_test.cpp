// A Join with a forged source address while others play: without a limit the server relays every
// state to the forged address; with DARTEM_MAX_AMPLIFICATION it sends there no more than the
// factor times what came from there, plus the join allowance, and the real players lose nothing.
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dartem/net/codec.hpp"
#include "support/free_port.hpp"
#include "support/game_server.hpp"
#include "support/udp_client.hpp"

namespace dartem::e2e {
namespace {

using namespace std::chrono_literals;

// The join allowance of the server: 1 KiB for the welcome and the introductions, and 200 ms of
// 15 other players' 80-byte states at 60 Hz.
constexpr std::size_t JOIN_ALLOWANCE_BYTES = 1024 + 15 * 12 * 80;

struct Traffic {
    std::size_t sent = 0;      // bytes to the server
    std::size_t received = 0;  // bytes from it
    std::size_t states = 0;    // PlayerState datagrams among them
};

void send(UdpClient& client, Traffic& traffic, const net::Message& message) {
    const std::vector<std::uint8_t> bytes = net::encode_message(message);
    client.send_bytes(bytes);
    traffic.sent += bytes.size();
}

// Everything waiting, counted.
void take_waiting(UdpClient& client, Traffic& traffic) {
    while (const auto datagram = client.receive_bytes(0ms)) {
        traffic.received += datagram->size();
        const auto message = net::decode_message(*datagram);
        if (message && std::holds_alternative<net::PlayerState>(*message)) ++traffic.states;
    }
}

struct Outcome {
    Traffic victim;
    std::vector<Traffic> players;
};

// One forged 7-byte Join and a Ping a second from the victim's address; three players at 60 Hz
// for two seconds.
Outcome play(const std::map<std::string, std::string>& environment) {
    const std::uint16_t port = find_free_port();
    ServerOptions options = game_server_options(port);
    for (const auto& [name, value] : environment)
        options.environment[name] = value;
    auto server = start_game_server(options, "127.0.0.1:" + std::to_string(port));

    Outcome outcome;
    outcome.players.resize(3);
    UdpClient victim("127.0.0.66", port);
    std::vector<std::unique_ptr<UdpClient>> players;
    send(victim, outcome.victim, net::Join{""});
    const char* const sources[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};
    const char* const names[] = {"p0", "p1", "p2"};
    for (std::size_t i = 0; i < 3; ++i) {
        players.push_back(std::make_unique<UdpClient>(sources[i], port));
        send(*players[i], outcome.players[i], net::Join{names[i]});
    }
    std::this_thread::sleep_for(100ms);
    const auto start = std::chrono::steady_clock::now();
    for (int tick = 0; tick < 120; ++tick) {
        if (tick % 60 == 0)
            send(victim, outcome.victim, net::Ping{static_cast<std::uint32_t>(tick)});
        for (std::size_t i = 0; i < 3; ++i) {
            net::PlayerState state;
            state.pos = {static_cast<float>(tick), 0, 0};
            state.hp = 200;
            send(*players[i], outcome.players[i], state);
        }
        for (std::size_t i = 0; i < 3; ++i)
            take_waiting(*players[i], outcome.players[i]);
        take_waiting(victim, outcome.victim);
        std::this_thread::sleep_until(start + (tick + 1) * 16667us);
    }
    std::this_thread::sleep_for(200ms);
    for (std::size_t i = 0; i < 3; ++i)
        take_waiting(*players[i], outcome.players[i]);
    take_waiting(victim, outcome.victim);
    return outcome;
}

TEST(Amplification, WithoutALimitAForgedJoinDrawsEveryState) {
    const Outcome outcome = play({});
    std::printf("no limit: the forged address sent %zu bytes and was sent %zu (%zu states)\n",
                outcome.victim.sent, outcome.victim.received, outcome.victim.states);
    EXPECT_EQ(outcome.victim.states, 360u);
    EXPECT_GT(outcome.victim.received, 100 * outcome.victim.sent);
}

TEST(Amplification, ALimitHoldsTheForgedAddressToItsFactorAndSparesThePlayers) {
    constexpr std::size_t FACTOR = 4;
    const Outcome outcome = play({{"DARTEM_MAX_AMPLIFICATION", std::to_string(FACTOR)}});
    std::printf("limit %zu: the forged address sent %zu bytes and was sent %zu (%zu states)\n",
                FACTOR, outcome.victim.sent, outcome.victim.received, outcome.victim.states);
    EXPECT_EQ(outcome.victim.sent, 7u + 2 * 10u) << "a 7-byte Join and two 10-byte Pings";
    EXPECT_LE(outcome.victim.received, JOIN_ALLOWANCE_BYTES + FACTOR * outcome.victim.sent);
    for (std::size_t i = 0; i < outcome.players.size(); ++i) {
        SCOPED_TRACE("player " + std::to_string(i));
        const Traffic& player = outcome.players[i];
        std::printf("limit %zu: player %zu sent %zu bytes and was sent %zu (%zu states)\n", FACTOR,
                    i, player.sent, player.received, player.states);
        EXPECT_EQ(player.states, 240u) << "a real player lost states to the limit";
    }
}

}  // namespace
}  // namespace dartem::e2e
