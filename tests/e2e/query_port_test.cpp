// The query port of the real binary, spoken byte by byte while players play, in every build
// (the sanitizers included): the challenge exchange, the replies, and silence for bad requests.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "support/free_port.hpp"
#include "support/game_server.hpp"
#include "support/udp_client.hpp"

namespace dartem::e2e {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

const Bytes INFO = [] {
    Bytes request = {0xFF, 0xFF, 0xFF, 0xFF, 0x54};
    const std::string payload = "Source Engine Query";
    request.insert(request.end(), payload.begin(), payload.end());
    request.push_back(0);
    return request;
}();

Bytes with(Bytes request, const Bytes& challenge) {
    request.insert(request.end(), challenge.begin(), challenge.end());
    return request;
}

bool contains(const Bytes& haystack, const std::string& needle) {
    return std::string(haystack.begin(), haystack.end()).find(needle) != std::string::npos;
}

TEST(QueryPort, AnswersAfterTheChallengeWhilePlayersPlay) {
    const std::uint16_t game_port = find_free_port();
    const std::uint16_t query_port = find_free_port(PortUse::Udp);
    ServerOptions options = game_server_options(game_port);
    options.environment["DARTEM_QUERY_PORT"] = std::to_string(query_port);
    options.environment["DARTEM_SERVER_NAME"] = "Przystań";
    auto server = start_game_server(options, "127.0.0.1:" + std::to_string(game_port));
    ASSERT_TRUE(server->wait_for_line_starting(Stream::Out, "[dartem-query] answering", 5s));

    UdpClient player("127.0.0.2", game_port);
    player.send(net::Join{"kasia"});
    ASSERT_TRUE(player.receive_kind<net::Welcome>(REPLY_TIMEOUT));

    UdpClient asker("127.0.0.3", query_port);
    asker.send_bytes(INFO);
    const auto challenge_reply = asker.receive_bytes(REPLY_TIMEOUT);
    ASSERT_TRUE(challenge_reply);
    ASSERT_EQ(challenge_reply->size(), 9u);
    EXPECT_EQ((*challenge_reply)[4], 0x41);
    const Bytes challenge(challenge_reply->begin() + 5, challenge_reply->end());

    // Many rounds while the player keeps sending states, so the game loop writes the snapshot
    // while the query thread reads it.
    // The snapshot the panel reads is renewed every 200 ms: ask until it shows the player.
    bool listed = false;
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    for (int round = 0; (round < 40 || !listed) && std::chrono::steady_clock::now() < deadline;
         ++round) {
        // Paced below the responder's budget of replies a second.
        std::this_thread::sleep_for(10ms);
        player.send(net::PlayerState{});
        asker.send_bytes(with(INFO, challenge));
        const auto info = asker.receive_bytes(REPLY_TIMEOUT);
        ASSERT_TRUE(info);
        EXPECT_EQ((*info)[4], 0x49);
        EXPECT_TRUE(contains(*info, "Przystań"));
        asker.send_bytes(with({0xFF, 0xFF, 0xFF, 0xFF, 0x55}, challenge));
        const auto players = asker.receive_bytes(REPLY_TIMEOUT);
        ASSERT_TRUE(players);
        EXPECT_EQ((*players)[4], 0x44);
        listed = listed || contains(*players, "kasia");
        asker.send_bytes(with({0xFF, 0xFF, 0xFF, 0xFF, 0x56}, challenge));
        const auto rules = asker.receive_bytes(REPLY_TIMEOUT);
        ASSERT_TRUE(rules);
        EXPECT_EQ((*rules)[4], 0x45);
        EXPECT_TRUE(contains(*rules, "world_time"));
    }
    EXPECT_TRUE(listed) << "the joined player shows in the player reply";

    for (const Bytes& bad : {Bytes(INFO.begin(), INFO.end() - 1), Bytes{0xFF, 0xFF, 0xFF, 0xFF},
                             with(INFO, {1, 2, 3})}) {
        asker.send_bytes(bad);
        EXPECT_FALSE(asker.receive_bytes(300ms))
            << "a bad request of " << bad.size() << " bytes got an answer";
    }
}

}  // namespace
}  // namespace dartem::e2e
