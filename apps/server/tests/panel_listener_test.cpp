/*
 * Runs the panel's HTTP side over real local sockets and compares the replies byte for byte. The
 * ServeConnection tests write a request into one end of a socket pair, raise the connection count
 * as an accept loop would, serve the other end on the same thread and then read the reply. The
 * RunListener test instead starts complete listeners on detached threads and connects to them by
 * name.
 */
#include "webpanel/panel_listener.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "game_fixture.hpp"
#include "unix_sockets.hpp"

#include "webpanel/report.hpp"

namespace dartem::webpanel {
namespace {

using testing::connected_pair;
using Pair = testing::SocketPair;

// Everything the connection wrote, up to its close.
std::string read_all(int fd) {
    std::string received;
    char buffer[4096];
    // Returns only on end of stream or an error, so a test that reads a reply this way also proves
    // that the server closed the connection.
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return received;
        received.append(buffer, static_cast<std::size_t>(n));
    }
}

// Called once for the listener and again for the expected report, so that both start from equal
// states.
control::ControlState start_up_state() {
    control::ControlState state;
    state.bind_addr = "127.0.0.1:7777";
    return state;
}

TEST(ServeConnection, RepliesOnceClosesAndGivesItsSlotBack) {
    Pair pair = connected_pair();
    const std::string request = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:7778\r\n\r\n";
    ASSERT_EQ(::write(pair.client.get(), request.data(), request.size()),
              static_cast<ssize_t>(request.size()));
    PanelCounts counts;
    game::testing::RecordingLog lines;
    // The empty address list admits any peer, and std::nullopt stands where another test passes a
    // token.
    const auto listener = panel_listener(control::SharedControl(start_up_state()), std::nullopt, {},
                                         {}, counts, lines);
    // fetch_add returns the count before the rise. Serving gives the slot back, so the count must
    // be raised first for the two values to match afterwards.
    const std::size_t before = listener->connections.fetch_add(1);  // as the accept loop counts it
    http::serve_http_connection(pair.server, *listener, listener->waiting.enter(pair.server));
    EXPECT_EQ(listener->connections.load(), before);

    const std::string report = build_state_report(
        start_up_state(), uptime_secs(control::TimePoint{}, control::Clock::now()));
    EXPECT_EQ(read_all(pair.client.get()),
              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                  std::to_string(report.size()) + "\r\nConnection: close\r\n\r\n" + report);
}

// Three lengths are refused: two that disagree, a negative one and one of 99999 bytes. The body is
// valid JSON for a chat message, so a handled request would leave an entry in pending_requests.
TEST(ServeConnection, ALengthItCannotTrustIsAnsweredBadRequestAndNeverHandled) {
    for (const std::string lengths : {"Content-Length: 11\r\nContent-Length: 12\r\n",
                                      "Content-Length: -1\r\n", "Content-Length: 99999\r\n"}) {
        SCOPED_TRACE(lengths);
        Pair pair = connected_pair();
        const std::string request =
            "POST /api/chat HTTP/1.1\r\nContent-Type: application/json\r\n" + lengths +
            "\r\n{\"text\":\"hi\"}";
        ASSERT_EQ(::write(pair.client.get(), request.data(), request.size()),
                  static_cast<ssize_t>(request.size()));
        // Held in a variable, unlike in the test above, because the state behind it is examined
        // after the request.
        const control::SharedControl control(start_up_state());
        PanelCounts counts;
        game::testing::RecordingLog lines;
        const auto listener = panel_listener(control, std::nullopt, {}, {}, counts, lines);
        listener->connections.fetch_add(1);
        http::serve_http_connection(pair.server, *listener, listener->waiting.enter(pair.server));
        EXPECT_EQ(read_all(pair.client.get()),
                  "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\n"
                  "Content-Length: 23\r\nConnection: close\r\n\r\n{\"error\":\"bad_request\"}");
        EXPECT_TRUE(control.with_lock(
            [](const control::ControlState& state) { return state.pending_requests.empty(); }));
        // The refused request is still counted under its own path. The counts are new in each
        // round, so the value is exactly 1.
        EXPECT_EQ(counts.requests[route_label("/api/chat")][status_label("400")].load(), 1u);
    }
}

// Shutting down the client's writing side gives the server an end of stream at once, where it
// would otherwise wait for a request. The client can still read, and sees the close without a byte
// before it.
TEST(ServeConnection, APeerThatSendsNothingGetsNothing) {
    Pair pair = connected_pair();
    ::shutdown(pair.client.get(), SHUT_WR);
    PanelCounts counts;
    game::testing::RecordingLog lines;
    const auto listener =
        panel_listener(control::SharedControl(start_up_state()), "token", {}, {}, counts, lines);
    const std::size_t before = listener->connections.fetch_add(1);
    http::serve_http_connection(pair.server, *listener, listener->waiting.enter(pair.server));
    EXPECT_EQ(listener->connections.load(), before);
    EXPECT_EQ(read_all(pair.client.get()), "");
}

// A listener on an abstract Unix socket: its peers have no IP address, which an allow-list
// refuses and an empty list admits. The listener thread stays blocked in accept until exit.
using testing::unix_listener;

// The temporary descriptor from connect_unix lives until the end of the full expression, so it
// stays open while read_all runs.
std::string exchange_unix(const std::string& name, const std::string& request) {
    return read_all(testing::connect_unix(name, request).get());
}

// The listeners outlive the test on their detached threads, and so must their console and counts.
sys::ConsoleLines console;
PanelCounts listener_counts;

TEST(RunListener, RefusesAPeerWithoutAnAddressWhenAListIsSet) {
    // The process number keeps the names apart when two runs of the tests share a machine, since
    // abstract socket names are shared between processes.
    const std::string restricted = "dartem-listener-test-restricted-" + std::to_string(::getpid());
    const std::string open = "dartem-listener-test-open-" + std::to_string(::getpid());
    const control::SharedControl control(start_up_state());
    // The capture creates the listening socket on the test's own thread, before the new thread
    // starts, so the requests below cannot arrive too early. The control is captured by copy
    // because the thread outlives this function.
    std::thread([fd = unix_listener(restricted), control]() mutable {
        run_listener(std::move(fd), control, std::nullopt,
                     {records::parse_ip_network("10.0.0.5").value()}, {}, listener_counts, console);
    }).detach();
    std::thread([fd = unix_listener(open), control]() mutable {
        run_listener(std::move(fd), control, std::nullopt, {}, {}, listener_counts, console);
    }).detach();

    // The same request goes to both listeners. The 404 from the open one shows that it got past
    // the address check and reached the routes, while the 403 comes from the list alone.
    const std::string request = "HEAD / HTTP/1.1\r\n\r\n";
    EXPECT_EQ(exchange_unix(restricted, request),
              "HTTP/1.1 403 Forbidden\r\nContent-Length: 9\r\nConnection: close\r\n\r\nforbidden");
    EXPECT_EQ(exchange_unix(open, request),
              "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n"
              "Connection: close\r\n\r\nnot found");
}

}  // namespace
}  // namespace dartem::webpanel
