/*
 * Wraps the blocking socket calls so that failures come back as values. listen_tcp and connect_tcp
 * walk a list of addresses and hand back the first socket that works; accept_connection yields
 * further sockets from a listener. The remaining functions borrow a socket, which stays owned by
 * the caller, to set timeouts, receive, peek, shut down one direction or send.
 */
#include "sys/tcp_socket.hpp"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace dartem::sys {

namespace {

// A single send never asks for more than this, whatever the buffer's size.
constexpr std::size_t MAX_SEND_BYTES = 2147483647;

int native_family(IpFamily family) {
    return family == IpFamily::V4 ? AF_INET : AF_INET6;
}

// A zero timeval would mean no timeout at all.
timeval to_timeval(std::chrono::milliseconds timeout) {
    // Whole seconds and the rest in microseconds: 1500 ms becomes 1 s and 500000 us, which keeps
    // tv_usec below one million.
    timeval value{};
    value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    return value;
}

}  // namespace

std::variant<UniqueFd, SystemError> listen_tcp(const std::vector<SocketAddress>& addresses,
                                               int backlog) {
    // This is the error returned when the list is empty and no call was made.
    SystemError failure{EADDRNOTAVAIL, "socket"};
    for (const SocketAddress& address : addresses) {
        UniqueFd socket(::socket(native_family(address.family()), SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!socket.valid()) {
            failure = {errno, "socket"};
            continue;
        }
        // A restarted server can take its port again while old connections linger in TIME_WAIT.
        const int on = 1;
        ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(socket.get(), address.native(), address.native_size()) != 0) {
            // errno is saved before `continue` destroys the socket, since closing the descriptor
            // may change it.
            failure = {errno, "bind"};
            continue;
        }
        if (::listen(socket.get(), backlog) != 0) {
            failure = {errno, "listen"};
            continue;
        }
        return socket;
    }
    return failure;
}

std::variant<UniqueFd, SystemError> connect_tcp(const std::vector<SocketAddress>& addresses,
                                                std::chrono::milliseconds timeout) {
    SystemError failure{EADDRNOTAVAIL, "socket"};
    for (const SocketAddress& address : addresses) {
        // Each address gets a new socket, because the family may differ and a socket whose connect
        // failed is not to be reused.
        UniqueFd socket(::socket(native_family(address.family()), SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!socket.valid()) {
            failure = {errno, "socket"};
            continue;
        }
        // Linux bounds a blocking connect by the send timeout.
        const timeval value = to_timeval(std::max(timeout, std::chrono::milliseconds(1)));
        ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
        // The timeout applies to each address separately: three silent addresses with 2000 ms can
        // take about 6 seconds. The send timeout also stays on the returned socket until
        // set_io_timeouts replaces it.
        if (::connect(socket.get(), address.native(), address.native_size()) != 0) {
            failure = {errno, "connect"};
            continue;
        }
        return socket;
    }
    return failure;
}

std::optional<UniqueFd> accept_connection(const UniqueFd& listener) {
    // SOCK_CLOEXEC is asked for again because an accepted socket does not inherit it from the
    // listener. The peer's address is not taken here; peer_ip asks for it later.
    const int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return std::nullopt;
    return UniqueFd(fd);
}

std::optional<IpAddress> peer_ip(const UniqueFd& socket) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getpeername(socket.get(), reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        return std::nullopt;
    }
    const auto address = SocketAddress::from_native(reinterpret_cast<sockaddr*>(&storage), length);
    if (!address) return std::nullopt;
    // Unmapped by ip(), so an IPv4 client of a dual-stack listener is reported as IPv4.
    return address->ip();
}

void set_io_timeouts(const UniqueFd& socket, std::chrono::milliseconds timeout) {
    // The value is passed on as it is, without the 1 ms minimum of set_receive_timeout: 0 removes
    // both limits.
    const timeval value = to_timeval(timeout);
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
    ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
}

void set_receive_timeout(const UniqueFd& socket, std::chrono::milliseconds timeout) {
    const timeval value = to_timeval(std::max(timeout, std::chrono::milliseconds(1)));
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
}

std::optional<std::size_t> receive_some(const UniqueFd& socket, std::span<std::uint8_t> into) {
    while (true) {
        // An empty `into` also gives 0 on a stream socket, which the caller could not tell from a
        // closed peer.
        const ssize_t received = ::recv(socket.get(), into.data(), into.size(), 0);
        if (received >= 0) return static_cast<std::size_t>(received);
        if (errno != EINTR) return std::nullopt;
    }
}

std::optional<std::size_t> wait_for_bytes(const UniqueFd& socket) {
    std::uint8_t byte = 0;
    while (true) {
        // MSG_PEEK leaves the byte queued, so the next receive_some still returns it.
        const ssize_t peeked = ::recv(socket.get(), &byte, 1, MSG_PEEK);
        if (peeked >= 0) return static_cast<std::size_t>(peeked);
        if (errno != EINTR) return std::nullopt;
    }
}

bool has_unread_bytes(const UniqueFd& socket) {
    std::uint8_t byte = 0;
    ssize_t peeked = 0;
    do {
        peeked = ::recv(socket.get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    } while (peeked < 0 && errno == EINTR);
    // A closed peer (0) and an empty queue (-1 with EAGAIN) both count as no unread bytes;
    // wait_for_bytes tells the end of the stream apart.
    return peeked > 0;
}

void shutdown_sending(const UniqueFd& socket) {
    ::shutdown(socket.get(), SHUT_WR);
}

void shutdown_receiving(const UniqueFd& socket) {
    ::shutdown(socket.get(), SHUT_RD);
}

bool send_all(const UniqueFd& socket, std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t chunk = std::min(bytes.size(), MAX_SEND_BYTES);
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a
        // SIGPIPE.
        const ssize_t sent = ::send(socket.get(), bytes.data(), chunk, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        // A send timeout ends here too. Earlier rounds may already have sent part of the bytes, so
        // after false the stream cannot be resumed by sending the whole text again.
        if (sent <= 0) return false;
        // Goes on after what the kernel took: if 4 of 10 bytes were accepted, the next round
        // offers the last 6.
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

}  // namespace dartem::sys
