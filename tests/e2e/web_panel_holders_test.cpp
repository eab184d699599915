// The web panel filled by holders from a few networks, each within its per-network limit: idle
// connections opened again just before the panel's first-bytes deadline, or connections that send
// one byte and then nothing. A newcomer from another network must still get its answer, and a
// request whose head has come must still be answered however many newcomers arrive meanwhile.
#include <atomic>
#include <chrono>
#include <memory>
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

// Just under the panel's 1 s deadline for the first bytes, so an idle holder is never timed out.
constexpr auto RENEWAL = 900ms;
// Three addresses of eight connections each: more than the sixteen a network keeps.
constexpr int ADDRESSES_PER_NETWORK = 3;
constexpr std::size_t CONNECTIONS_PER_ADDRESS = 8;

struct Panel {
    std::uint16_t web_port = 0;
    std::unique_ptr<ServerProcess> server;
};

Panel start_panel() {
    Panel panel;
    const std::uint16_t game_port = find_free_port(PortUse::Udp);
    const ServerOptions options = game_server_options(game_port);
    panel.web_port =
        static_cast<std::uint16_t>(std::stoi(options.environment.at("DARTEM_MP_WEB_PORT")));
    panel.server = start_game_server(options, "127.0.0.1:" + std::to_string(game_port));
    EXPECT_TRUE(panel.server->wait_for_line_starting(Stream::Out, "[dartem-web] test panel",
                                                     STARTUP_TIMEOUT));
    return panel;
}

// Holders from the /24s 127.0.{first_network}.0 onwards, one thread per address, each opening its
// connections again every RENEWAL and sending `first_bytes` on each; they stop when destroyed.
class Holders {
  public:
    Holders(std::uint16_t port, int first_network, int networks, std::string first_bytes) {
        for (int network = 0; network < networks; ++network) {
            for (int host = 1; host <= ADDRESSES_PER_NETWORK; ++host) {
                const std::string source =
                    "127.0." + std::to_string(first_network + network) + "." + std::to_string(host);
                threads_.emplace_back(
                    [this, port, source, first_bytes] { hold(port, source, first_bytes); });
            }
        }
    }
    Holders(const Holders&) = delete;
    Holders& operator=(const Holders&) = delete;
    ~Holders() {
        stopping_ = true;
        for (std::thread& thread : threads_)
            thread.join();
    }

