// Socket addresses as plain values: comparable, hashable and printable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <netinet/in.h>
#include <sys/socket.h>

#include "records/ip_address.hpp"

namespace dartem::sys {

// The IP address is the records layer's value, named here too for every user of sockets.
using records::IpAddress;
using records::IpAddressHash;
using records::IpFamily;
using records::network_of;
using records::parse_ipv4;
using records::parse_ipv6;
using records::to_text;
using records::unmapped;

// A full socket address. Two are equal when family, IP and port are equal, and for IPv6 also the
// flow information and the scope identifier.
class SocketAddress {
  public:
    SocketAddress();
    static std::optional<SocketAddress> from_native(const sockaddr* address, socklen_t length);
    static SocketAddress from_ip(const IpAddress& ip, std::uint16_t port);

    const sockaddr* native() const { return reinterpret_cast<const sockaddr*>(&storage_); }
    socklen_t native_size() const;
    IpFamily family() const;  // the socket's own, IPv6 for a mapped peer
    // The IP address the server compares, lists and logs: unmapped, so the IPv4 peer of a
    // dual-stack socket is the same IPv4 address as on an IPv4 socket.
    IpAddress ip() const;
    std::uint16_t port() const;

    friend bool operator==(const SocketAddress& a, const SocketAddress& b);

  private:
    sockaddr_storage storage_;
};

// IPv4 (an IPv4-mapped peer included) as a.b.c.d:port, IPv6 in brackets with the port.
std::string to_text(const SocketAddress& address);

struct SocketAddressHash {
    std::size_t operator()(const SocketAddress& address) const;
};

}  // namespace dartem::sys
