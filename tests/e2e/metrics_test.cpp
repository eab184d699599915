// The metrics listener of the real binary: its lines, /metrics and /healthz over TCP, the health
// check of a stopped process, and the mismatch bound under a flood from several addresses.
#include <signal.h>

#include <chrono>
#include <future>
#include <sstream>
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

class Metrics : public ::testing::Test {
  protected:
    void SetUp() override {
        port = find_free_port();
        metrics_port = find_free_port(PortUse::Tcp);
        ServerOptions options = game_server_options(port);
        options.environment["DARTEM_METRICS_BIND"] = "127.0.0.1:" + std::to_string(metrics_port);
        server = start_game_server(options, "127.0.0.1:" + std::to_string(port));
        ASSERT_TRUE(
            server->wait_for_line_starting(Stream::Out, "[dartem-metrics]", STARTUP_TIMEOUT) ==
            "[dartem-metrics] metrics at http://127.0.0.1:" + std::to_string(metrics_port) +
                "/metrics");
        // The listener answers before the loop's first turn, until which the check rightly
        // says 503; on a loaded machine that can take a moment.
        ASSERT_EQ(healthy_within(5s), "HTTP/1.1 200 OK");
    }

    // The health check's status line once it says 200, or its last one after `limit`.
    std::string healthy_within(std::chrono::milliseconds limit) {
        std::string status;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            status = get("/healthz").status_line;
            if (status == "HTTP/1.1 200 OK") break;
            std::this_thread::sleep_for(100ms);
        }
        return status;
    }

    HttpReply get(const std::string& path) {
        return split_reply(
            exchange("127.0.0.1", metrics_port, http_request("GET", path, metrics_port)));
    }

    // The value of one sample line of /metrics, or -1 when it is missing.
    double sample(const std::string& series) {
        std::istringstream in(get("/metrics").body);
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with(series + " ")) return std::stod(line.substr(series.size() + 1));
        }
        return -1;
    }

    std::uint16_t port = 0;
    std::uint16_t metrics_port = 0;
    std::unique_ptr<ServerProcess> server;
};

TEST_F(Metrics, AnswersMetricsHealthAndNothingElse) {
    const HttpReply metrics = get("/metrics");
    EXPECT_EQ(metrics.status_line, "HTTP/1.1 200 OK");
    EXPECT_NE(metrics.head.find("Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n"),
              std::string::npos);
    EXPECT_NE(metrics.body.find("\ndartem_player_slots 16\n"), std::string::npos);
    // The records in memory take their pages, measured at start, before the listeners.
    EXPECT_GT(sample("dartem_store_database_bytes"), 0) << metrics.body;
    const HttpReply health = get("/healthz");
    EXPECT_EQ(health.status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(health.body, "ok");
    EXPECT_EQ(get("/api/state").status_line, "HTTP/1.1 404 Not Found");
    EXPECT_EQ(get("/").status_line, "HTTP/1.1 404 Not Found");
}

TEST_F(Metrics, HealthIs503WhileTheProcessIsStoppedAnd200AfterItContinues) {
    ASSERT_EQ(::kill(server->pid(), SIGSTOP), 0);
    std::this_thread::sleep_for(2500ms);
    // Asked while stopped: the kernel holds the connection, the answer comes once it runs again.
    auto asked = std::async(std::launch::async, [this] { return get("/healthz"); });
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(::kill(server->pid(), SIGCONT), 0);
    const HttpReply stopped = asked.get();
    EXPECT_EQ(stopped.status_line, "HTTP/1.1 503 Service Unavailable");
    // Healthy again once the loop has kept turning for the window.
    EXPECT_EQ(healthy_within(5s), "HTTP/1.1 200 OK");
}

// Connections from `source` that send `sent` and then nothing, idle when it is empty, and how
// many of them the listener closed at once.
struct Idle {
    std::vector<TcpClient> open;
    int closed = 0;
};

Idle hold_idle(std::uint16_t port, const std::string& source, int count,
               const std::string& sent = {}) {
    std::vector<TcpClient> clients;
    for (int i = 0; i < count; ++i) {
        clients.emplace_back("127.0.0.1", port, source);
        EXPECT_TRUE(clients.back().connected());
        if (!sent.empty()) {
            EXPECT_TRUE(clients.back().send(sent));
        }
    }
    Idle idle;
    for (TcpClient& client : clients) {
        if (client.read_until_close(100ms) == "") {
            ++idle.closed;
        } else {
            idle.open.push_back(std::move(client));
        }
    }
    return idle;
}

std::string status_from(std::uint16_t port, const std::string& source, const std::string& path) {
    TcpClient client("127.0.0.1", port, source);
    if (!client.connected() || !client.send(http_request("GET", path, port))) {
        return "no connection";
    }
    const auto reply = client.read_until_close(5s);
    if (!reply) return "still open";
    return reply->empty() ? "closed unanswered" : split_reply(*reply).status_line;
}

TEST_F(Metrics, IdleConnectionsFromOneAddressOrManyLeaveTheHealthCheckThrough) {
    {
        const Idle idle = hold_idle(metrics_port, "127.0.0.30", 8);
        // Two in its own slots, one in the slot kept for health checks until the next comes.
        EXPECT_EQ(idle.closed, 5) << "one address keeps two";
        EXPECT_EQ(status_from(metrics_port, "127.0.0.31", "/healthz"), "HTTP/1.1 200 OK");
        EXPECT_EQ(status_from(metrics_port, "127.0.0.31", "/metrics"), "HTTP/1.1 200 OK");
        // The address at its limit still reaches the health check, through the kept slot.
        EXPECT_EQ(status_from(metrics_port, "127.0.0.30", "/healthz"), "HTTP/1.1 200 OK");
    }
    // The server sees the first holders go when their connections close; give it a moment.
    std::this_thread::sleep_for(300ms);
    // Every slot held by four addresses, two networks, with requests in progress (a head whose
    // body has not come), which no newcomer closes: the kept one answers the health check and
    // nothing else.
    const std::string in_progress =
        "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\n";
    std::vector<Idle> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(hold_idle(
            metrics_port, "127.0." + std::to_string(40 + i / 2) + "." + std::to_string(1 + i), 2,
            in_progress));
        EXPECT_EQ(held.back().closed, 0);
    }
    // A fifth address: one idle connection in the kept slot, ended by the next one there.
    Idle fifth = hold_idle(metrics_port, "127.0.0.45", 1);
    ASSERT_EQ(fifth.closed, 0);
    EXPECT_EQ(status_from(metrics_port, "127.0.0.46", "/metrics"), "closed unanswered");
    EXPECT_EQ(fifth.open[0].read_until_close(1s), "");
    for (int probe = 0; probe < 5; ++probe) {
        EXPECT_EQ(status_from(metrics_port, "127.0.0.46", "/healthz"), "HTTP/1.1 200 OK");
    }
}

