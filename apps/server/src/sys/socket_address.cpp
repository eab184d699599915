/*
 * Keeps a socket address of either family in one zeroed sockaddr_storage and reads it back by the
 * family stored there. Addresses come in through from_native or from_ip and go to the system
 * through native with native_size. Comparison works on the stored fields, while ip, the text and
 * the hash use the unmapped IP address.
 */
#include "sys/socket_address.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace dartem::sys {

namespace {

const sockaddr_in& as_v4(const sockaddr_storage& storage) {
    return *reinterpret_cast<const sockaddr_in*>(&storage);
}

const sockaddr_in6& as_v6(const sockaddr_storage& storage) {
    return *reinterpret_cast<const sockaddr_in6*>(&storage);
}

std::size_t mix(std::size_t seed, std::size_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

}  // namespace

SocketAddress::SocketAddress() : storage_{} {
    storage_.ss_family = AF_INET;
}

// Copies just the structure of the family named in the address, and only when `length` covers it.
// Another family, such as AF_UNIX, or a shorter length gives nothing.
std::optional<SocketAddress> SocketAddress::from_native(const sockaddr* address, socklen_t length) {
    SocketAddress result;
    if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        std::memcpy(&result.storage_, address, sizeof(sockaddr_in));
        return result;
    }
    if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        std::memcpy(&result.storage_, address, sizeof(sockaddr_in6));
        return result;
    }
    return std::nullopt;
}

SocketAddress SocketAddress::from_ip(const IpAddress& ip, std::uint16_t port) {
    SocketAddress result;
    if (ip.family == IpFamily::V4) {
        sockaddr_in v4{};
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        std::memcpy(&v4.sin_addr, ip.bytes.data(), 4);
        std::memcpy(&result.storage_, &v4, sizeof v4);
    } else {
        // Flow information and scope stay 0, so this address never equals a received one that
        // carries a scope identifier, even with the same IP and port.
        sockaddr_in6 v6{};
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        std::memcpy(&v6.sin6_addr, ip.bytes.data(), 16);
        std::memcpy(&result.storage_, &v6, sizeof v6);
    }
    return result;
}

socklen_t SocketAddress::native_size() const {
    return family() == IpFamily::V4 ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
}

IpFamily SocketAddress::family() const {
    return storage_.ss_family == AF_INET6 ? IpFamily::V6 : IpFamily::V4;
}

IpAddress SocketAddress::ip() const {
    IpAddress ip{family(), {}};
    if (ip.family == IpFamily::V4) {
        std::memcpy(ip.bytes.data(), &as_v4(storage_).sin_addr, 4);
    } else {
        std::memcpy(ip.bytes.data(), &as_v6(storage_).sin6_addr, 16);
    }
    return unmapped(ip);
}

std::uint16_t SocketAddress::port() const {
    return ntohs(family() == IpFamily::V4 ? as_v4(storage_).sin_port : as_v6(storage_).sin6_port);
}

// Peers are told apart by their raw addresses, without unmapping: the relay compares every
// recipient with the sender, and the two are of one family whenever they can be equal.
bool operator==(const SocketAddress& a, const SocketAddress& b) {
    if (a.family() != b.family()) return false;
    if (a.family() == IpFamily::V4) {
        const sockaddr_in& x = as_v4(a.storage_);
        const sockaddr_in& y = as_v4(b.storage_);
        return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
    }
    const sockaddr_in6& x = as_v6(a.storage_);
    const sockaddr_in6& y = as_v6(b.storage_);
    return x.sin6_port == y.sin6_port &&
           std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0 &&
           x.sin6_flowinfo == y.sin6_flowinfo && x.sin6_scope_id == y.sin6_scope_id;
}

std::string to_text(const SocketAddress& address) {
    const IpAddress ip = address.ip();
    if (ip.family == IpFamily::V4) return fmt::format("{}:{}", to_text(ip), address.port());
    return fmt::format("[{}]:{}", to_text(ip), address.port());
}

// Equal addresses have equal IP and port, so they hash alike. The reverse need not hold: a mapped
// peer and its plain IPv4 form share a hash but compare unequal, and scope and flow information
// are left out.
std::size_t SocketAddressHash::operator()(const SocketAddress& address) const {
    return mix(IpAddressHash{}(address.ip()), address.port());
}

}  // namespace dartem::sys
