// The loopback client against a real listener on 127.0.0.1: the bytes it sends, the status it
// reads, and the calls that get no answer.
#include "http/client.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <variant>

#include <gtest/gtest.h>

#include "sys/resolve.hpp"
#include "sys/tcp_socket.hpp"

namespace dartem::http {
namespace {

using namespace std::chrono_literals;

struct Listener {
    sys::UniqueFd fd;
    std::uint16_t port = 0;
};

// Binding to port 0 lets the kernel choose a free port, so parallel runs don't collide.
// getsockname() then tells which one it was, in network byte order. The returned Listener owns the
// socket.
Listener loopback_listener() {
    auto resolved = sys::resolve_bind_address("127.0.0.1:0", SOCK_STREAM);
    // std::get throws when the address didn't resolve or the socket couldn't listen, which fails
    // the calling test.
    auto listening =
        sys::listen_tcp(std::get<std::vector<sys::SocketAddress>>(resolved), /*backlog=*/4);
    Listener listener{std::get<sys::UniqueFd>(std::move(listening))};
    sockaddr_in bound{};
    socklen_t size = sizeof bound;
    EXPECT_EQ(::getsockname(listener.fd.get(), reinterpret_cast<sockaddr*>(&bound), &size), 0);
    listener.port = ntohs(bound.sin_port);
    return listener;
}

// Accepts one connection, reads until the request's "{}" body has come, answers `answer`.
std::thread answer_once(const sys::UniqueFd& listener, std::string answer, std::string& request) {
    // The thread holds references to the listener and the request, so both must outlive it; the
    // answer is moved in. The caller has to join before it reads the request or lets either go.
    return std::thread([&listener, answer = std::move(answer), &request] {
        auto connection = sys::accept_connection(listener);
        ASSERT_TRUE(connection);
        char buffer[1024];
        // A TCP read may bring any part of the request, so the loop goes on until the tail is
        // there. This suits requests with the body "{}", such as POST_EMPTY; for another body it
        // would wait until the client closes or the read fails.
        while (!request.ends_with("\r\n\r\n{}")) {
            const ssize_t n = ::read(connection->get(), buffer, sizeof buffer);
            if (n <= 0) break;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        sys::send_all(*connection, answer);
    });
}

const ClientRequest POST_EMPTY = {"POST", "/ready", "application/json", "{}"};

TEST(HttpClient, SendsOneRequestAndReadsTheStatus) {
    for (const auto& [answer, status] : std::initializer_list<std::pair<std::string, int>>{
             {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", 200},
             {"HTTP/1.0 204 No Content\r\n\r\n", 204},
             {"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n", 503},
         }) {
        SCOPED_TRACE(answer);
        Listener listener = loopback_listener();
        std::string request;
        std::thread peer = answer_once(listener.fd, answer, request);
        const std::string address = "127.0.0.1:" + std::to_string(listener.port);
        EXPECT_EQ(call(address, POST_EMPTY), status);
        // The join comes before the comparison because the thread is what writes the request
        // string.
        peer.join();
        EXPECT_EQ(request, "POST /ready HTTP/1.1\r\nHost: " + address +
                               "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                               "Connection: close\r\n\r\n{}");
    }
}

TEST(HttpClient, NothingWithoutAnAnswer) {
    {
        // Nobody listens on the port any more.
        const std::uint16_t port = loopback_listener().port;
        // The temporary Listener died at the end of the declaration above and took its socket with
        // it, so the connect finds a port that was valid a moment ago.
        EXPECT_EQ(call("127.0.0.1:" + std::to_string(port), POST_EMPTY), std::nullopt);
    }
    {
        // Accepted by the kernel's backlog, never answered: the whole-call limit ends the wait.
        Listener listener = loopback_listener();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(call("127.0.0.1:" + std::to_string(listener.port), POST_EMPTY, {200ms, 300ms}),
                  std::nullopt);
        // Two seconds is far above the limits of 200 ms and 300 ms, which leaves room for a slow
        // machine but still catches a call that ignores them.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    }
    {
        // An answer that is no HTTP status line.
        Listener listener = loopback_listener();
        std::string request;
        // The answer ends in a blank line, so the client gets a complete head and has to reject it
        // for its content, not for being cut short.
        std::thread peer = answer_once(listener.fd, "SSH-2.0-OpenSSH\r\n\r\n", request);
        EXPECT_EQ(call("127.0.0.1:" + std::to_string(listener.port), POST_EMPTY), std::nullopt);
        peer.join();
    }
}

// The code must have exactly three digits, so 20 and 2000 both give nothing. The reason phrase may
// be missing, the protocol name must be in capitals, and the version needs a numeric minor part.
TEST(HttpClient, StatusLine) {
    for (const auto& [line, status] :
         std::initializer_list<std::pair<std::string, std::optional<int>>>{
             {"HTTP/1.1 200 OK\r\n", 200},
             {"HTTP/1.0 404 Not Found\r\n", 404},
             {"HTTP/1.1 204\r\n", 204},
             {"HTTP/1.1 2000 OK\r\n", std::nullopt},
             {"HTTP/1.x 200 OK\r\n", std::nullopt},
             {"HTTP/2 200\r\n", std::nullopt},
             {"HTTP/1.1 20 OK\r\n", std::nullopt},
             {"http/1.1 200 OK\r\n", std::nullopt},
             {"", std::nullopt},
         }) {
        SCOPED_TRACE(line);
        EXPECT_EQ(status_code(line), status);
    }
}

}  // namespace
}  // namespace dartem::http
