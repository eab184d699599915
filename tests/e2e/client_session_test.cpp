// The client session of libs/net against the real server: the statuses it tells from what does
// and does not come back, since the server refuses joins without a word.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <variant>

#include "dartem/net/udp_session.hpp"
#include "support/free_port.hpp"
#include "support/game_server.hpp"

namespace dartem::e2e {
namespace {

using namespace std::chrono_literals;

// Polls until the session leaves `Joining`, or fails the test after `limit`.
net::SessionStatus settle(net::UdpSession& session, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (session.status() == net::SessionStatus::Joining &&
           std::chrono::steady_clock::now() < end) {
        session.poll(50ms);
    }
    return session.status();
}

net::UdpSession open(std::uint16_t port, const std::string& name, net::SessionSettings settings) {
    settings.name = name;
    auto opened = net::UdpSession::open("127.0.0.1", port, std::move(settings));
    EXPECT_TRUE(std::holds_alternative<net::UdpSession>(opened));
    return std::move(std::get<net::UdpSession>(opened));
}

// Two players from one address are the limit; the third is refused, and the session says so
// rather than "no server", because the server still answers its Pings.
TEST(ClientSession, TellsARefusedJoinFromAMissingServer) {
    const std::uint16_t port = find_free_port();
    auto server = start_game_server(game_server_options(port), "127.0.0.1:" + std::to_string(port));
    // Retries just over the server's 1 s cooldown, few of them, to keep the test short.
    const net::SessionSettings quick{.join_retry = 1100ms, .join_attempts = 3};
    auto first = open(port, "first", quick);
    auto second = open(port, "second", quick);
    EXPECT_EQ(net::to_text(settle(first, 5s)), "joined");
    EXPECT_EQ(net::to_text(settle(second, 5s)), "joined");
    auto third = open(port, "third", quick);
    EXPECT_EQ(net::to_text(settle(third, 6s)), "refused");
    EXPECT_EQ(first.player_id(), 1);
    EXPECT_EQ(second.player_id(), 2);
    EXPECT_EQ(third.player_id(), 0);

    const std::uint16_t nobody = find_free_port();
    auto lonely = open(nobody, "lonely", {.join_retry = 200ms, .join_attempts = 3});
    EXPECT_EQ(net::to_text(settle(lonely, 3s)), "no_server");
}

TEST(ClientSession, StaysJoinedOnPingsAloneAndNoticesAStoppedServer) {
    const std::uint16_t port = find_free_port();
    auto server = start_game_server(game_server_options(port), "127.0.0.1:" + std::to_string(port));
    auto client = open(port, "quiet", {});
    ASSERT_EQ(net::to_text(settle(client, 5s)), "joined");
    // Longer than the server's 5 s time-out: only the session's Pings keep the player.
    const auto end = std::chrono::steady_clock::now() + 6500ms;
    while (std::chrono::steady_clock::now() < end)
        client.poll(100ms);
    EXPECT_EQ(net::to_text(client.status()), "joined");
    EXPECT_FALSE(server->wait_for_line_starting(Stream::Out, "[dartem-server] - player", 0ms));
    server.reset();
    const auto lost_by = std::chrono::steady_clock::now() + 7s;
    while (client.status() != net::SessionStatus::Lost &&
           std::chrono::steady_clock::now() < lost_by)
        client.poll(100ms);
    EXPECT_EQ(net::to_text(client.status()), "lost");
}

}  // namespace
}  // namespace dartem::e2e
