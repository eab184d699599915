// IP and socket addresses as plain values: comparable, hashable and printable.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <netinet/in.h>
#include <sys/socket.h>

namespace dartem::sys {

enum class IpFamily : std::uint8_t { V4, V6 };

struct IpAddress {
    IpFamily family = IpFamily::V4;
    std::array<std::uint8_t, 16> bytes{};  // the first 4 only for IPv4
    friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

// Strict numeric forms: IPv4 dotted decimal without leading zeros, IPv6 text without brackets.
std::optional<IpAddress> parse_ipv4(std::string_view text);
std::optional<IpAddress> parse_ipv6(std::string_view text);

// An IPv4-mapped IPv6 address (::ffff:a.b.c.d, how a dual-stack socket reports an IPv4 peer) as
// the IPv4 address it is; every other address as it is.
IpAddress unmapped(const IpAddress& ip);

// The network an address belongs to, where one holder has every address: its /24 for IPv4, its
// /64 for IPv6 (a mapped address as its IPv4 one); the host bits zero.
IpAddress network_of(const IpAddress& ip);

// IPv4 in dotted decimal; IPv6 in its canonical compressed form ("::ffff:a.b.c.d" when mapped).
std::string to_text(const IpAddress& ip);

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

struct IpAddressHash {
    std::size_t operator()(const IpAddress& ip) const;
};

}  // namespace dartem::sys
