// The panel's start: each panel settles its own token and allow-list, prints them once, and its
// listener keeps them; nothing is left behind for another panel of the same process.
#include "webpanel/web_panel.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sys/unique_fd.hpp"

namespace dartem::webpanel {
namespace {

// The lines the panels write, from the calling thread and from their listener threads.
class SharedLines final : public sys::LineSink {
  public:
    void out(std::string_view line) override {
        const std::lock_guard lock(mutex_);
        lines_.emplace_back(line);
        changed_.notify_all();
    }
    void err(std::string_view line) override { out(line); }
    // The first `count` lines, once they have come (fewer after 5 s).
    std::vector<std::string> first(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(5), [&] { return lines_.size() >= count; });
        return {lines_.begin(), lines_.begin() + std::min(count, lines_.size())};
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

// The panels outlive the test on their detached threads, and so must their console and counts.
SharedLines console;
PanelCounts counts;

sockaddr_in address_of(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.2", &address.sin_addr);
    return address;
}

// Two ports of 127.0.0.2 that nobody listens on: the system's choice for sockets closed at once.
std::pair<std::uint16_t, std::uint16_t> two_free_ports() {
    const auto bound = [] {
        sys::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address = address_of(0);
        EXPECT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        return fd;
    };
    const auto port_of = [](const sys::UniqueFd& fd) {
        sockaddr_in address{};
        socklen_t size = sizeof address;
        EXPECT_EQ(::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &size), 0);
        return ntohs(address.sin_port);
    };
    const sys::UniqueFd first = bound();
    const sys::UniqueFd second = bound();
    return {port_of(first), port_of(second)};
}

// The status line of the reply to GET "/api/state" with `token`.
std::string state_status(std::uint16_t port, const std::string& token) {
    sys::UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in address = address_of(port);
    EXPECT_EQ(::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
              0);
    const std::string request =
        "GET /api/state HTTP/1.1\r\nAuthorization: Bearer " + token + "\r\n\r\n";
    ::send(client.get(), request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply;
    char buffer[4096];
    while (true) {
        const ssize_t n = ::read(client.get(), buffer, sizeof buffer);
        if (n <= 0) break;
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    return reply.substr(0, reply.find("\r\n"));
}

TEST(StartWebPanel, EachPanelSettlesItsOwnTokenAndAllowListAndKeepsThem) {
    const auto [first_port, second_port] = two_free_ports();
    const std::string first_bind = "127.0.0.2:" + std::to_string(first_port);
    const std::string second_bind = "127.0.0.2:" + std::to_string(second_port);
    control::ControlState state;
    state.bind_addr = "127.0.0.1:7777";
    const control::SharedControl control(state);
    // 127.0.0.2 fails the loopback text test, so each panel generates a token.
    start_web_panel({first_bind, std::nullopt, {*records::parse_ip_network("10.0.0.5")}}, control,
                    counts, console);
    start_web_panel({second_bind, std::nullopt, {}}, control, counts, console);

    // The settled lines come from this thread in order, the running lines from the listeners'
    // threads in theirs.
    const std::string running_prefix = "[dartem-web] test panel running at http://";
    std::vector<std::string> settled;
    std::vector<std::string> running;
    for (const std::string& line : console.first(5))
        (line.starts_with(running_prefix) ? running : settled).push_back(line);
    ASSERT_EQ(settled.size(), 3u);
    const std::string prefix = "[dartem-web] non-loopback bind requires Bearer token: ";
    ASSERT_TRUE(settled[0].starts_with(prefix)) << settled[0];
    EXPECT_EQ(settled[1], "[dartem-web] restricted to IPs: [10.0.0.5]");
    // The second panel's own token, and no allow-list of the first.
    ASSERT_TRUE(settled[2].starts_with(prefix)) << settled[2];
    const std::string first_token = settled[0].substr(prefix.size());
    const std::string second_token = settled[2].substr(prefix.size());
    EXPECT_NE(first_token, second_token);
    std::sort(running.begin(), running.end());
    std::vector<std::string> both = {running_prefix + first_bind, running_prefix + second_bind};
    std::sort(both.begin(), both.end());
    EXPECT_EQ(running, both);

    // Each listener takes the token its panel printed, and only that one.
    EXPECT_EQ(state_status(first_port, first_token), "HTTP/1.1 200 OK");
    EXPECT_EQ(state_status(first_port, second_token), "HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(state_status(second_port, second_token), "HTTP/1.1 200 OK");
    EXPECT_EQ(state_status(second_port, first_token), "HTTP/1.1 401 Unauthorized");
}

}  // namespace
}  // namespace dartem::webpanel
