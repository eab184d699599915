/*
 * Makes one blocking HTTP exchange per call and reduces the answer to its status code. call()
 * resolves the address, connects, sends head and body, then collects bytes until the head ends,
 * the peer closes or the buffer fills; status_code() parses the first line. One deadline, set
 * before resolving, is measured again before the send and each receive. A failed connect and a
 * late answer give the same empty result.
 */
#include "http/client.hpp"

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "sys/resolve.hpp"
#include "sys/tcp_socket.hpp"

namespace dartem::http {

namespace {

constexpr std::string_view HEAD_END = "\r\n\r\n";

// A status line longer than this is no answer of a service we call.
constexpr std::size_t MAX_ANSWER_HEAD = 4096;

using Clock = std::chrono::steady_clock;

// Rounds toward zero: with 0.9 ms left it gives 0, which call() takes as expired.
std::chrono::milliseconds left_until(Clock::time_point deadline) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
}

}  // namespace

std::string request_head(std::string_view host, const ClientRequest& request) {
    return fmt::format(
        "{} {} HTTP/1.1\r\nHost: {}\r\nContent-Type: {}\r\nContent-Length: {}\r\n"
        "Connection: close\r\n\r\n",
        request.method, request.path, host, request.content_type, request.body.size());
}

std::optional<int> status_code(std::string_view head) {
    constexpr std::string_view prefix = "HTTP/1.";
    // At least twelve characters, as in "HTTP/1.1 200", which keeps rest[0] and the three digits
    // below in range.
    if (!head.starts_with(prefix) || head.size() < prefix.size() + 5) return std::nullopt;
    const char minor = head[prefix.size()];
    const std::string_view rest = head.substr(prefix.size() + 1);
    if (minor < '0' || minor > '9' || rest[0] != ' ') return std::nullopt;
    int code = 0;
    for (char c : rest.substr(1, 3)) {
        if (c < '0' || c > '9') return std::nullopt;
        code = code * 10 + (c - '0');
    }
    // A fourth digit is refused, so "HTTP/1.1 2000" does not pass as 200; a head ending right
    // after the code does pass.
    if (rest.size() > 4 && rest[4] != ' ' && rest[4] != '\r') return std::nullopt;
    return code;
}

std::optional<int> call(const std::string& address, const ClientRequest& request,
                        const CallLimits& limits) {
    const Clock::time_point deadline = Clock::now() + limits.whole;
    auto resolved = sys::resolve_bind_address(address, SOCK_STREAM);
    const auto* addresses = std::get_if<std::vector<sys::SocketAddress>>(&resolved);
    if (addresses == nullptr) return std::nullopt;
    // The connect limit holds per address, so several slow ones can use up the whole; hence the
    // check that follows.
    auto connected = sys::connect_tcp(*addresses, std::min(limits.connect, limits.whole));
    const auto* socket = std::get_if<sys::UniqueFd>(&connected);
    if (socket == nullptr) return std::nullopt;

    const std::chrono::milliseconds send_time = left_until(deadline);
    if (send_time.count() <= 0) return std::nullopt;
    sys::set_io_timeouts(*socket, send_time);
    if (!sys::send_all(*socket, request_head(address, request) + std::string(request.body))) {
        return std::nullopt;
    }

    // The head is enough: the status decides, the body is of no use to the caller.
    std::array<std::uint8_t, MAX_ANSWER_HEAD> buffer{};
    std::size_t size = 0;
    while (size < buffer.size()) {
        const std::chrono::milliseconds left = left_until(deadline);
        if (left.count() <= 0) return std::nullopt;
        // Set anew each round, so an answer that trickles in cannot stretch the deadline.
        sys::set_receive_timeout(*socket, left);
        const auto received = sys::receive_some(*socket, std::span(buffer).subspan(size));
        if (!received) return std::nullopt;
        if (*received == 0) break;
        size += *received;
        const std::string_view text(reinterpret_cast<const char*>(buffer.data()), size);
        if (text.find(HEAD_END) != std::string_view::npos) break;
    }
    const std::string_view head(reinterpret_cast<const char*>(buffer.data()), size);
    // The loop also ends on a close or a full buffer, so a status line cut before its line end is
    // refused here; status_code() alone would accept "HTTP/1.1 200".
    if (head.find("\r\n") == std::string_view::npos) return std::nullopt;
    return status_code(head);
}

}  // namespace dartem::http
