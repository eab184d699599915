// The server's console when its reader misbehaves: a reader that stops reading must not stop the
// game, and a reader that goes away must not kill it. Lines stay whole and in order, and every
// line is either written or counted as dropped.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/free_port.hpp"
#include "support/game_server.hpp"
#include "support/http_client.hpp"
#include "support/udp_client.hpp"

namespace dartem::e2e {
namespace {

using namespace std::chrono_literals;

// Joins and reads the Welcome; false when none came.
bool join(UdpClient& client, const std::string& name) {
    client.send(net::Join{name});
    return client.receive_kind<net::Welcome>(REPLY_TIMEOUT).has_value();
}

net::PlayerState standing(float x) {
    net::PlayerState state;
    state.pos = {x, 2.0f, 3.0f};
    state.hp = 200;
    state.level = 1;
    return state;
}

// Long enough that the pipe and the queue together hold far fewer than all of them.
std::string chat_text(int index) {
    char number[16];
    std::snprintf(number, sizeof number, "%04d", index);
    return std::string("line ") + number + " " + std::string(150, 'x');
}

// Reads what is waiting until the socket has been quiet for a while.
void drain(UdpClient& client) {
    while (client.receive_bytes(300ms)) {
    }
}

// A kick issued while chat fills the queue is still written: the console keeps room for it.
TEST(Console, AStalledReaderNeitherStopsTheRelayNorCutsLinesNorLosesAKick) {
    const std::uint16_t port = find_free_port();
    ServerOptions options = game_server_options(port);
    const auto web_port =
        static_cast<std::uint16_t>(std::stoi(options.environment["DARTEM_MP_WEB_PORT"]));
    // Chat far above its usual limit, so one player fills the console's queue.
    options.environment["DARTEM_RATE_LIMITS"] = "chat=100000";
    auto server = start_game_server(options, "127.0.0.1:" + std::to_string(port));
    UdpClient anna("127.0.0.2", port);
    UdpClient bert("127.0.0.3", port);
    ASSERT_TRUE(join(anna, "anna"));
    ASSERT_TRUE(join(bert, "bert"));
    ASSERT_TRUE(
        server->wait_for_line_starting(Stream::Out, "[dartem-server] + player #2", REPLY_TIMEOUT));
    server->lines_during(Stream::Out, 200ms);
    const std::size_t stalled_at = server->lines(Stream::Out).size();

    // Nobody reads standard output any more; each chat is a line there.
    server->stop_reading(Stream::Out);
    constexpr int CHATS = 2000;
    for (int i = 0; i < CHATS; ++i) {
        anna.send(net::Chat{0, "", chat_text(i)});
        if (i % 5 == 4) std::this_thread::sleep_for(1ms);  // no loss at the server's socket
    }
    drain(bert);

    // The game goes on: every state reaches the other player.
    constexpr int STATES = 10;
    int relayed = 0;
    for (int i = 0; i < STATES; ++i) {
        anna.send(standing(static_cast<float>(i)));
        if (bert.receive_kind<net::PlayerState>(REPLY_TIMEOUT)) ++relayed;
    }
    EXPECT_EQ(relayed, STATES);

    EXPECT_EQ(
        split_reply(exchange("127.0.0.1", web_port,
                             http_request("POST", "/api/kick", web_port, "{\"target_id\":2}")))
            .status_line,
        "HTTP/1.1 200 OK");
    EXPECT_EQ(anna.receive_kind<net::PlayerLeft>(REPLY_TIMEOUT), (net::PlayerLeft{2}));
    const std::string kick_line =
        "[dartem-server] kicked player #2 'bert' (127.0.0.3:" + std::to_string(bert.local_port()) +
        ")";

    // Reading again: the queue drains and one line says how many were lost.
    server->resume_reading(Stream::Out);
    const auto notice =
        server->wait_for_line_starting(Stream::Err, "[dartem-server] console: ", 10s);
    ASSERT_TRUE(notice.has_value());
    std::size_t dropped = 0;
    ASSERT_EQ(std::sscanf(notice->c_str(), "[dartem-server] console: %zu lines dropped", &dropped),
              1)
        << *notice;
    EXPECT_EQ(*notice, "[dartem-server] console: " + std::to_string(dropped) + " lines dropped");
    server->lines_during(Stream::Out, 500ms);

    // Whole lines in order; with the one state line (the first state), every line is either here
    // or among the dropped.
    const std::vector<std::string>& lines = server->lines(Stream::Out);
    int next_chat = 0;
    std::size_t chats = 0;
    std::size_t state_lines = 0;
    std::size_t kick_lines = 0;
    for (std::size_t i = stalled_at; i < lines.size(); ++i) {
        if (lines[i].starts_with("[dartem-server] #1 pos=")) {
            ++state_lines;
            continue;
        }
        if (lines[i] == kick_line) {
            ++kick_lines;
            continue;
        }
        bool found = false;
        for (; next_chat < CHATS && !found; ++next_chat) {
            found = lines[i] == "[chat] anna: " + chat_text(next_chat);
        }
        ASSERT_TRUE(found) << "not a whole chat line in order: " << lines[i];
        ++chats;
    }
    EXPECT_GT(dropped, 0u);
    EXPECT_LE(state_lines, 1u);
    EXPECT_EQ(kick_lines, 1u);
    EXPECT_EQ(chats + state_lines + kick_lines + dropped, static_cast<std::size_t>(CHATS) + 2)
        << chats << " chat lines, " << state_lines << " state lines, " << dropped << " dropped";
}

// `dartem-server | head -n 1`: the reader takes the first line and exits. The lines after it
// must not kill the server (SIGPIPE) and are dropped like lines for a full queue.
TEST(Console, AReaderThatGoesAwayDoesNotKillTheServer) {
    const std::uint16_t port = find_free_port();
    ServerOptions options = game_server_options(port);
    options.binary = "/bin/bash";
    options.arguments = {"-c", "exec \"$0\" > >(exec head -n 1)", DARTEM_SERVER_BINARY};
    ServerProcess server(options);
    EXPECT_EQ(server.wait_for_line_starting(Stream::Out, "[dartem-server]", STARTUP_TIMEOUT),
              listening_line("127.0.0.1:" + std::to_string(port)));
    // head has gone once its output ends.
    EXPECT_FALSE(server.wait_for_line(
        Stream::Out, [](std::string_view) { return true; }, 5s));

    UdpClient anna("127.0.0.2", port);
    EXPECT_TRUE(join(anna, "anna"));  // its line goes to the closed pipe
    anna.send(net::Chat{0, "", "still there?"});
    anna.send(net::Ping{0x1234});
    const auto pong = anna.receive_kind<net::Pong>(REPLY_TIMEOUT);
    ASSERT_TRUE(pong.has_value());
    EXPECT_EQ(pong->token, 0x1234u);
    EXPECT_EQ(server.wait_for_exit(300ms), std::nullopt) << "the server exited";
}

}  // namespace
}  // namespace dartem::e2e
