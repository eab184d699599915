/*
 * Opens the socket in a fixed order (create, size the buffer, bind, connect) and then moves single
 * datagrams without blocking. The descriptor's owner closes it on every early return.
 */
#include "sys/connected_udp.hpp"

#include <sys/socket.h>

#include <cerrno>

namespace dartem::sys {

std::variant<ConnectedUdp, SystemError> ConnectedUdp::open(const SocketAddress& local,
                                                           const SocketAddress& peer,
                                                           std::size_t receive_buffer_bytes) {
    // The local address picks the family, so the peer must be of the same one for connect to
    // succeed.
    const int domain = local.family() == IpFamily::V4 ? AF_INET : AF_INET6;
    UniqueFd fd(::socket(domain, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return SystemError{errno, "socket"};
    if (receive_buffer_bytes > 0) {
        // Best effort: the system caps it at its own maximum.
        const int bytes = static_cast<int>(receive_buffer_bytes);
        ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    }
    if (::bind(fd.get(), local.native(), local.native_size()) != 0) {
        return SystemError{errno, "bind"};
    }
    // Connecting a UDP socket sends nothing; it fixes the destination and makes the kernel filter
    // out other senders.
    if (::connect(fd.get(), peer.native(), peer.native_size()) != 0) {
        return SystemError{errno, "connect"};
    }
    return ConnectedUdp(std::move(fd));
}

bool ConnectedUdp::send(std::span<const std::uint8_t> datagram) {
    ssize_t sent = 0;
    do {
        sent = ::send(fd_.get(), datagram.data(), datagram.size(), 0);
    } while (sent < 0 && errno == EINTR);
    // An error leaves -1, which matches no size, while an empty datagram succeeds with 0 sent.
    return sent == static_cast<ssize_t>(datagram.size());
}

std::optional<std::size_t> ConnectedUdp::receive(std::span<std::uint8_t> buffer) {
    while (true) {
        const ssize_t got = ::recv(fd_.get(), buffer.data(), buffer.size(), 0);
        // Zero is an empty datagram here, not the end of a stream.
        if (got >= 0) return static_cast<std::size_t>(got);
        // A refused earlier send (ECONNREFUSED) is reported here; it is no datagram.
        if (errno == EINTR || errno == ECONNREFUSED) continue;
        return std::nullopt;
    }
}

}  // namespace dartem::sys
