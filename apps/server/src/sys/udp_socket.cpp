/*
 * Opens, tunes and uses one datagram socket through the plain socket calls. bind_udp turns text
 * into candidate addresses, bind_first makes a socket for each until one binds, and the resulting
 * object holds the descriptor that the other methods work on. Failures to set up or receive come
 * back as values with an error number, while sending tells just whether, or how many, copies
 * failed.
 */
#include "sys/udp_socket.hpp"

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>

#include "sys/resolve.hpp"

namespace dartem::sys {

std::variant<UdpSocket, SystemError> UdpSocket::bind_first(
    const std::vector<SocketAddress>& addresses) {
    // Returned as it stands when the list is empty, since no system call then sets an error.
    SystemError last_error{EADDRNOTAVAIL, "socket"};
    for (const SocketAddress& address : addresses) {
        const int domain = address.family() == IpFamily::V4 ? AF_INET : AF_INET6;
        UniqueFd fd(::socket(domain, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (!fd.valid()) {
            last_error = {errno, "socket"};
            continue;
        }
        if (::bind(fd.get(), address.native(), address.native_size()) != 0) {
            // errno is copied before continue destroys fd, because the close that follows could
            // overwrite it.
            last_error = {errno, "bind"};
            continue;
        }
        return UdpSocket(std::move(fd));
    }
    return last_error;
}

std::variant<UdpSocket, BindError> bind_udp(std::string_view bind_address) {
    auto resolved = resolve_bind_address(bind_address, SOCK_DGRAM);
    if (const auto* error = std::get_if<ResolveError>(&resolved)) return BindError{error->text};
    auto bound = UdpSocket::bind_first(std::get<std::vector<SocketAddress>>(resolved));
    if (const auto* error = std::get_if<SystemError>(&bound)) {
        return BindError{system_error_text(error->error_number)};
    }
    return std::get<UdpSocket>(std::move(bound));
}

std::optional<SystemError> UdpSocket::set_receive_timeout(std::chrono::milliseconds timeout) {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
    timeval value{};
    // Split into whole seconds and the rest, as tv_usec must stay below a million: 1500 ms gives 1
    // s and 500000 us. To the kernel a timeout of zero means waiting without limit.
    value.tv_sec = static_cast<time_t>(micros / 1'000'000);
    value.tv_usec = static_cast<suseconds_t>(micros % 1'000'000);
    if (::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) != 0) {
        return SystemError{errno, "setsockopt"};
    }
    return std::nullopt;
}

std::optional<SystemError> UdpSocket::set_receive_buffer(std::size_t bytes) {
    // The option takes an int, so a larger size is held at INT_MAX: 3000000000 would otherwise
    // turn negative in the cast.
    const int value = static_cast<int>(std::min<std::size_t>(bytes, INT_MAX));
    if (::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUF, &value, sizeof value) != 0) {
        return SystemError{errno, "setsockopt"};
    }
    return std::nullopt;
}

std::variant<std::size_t, SystemError> UdpSocket::receive_buffer() const {
    int value = 0;
    socklen_t size = sizeof value;
    if (::getsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUF, &value, &size) != 0) {
        return SystemError{errno, "getsockopt"};
    }
    return static_cast<std::size_t>(value);
}

std::variant<std::size_t, SystemError> UdpSocket::receive_batch(ReceiveBatch& batch) {
    const std::span<mmsghdr> headers = batch.headers_for_receive();
    // MSG_WAITFORONE blocks for the first datagram only. The null timeout leaves that wait to
    // SO_RCVTIMEO, so an expired wait comes back as EAGAIN, which is_timeout recognises.
    const int received = ::recvmmsg(fd_.get(), headers.data(),
                                    static_cast<unsigned>(headers.size()), MSG_WAITFORONE, nullptr);
    if (received < 0) return SystemError{errno, "recvmmsg"};
    batch.received(static_cast<std::size_t>(received));
    return static_cast<std::size_t>(received);
}

std::variant<Datagram, SystemError> UdpSocket::receive_from(std::span<std::uint8_t> buffer) {
    sockaddr_storage peer{};
    socklen_t peer_size = sizeof peer;
    const ssize_t received = ::recvfrom(fd_.get(), buffer.data(), buffer.size(), 0,
                                        reinterpret_cast<sockaddr*>(&peer), &peer_size);
    // Only a negative result is a failure: an empty datagram is valid in UDP and gives size 0.
    if (received < 0) return SystemError{errno, "recvfrom"};
    const auto from =
        SocketAddress::from_native(reinterpret_cast<const sockaddr*>(&peer), peer_size);
    if (!from) return SystemError{EAFNOSUPPORT, "recvfrom"};
    return Datagram{static_cast<std::size_t>(received), *from};
}

bool UdpSocket::send_to(const SocketAddress& peer, std::span<const std::uint8_t> datagram) {
    return ::sendto(fd_.get(), datagram.data(), datagram.size(), 0, peer.native(),
                    peer.native_size()) >= 0;
}

std::size_t UdpSocket::send_to_many(std::span<const SocketAddress* const> peers,
                                    std::span<const std::uint8_t> datagram) {
    // Every header points at the one iovec: the bytes are shared, only the address differs. The
    // kernel only reads the addresses and the bytes of a send.
    iovec bytes{const_cast<std::uint8_t*>(datagram.data()), datagram.size()};
    std::array<mmsghdr, SEND_BATCH> headers{};
    std::size_t failed = 0;
    while (!peers.empty()) {
        const std::size_t count = std::min(peers.size(), headers.size());
        for (std::size_t i = 0; i < count; ++i) {
            msghdr& header = headers[i].msg_hdr;
            header.msg_name = const_cast<sockaddr*>(peers[i]->native());
            header.msg_namelen = peers[i]->native_size();
            header.msg_iov = &bytes;
            header.msg_iovlen = 1;
        }
        const int sent = ::sendmmsg(fd_.get(), headers.data(), static_cast<unsigned>(count), 0);
        // The call stops at the first copy that fails: skip that one and go on after it.
        const std::size_t done = sent < 0 ? 0 : static_cast<std::size_t>(sent);
        // With 20 peers the first call takes 16. If it sends 5, the sixth counts as failed, 6
        // peers are dropped and 14 remain. A result of -1 means the first copy failed, so done is
        // 0 and one peer is still dropped, which keeps the loop moving to its end.
        if (done < count) ++failed;
        // When the whole batch went, done + 1 is one too many, and min keeps the next peer from
        // being skipped.
        peers = peers.subspan(std::min(count, done + 1));
    }
    return failed;
}

bool is_timeout(const SystemError& error) {
    return error.error_number == EAGAIN || error.error_number == EWOULDBLOCK;
}

}  // namespace dartem::sys
