/*
 * Sends and receives single datagrams on an unconnected UDP socket, with each wait bounded by a
 * deadline. Messages are encoded on the way out by send() and decoded on the way in by receive(),
 * both built on the byte-level methods. Problems are recorded as test failures and not thrown, so
 * a test carries on after them.
 */
#include "support/udp_client.hpp"

#include <arpa/inet.h>
#include <poll.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "dartem/net/codec.hpp"

namespace dartem::e2e {

namespace {

// Fills `storage` with the numeric address and port; false when the text is not numeric.
bool make_address(std::string_view ip, std::uint16_t port, sockaddr_storage& storage,
                  socklen_t& size) {
    // inet_pton needs a null-ended string, which a string_view does not promise.
    const std::string text(ip);
    storage = {};
    if (text.find(':') != std::string::npos) {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        size = sizeof v6;
        return ::inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr) == 1;
    }
    auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    size = sizeof v4;
    return ::inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1;
}

}  // namespace

// Port 0 in the local address lets the system choose one. The socket's family follows the source
// address, so the server address must be of the same family.
UdpClient::UdpClient(std::string_view source_ip, std::uint16_t server_port,
                     std::string_view server_ip)
    : source_ip_(source_ip), v6_(source_ip.find(':') != std::string_view::npos) {
    sockaddr_storage local{};
    socklen_t local_size = 0;
    if (!make_address(source_ip, 0, local, local_size) ||
        !make_address(server_ip, server_port, server_, server_size_)) {
        ADD_FAILURE() << "not a numeric address: " << source_ip << " or " << server_ip;
        return;
    }
    fd_ = OwnedFd(::socket(v6_ ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd_.valid() ||
        ::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&local), local_size) != 0) {
        ADD_FAILURE() << "cannot bind a test client to " << source_ip << ": "
                      << std::strerror(errno);
        // Reset only after the message is built, since closing could change errno.
        fd_.reset();
    }
}

void UdpClient::send(const net::Message& message) {
    send_bytes(net::encode_message(message));
}

void UdpClient::send_bytes(std::span<const std::uint8_t> datagram) {
    if (::sendto(fd_.get(), datagram.data(), datagram.size(), 0,
                 reinterpret_cast<const sockaddr*>(&server_), server_size_) < 0) {
        ADD_FAILURE() << "send: " << std::strerror(errno);
    }
}

std::optional<std::vector<std::uint8_t>> UdpClient::receive_bytes(
    std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Worked out anew on each pass, so interrupted polls and failed reads do not extend the
        // total wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{fd_.get(), POLLIN, 0};
        const int count = ::poll(&ready, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return std::nullopt;
        // Larger than any UDP payload over IPv4 (65507 bytes), so a datagram is not cut short.
        std::vector<std::uint8_t> datagram(65536);
        const ssize_t size = ::recv(fd_.get(), datagram.data(), datagram.size(), 0);
        // An ICMP "port unreachable" from an earlier send shows up as an error here; go on.
        if (size < 0) continue;
        // An empty datagram is a valid one and comes back as an empty vector, distinct from the
        // nothing of a timeout.
        datagram.resize(static_cast<std::size_t>(size));
        return datagram;
    }
}

// Nothing can mean a timeout or an undecodable datagram; only the second also records a failure.
std::optional<net::Message> UdpClient::receive(std::chrono::milliseconds timeout) {
    auto datagram = receive_bytes(timeout);
    if (!datagram) return std::nullopt;
    auto message = net::decode_message(*datagram);
    if (!message)
        ADD_FAILURE() << "received an undecodable datagram of " << datagram->size() << " bytes";
    return message;
}

std::optional<net::Message> UdpClient::expect_nothing(std::chrono::milliseconds window) {
    const auto deadline = std::chrono::steady_clock::now() + window;
    std::optional<net::Message> first;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return first;
        auto message = receive(left);
        if (!message) return first;
        // Later messages are read and dropped, and listening goes on to the end of the window. An
        // undecodable datagram ends it early, as receive() then returns nothing.
        if (!first) first = std::move(message);
    }
}

// Asks the system, as the port was chosen at bind; 0 means the socket has no address to give, as
// after a failed construction.
std::uint16_t UdpClient::local_port() const {
    sockaddr_storage local{};
    socklen_t size = sizeof local;
    if (::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&local), &size) != 0) return 0;
    return ntohs(v6_ ? reinterpret_cast<const sockaddr_in6&>(local).sin6_port
                     : reinterpret_cast<const sockaddr_in&>(local).sin_port);
}

std::string UdpClient::local_address_text() const {
    const std::string port = std::to_string(local_port());
    // The brackets keep the colons of an IPv6 address apart from the one before the port.
    return v6_ ? "[" + source_ip_ + "]:" + port : source_ip_ + ":" + port;
}

}  // namespace dartem::e2e
