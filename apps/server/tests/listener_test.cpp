/*
 * Runs serve_connection over a local socket pair, with the test playing the client on the other
 * end. The client writes its request, or ends its sending side, before the call, and reads the
 * answer after it. The shared active_connections count is raised by the caller beforehand, and
 * serve_connection has to lower it again on both paths.
 */
#include "webpanel/listener.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "webpanel/report.hpp"

namespace dartem::web {
namespace {

struct Pair {
    sys::UniqueFd server;
    sys::UniqueFd client;
};

Pair connected_pair() {
    int fds[2] = {-1, -1};
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    return {sys::UniqueFd(fds[0]), sys::UniqueFd(fds[1])};
}

// Everything the connection wrote, up to its close.
std::string read_all(int fd) {
    std::string received;
    char buffer[4096];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // End of stream and a read error both end the loop. The read blocks until the other end is
        // closed, so a connection left open would hang the test instead of failing it.
        if (n <= 0) return received;
        received.append(buffer, static_cast<std::size_t>(n));
    }
}

ControlState start_up_state() {
    ControlState state;
    state.bind_addr = "127.0.0.1:7777";
    return state;
}

TEST(ServeConnection, RepliesOnceClosesAndGivesItsSlotBack) {
    Pair pair = connected_pair();
    const std::string request = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:7778\r\n\r\n";
    ASSERT_EQ(::write(pair.client.get(), request.data(), request.size()),
              static_cast<ssize_t>(request.size()));
    const std::size_t before = active_connections.fetch_add(1);  // as the listener counts it
    const auto now = ReportClock::now();
    serve_connection(std::move(pair.server), SharedControl(start_up_state()), std::nullopt);
    EXPECT_EQ(active_connections.load(), before);

    // The body must match byte for byte, so the expected report is built from an equal state, and
    // Content-Length from its size.
    const std::string report =
        build_state_report(start_up_state(), uptime_secs(report_epoch(now), ReportClock::now()));
    EXPECT_EQ(read_all(pair.client.get()),
              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                  std::to_string(report.size()) + "\r\nConnection: close\r\n\r\n" + report);
}

// Ending only the sending side lets the server see end of stream at once, while the client can
// still read whatever might come back.
TEST(ServeConnection, APeerThatSendsNothingGetsNothing) {
    Pair pair = connected_pair();
    ::shutdown(pair.client.get(), SHUT_WR);
    const std::size_t before = active_connections.fetch_add(1);
    serve_connection(std::move(pair.server), SharedControl(start_up_state()), "token");
    EXPECT_EQ(active_connections.load(), before);
    EXPECT_EQ(read_all(pair.client.get()), "");
}

}  // namespace
}  // namespace dartem::web
