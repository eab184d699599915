// The web panel under hostile clients and tight limits: one address holding many connections,
// thread creation failing for want of address space, accept failing for want of descriptors, and
// a request far larger than the panel reads.
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/free_port.hpp"
#include "support/game_server.hpp"
#include "support/http_client.hpp"

namespace dartem::e2e {
namespace {

using namespace std::chrono_literals;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED = true;  // their shadow memory needs far more address space than a limit
#else
constexpr bool SANITIZED = false;
#endif

struct Panel {
    std::uint16_t web_port = 0;
    std::unique_ptr<ServerProcess> server;
};

// The server, through `sh -c 'ulimit ...; exec server'` when a limit is given.
Panel start_panel(const std::string& limit = {}) {
    Panel panel;
    const std::uint16_t game_port = find_free_port(PortUse::Udp);
    ServerOptions options = game_server_options(game_port);
    panel.web_port =
        static_cast<std::uint16_t>(std::stoi(options.environment["DARTEM_MP_WEB_PORT"]));
    if (!limit.empty()) {
        options.binary = "/bin/sh";
        options.arguments = {"-c", limit + " && exec \"$0\"", DARTEM_SERVER_BINARY};
    }
    panel.server = start_game_server(options, "127.0.0.1:" + std::to_string(game_port));
    EXPECT_TRUE(panel.server->wait_for_line_starting(Stream::Out, "[dartem-web] test panel",
                                                     STARTUP_TIMEOUT));
    return panel;
}

std::string state_status(const Panel& panel, const std::string& source) {
    TcpClient client("127.0.0.1", panel.web_port, source);
    if (!client.connected() || !client.send(http_request("GET", "/api/state", panel.web_port))) {
        return "no connection";
    }
    return split_reply(client.read_until_close(5s).value_or("")).status_line;
}

// Idle connections from `source`, as many as it is let open.
std::vector<TcpClient> open_idle(const Panel& panel, const std::string& source, int count) {
    std::vector<TcpClient> idle;
    for (int i = 0; i < count; ++i) {
        idle.emplace_back("127.0.0.1", panel.web_port, source);
        EXPECT_TRUE(idle.back().connected());
    }
    return idle;
}

TEST(WebPanelLimits, OneAddressCannotLockTheOthersOut) {
    Panel panel = start_panel();
    // Forty idle connections from one address, opened again as the panel closes them.
    std::vector<TcpClient> flood = open_idle(panel, "127.0.0.9", 40);
    int refused = 0;
    for (TcpClient& client : flood) {
        if (client.read_until_close(50ms) == "") {
            ++refused;
            client = TcpClient("127.0.0.1", panel.web_port, "127.0.0.9");
        }
    }
    EXPECT_EQ(refused, 32) << "one address keeps eight";

    int served = 0;
    for (int i = 0; i < 40; ++i) {
        if (state_status(panel, "127.0.0." + std::to_string(20 + i % 8)) == "HTTP/1.1 200 OK") {
            ++served;
        }
    }
    EXPECT_EQ(served, 40);
}

TEST(WebPanelLimits, AConnectionThreadThatCannotStartClosesOnlyItsConnection) {
    if (SANITIZED) GTEST_SKIP() << "an address-space limit cannot hold a sanitized build";
    Panel panel = start_panel("ulimit -v 150000");
    {
        std::vector<TcpClient> idle;
        for (int i = 0; i < 10; ++i) {
            idle.emplace_back("127.0.0.1", panel.web_port, "127.0.0." + std::to_string(30 + i));
        }
        std::this_thread::sleep_for(300ms);
    }
    // Whatever became of those, the panel still serves.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(state_status(panel, "127.0.0.41"), "HTTP/1.1 200 OK") << "request " << i;
    }
    for (const std::string& line : panel.server->lines_during(Stream::Err, 100ms)) {
        ADD_FAILURE() << "unexpected line: " << line;
    }
}

TEST(WebPanelLimits, AcceptBacksOffWhenDescriptorsRunOut) {
    Panel panel = start_panel("ulimit -n 20");
    const std::chrono::milliseconds idle_cpu = panel.server->cpu_time();
    {
        std::vector<TcpClient> idle;
        for (int i = 0; i < 30; ++i) {
            idle.emplace_back("127.0.0.1", panel.web_port, "127.0.0." + std::to_string(50 + i));
            ASSERT_TRUE(idle.back().connected());  // the backlog takes what accept cannot
        }
        std::this_thread::sleep_for(300ms);
        const std::chrono::milliseconds before = panel.server->cpu_time();
        std::this_thread::sleep_for(1500ms);
        const std::chrono::milliseconds spent = panel.server->cpu_time() - before;
        // Spinning on a failing accept burns the whole 1.5 s; backing off, a few milliseconds.
        EXPECT_LT(spent, 150ms) << "CPU time in 1.5 s with descriptors exhausted (start-up took "
                                << idle_cpu.count() << " ms)";
    }
    // Descriptors free again: accepting resumes within the longest back-off.
    EXPECT_EQ(state_status(panel, "127.0.0.90"), "HTTP/1.1 200 OK");
}

// A client that sends its whole request before it reads, as most do. The panel reads only the
// first 8 KiB and replies; closing then with the rest unread would reset the connection, and a
// reset throws away what the client has not read yet.
TEST(WebPanelLimits, TheReplyToANearlyMegabyteRequestArrivesWhole) {
    Panel panel = start_panel();
    const std::string page_reply =
        exchange("127.0.0.1", panel.web_port, http_request("GET", "/", panel.web_port));
    ASSERT_EQ(split_reply(page_reply).status_line, "HTTP/1.1 200 OK");
    const std::string chat = "{\"text\":\"" + std::string(1'000'000, 'x') + "\"}";
    const struct {
        std::string request;
        std::string reply;
    } cases[] = {
        {http_request("GET", "/", panel.web_port) + std::string(1'000'000, 'x'), page_reply},
        {http_request("POST", "/api/chat", panel.web_port, chat),
         "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\n"
         "Content-Length: 23\r\nConnection: close\r\n\r\n{\"error\":\"bad_request\"}"},
    };
    // A reset loses the race to the client's reads only now and then: ten tries of each.
    for (const auto& [request, reply] : cases) {
        SCOPED_TRACE(request.substr(0, request.find("\r\n")));
        int whole = 0;
        std::size_t shortest = reply.size();
        for (int attempt = 0; attempt < 10; ++attempt) {
            TcpClient client("127.0.0.1", panel.web_port, "127.0.0.60");
            ASSERT_TRUE(client.connected());
            client.send(request);
            const std::string received = client.read_until_close(5s).value_or("");
            if (received == reply) ++whole;
            shortest = std::min(shortest, received.size());
        }
        EXPECT_EQ(whole, 10) << "shortest reply " << shortest << " of " << reply.size() << " bytes";
    }
}

}  // namespace
}  // namespace dartem::e2e