    // Once every address has opened all its connections at least once.
    bool wait_until_all_opened(std::chrono::milliseconds limit) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (opened_.load() < threads_.size()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

  private:
    void hold(std::uint16_t port, const std::string& source, const std::string& first_bytes) {
        std::vector<TcpClient> held;
        bool counted = false;
        while (!stopping_) {
            const auto round = std::chrono::steady_clock::now();
            // Each one opened before its predecessor closes, as a holder keeping its place would.
            for (std::size_t i = 0; i < CONNECTIONS_PER_ADDRESS; ++i) {
                TcpClient connection("127.0.0.1", port, source);
                if (connection.connected() && !first_bytes.empty()) connection.send(first_bytes);
                if (held.size() < CONNECTIONS_PER_ADDRESS) {
                    held.push_back(std::move(connection));
                } else {
                    held[i] = std::move(connection);
                }
            }
            if (!counted) ++opened_;
            counted = true;
            // The holder's own pace, not a wait for the server.
            while (!stopping_ && std::chrono::steady_clock::now() - round < RENEWAL)
                std::this_thread::sleep_for(10ms);
        }
    }

    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> opened_{0};
    std::vector<std::thread> threads_;
};

std::string state_status(std::uint16_t port, const std::string& source) {
    TcpClient client("127.0.0.1", port, source);
    if (!client.connected() || !client.send(http_request("GET", "/api/state", port))) {
        return "no connection";
    }
    const auto reply = client.read_until_close(5s);
    if (!reply) return "still open";
    return reply->empty() ? "closed unanswered" : split_reply(*reply).status_line;
}

TEST(WebPanelHolders, ANewcomerFromAnotherNetworkIsAnswered) {
    const struct {
        std::string name;
        int networks;
        std::string first_bytes;
    } cases[] = {
        {"idle holders from two networks", 2, ""},
        {"idle holders from four networks", 4, ""},
        {"one-byte holders from two networks", 2, "G"},
        {"one-byte holders from four networks", 4, "G"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Panel panel = start_panel();
        const Holders holders(panel.web_port, 100, c.networks, c.first_bytes);
        ASSERT_TRUE(holders.wait_until_all_opened(5s));
        int answered = 0;
        std::vector<std::string> others;
        for (int attempt = 0; attempt < 20; ++attempt) {
            const std::string status =
                state_status(panel.web_port, "127.0.200." + std::to_string(1 + attempt));
            if (status == "HTTP/1.1 200 OK") {
                ++answered;
            } else {
                others.push_back(status);
            }
            // Spread over a few renewals, so every moment of the holders' cycle is tried.
            std::this_thread::sleep_for(100ms);
        }
        EXPECT_GE(answered, 19) << "first other outcome: " << (others.empty() ? "" : others[0]);
    }
}

// The oldest connection of all, the first a newcomer would close were its head not protected.
TEST(WebPanelHolders, ARequestWhoseHeadHasComeIsNotCutByNewcomers) {
    Panel panel = start_panel();
    const std::string body = R"({"text":"powoli"})";
    const std::string request = http_request("POST", "/api/chat", panel.web_port, body);
    const std::string head = request.substr(0, request.size() - body.size());
    TcpClient slow("127.0.0.1", panel.web_port, "127.0.201.1");
    ASSERT_TRUE(slow.connected());
    ASSERT_TRUE(slow.send(head));

    const Holders holders(panel.web_port, 100, 4, "");
    ASSERT_TRUE(holders.wait_until_all_opened(5s));
    // Newcomers from yet another network all the while the body comes, a byte at a time, over
    // about two seconds: longer than the holders' renewal, within the panel's 5 s for a request.
    std::atomic<bool> sent{false};
    std::thread newcomers([&] {
        for (int i = 0; !sent; ++i) {
            state_status(panel.web_port, "127.0.202." + std::to_string(1 + i % 200));
        }
    });
    for (const char byte : body) {
        std::this_thread::sleep_for(120ms);
        if (!slow.send(std::string(1, byte))) break;
    }
    const auto reply = slow.read_until_close(5s);
    sent = true;
    newcomers.join();
    EXPECT_EQ(reply, OK_REPLY);
}

// Thirty-two requests whose heads have come and whose bodies have not: a newcomer finds no room
// to make and is closed at once, without a byte, and each of them is answered once its body comes.
TEST(WebPanelHolders, RequestsInProgressKeepTheirSlots) {
    Panel panel = start_panel();
    const std::string body = R"({"text":"czekam"})";
    const std::string request = http_request("POST", "/api/chat", panel.web_port, body);
    const std::string head = request.substr(0, request.size() - body.size());
    std::vector<TcpClient> held;
    for (int i = 0; i < 32; ++i) {
        held.emplace_back("127.0.0.1", panel.web_port, "127.0." + std::to_string(1 + i / 8) + ".1");
        ASSERT_TRUE(held.back().connected());
        ASSERT_TRUE(held.back().send(head));
    }
    TcpClient extra("127.0.0.1", panel.web_port, "127.0.5.1");
    ASSERT_TRUE(extra.connected());
    EXPECT_EQ(extra.read_until_close(2s), "");
    for (TcpClient& client : held) {
        ASSERT_TRUE(client.send(body));
        EXPECT_EQ(client.read_until_close(5s), OK_REPLY);
    }
}

}  // namespace
}  // namespace dartem::e2e