TEST_F(Metrics, TheMismatchFloodFromSeveralAddressesIsBoundedAndCounted) {
    const std::vector<std::uint8_t> old_version = {'D', 'X', '3', '0', 1, 3};
    // Five addresses, ten datagrams each: one line per address, the rest only counted.
    std::vector<std::unique_ptr<UdpClient>> senders;
    std::vector<std::string> expected;
    for (int i = 0; i < 5; ++i) {
        senders.push_back(std::make_unique<UdpClient>("127.0.0." + std::to_string(20 + i), port));
        expected.push_back("[dartem-server] protocol mismatch from " +
                           senders.back()->local_address_text() + ": got v1, expected v2");
    }
    for (int round = 0; round < 10; ++round) {
        for (auto& sender : senders)
            sender->send_bytes(old_version);
    }
    std::vector<std::string> lines;
    while (lines.size() < expected.size()) {
        auto line = server->wait_for_line_starting(Stream::Err, "[dartem-server]", REPLY_TIMEOUT);
        if (!line) break;
        lines.push_back(*line);
    }
    EXPECT_EQ(lines, expected);
    // Nothing more: the other 45 were held back.
    EXPECT_EQ(server->lines_during(Stream::Err, 300ms), std::vector<std::string>{});
    EXPECT_EQ(sample("dartem_datagrams_dropped_total{reason=\"other_version\"}"), 50);
    EXPECT_EQ(sample("dartem_console_lines_suppressed_total{line=\"protocol_mismatch\"}"), 45);
}

TEST_F(Metrics, ManyAddressesAtOnceMeetTheCapPerSecond) {
    const std::vector<std::uint8_t> old_version = {'D', 'X', '3', '0', 7, 3};
    std::vector<std::unique_ptr<UdpClient>> senders;
    for (int i = 0; i < 30; ++i) {
        senders.push_back(std::make_unique<UdpClient>("127.0.1." + std::to_string(10 + i), port));
    }
    for (auto& sender : senders)
        sender->send_bytes(old_version);
    // All within well under a second: the cap lets 20 through.
    const auto lines = server->lines_during(Stream::Err, 500ms);
    EXPECT_EQ(lines.size(), 20u);
    for (std::size_t i = 0; i < lines.size() && i < senders.size(); ++i) {
        EXPECT_EQ(lines[i], "[dartem-server] protocol mismatch from " +
                                senders[i]->local_address_text() + ": got v7, expected v2");
    }
    EXPECT_EQ(sample("dartem_console_lines_suppressed_total{line=\"protocol_mismatch\"}"), 10);
}

}  // namespace
}  // namespace dartem::e2e
