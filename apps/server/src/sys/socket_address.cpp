/*
 * Converts between address text, the IpAddress value and the kernel's sockaddr forms. A
 * SocketAddress keeps the raw sockaddr, so a mapped peer stays IPv6 for system calls and for
 * equality, while ip() unmaps it and thereby decides what is printed and hashed. Addresses enter
 * through from_native or from_ip, which zero the storage and set only AF_INET or AF_INET6; the
 * accessors rely on this when they choose which sockaddr form to read.
 */
#include "sys/socket_address.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace dartem::sys {

namespace {

// The caller must have checked the family: the cast itself checks nothing.
const sockaddr_in& as_v4(const sockaddr_storage& storage) {
    return *reinterpret_cast<const sockaddr_in*>(&storage);
}

const sockaddr_in6& as_v6(const sockaddr_storage& storage) {
    return *reinterpret_cast<const sockaddr_in6*>(&storage);
}

// The seed goes into the sum shifted as well as into the xor, so the order in which values are
// mixed matters.
std::size_t mix(std::size_t seed, std::size_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

}  // namespace

std::optional<IpAddress> parse_ipv4(std::string_view text) {
    IpAddress ip;
    std::size_t position = 0;
    for (int octet = 0; octet < 4; ++octet) {
        if (octet > 0) {
            if (position >= text.size() || text[position] != '.') return std::nullopt;
            ++position;
        }
        const std::size_t start = position;
        unsigned value = 0;
        // Stopping after three digits keeps the value at 999 or less, so it cannot overflow. In
        // "1234.0.0.1" the 4 is left over and then fails the test for a dot.
        while (position < text.size() && text[position] >= '0' && text[position] <= '9' &&
               position - start < 3) {
            value = value * 10 + static_cast<unsigned>(text[position] - '0');
            ++position;
        }
        const std::size_t digits = position - start;
        // A leading zero is only allowed for the number 0 itself.
        if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return std::nullopt;
        ip.bytes[static_cast<std::size_t>(octet)] = static_cast<std::uint8_t>(value);
    }
    if (position != text.size()) return std::nullopt;
    return ip;
}

std::optional<IpAddress> parse_ipv6(std::string_view text) {
    // inet_pton implements the RFC 4291 text form (one "::", an optional trailing dotted quad)
    // and rejects brackets, zone indices and prefix lengths.
    // An empty view may have no data pointer, and a NUL would end the text early for inet_pton.
    if (text.empty() || text.size() >= INET6_ADDRSTRLEN ||
        text.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    // The size check left room for at least one byte after the text, and the zero fill makes it
    // the terminator inet_pton needs.
    char buffer[INET6_ADDRSTRLEN] = {};
    std::memcpy(buffer, text.data(), text.size());
    in6_addr address{};
    if (inet_pton(AF_INET6, buffer, &address) != 1) return std::nullopt;
    IpAddress ip{IpFamily::V6, {}};
    std::memcpy(ip.bytes.data(), &address, 16);
    return ip;
}

IpAddress unmapped(const IpAddress& ip) {
    constexpr std::array<std::uint8_t, 12> mapped_prefix = {0, 0, 0, 0, 0,    0,
                                                            0, 0, 0, 0, 0xff, 0xff};
    if (ip.family == IpFamily::V4 ||
        std::memcmp(ip.bytes.data(), mapped_prefix.data(), mapped_prefix.size()) != 0) {
        return ip;
    }
    // The other twelve bytes stay zero, which the defaulted equality needs because it compares all
    // sixteen for IPv4 too.
    IpAddress v4;
    std::memcpy(v4.bytes.data(), ip.bytes.data() + mapped_prefix.size(), 4);
    return v4;
}

IpAddress network_of(const IpAddress& ip) {
    IpAddress network = unmapped(ip);
    const std::size_t prefix_bytes = network.family == IpFamily::V4 ? 3 : 8;
    std::fill(network.bytes.begin() + static_cast<std::ptrdiff_t>(prefix_bytes),
              network.bytes.end(), std::uint8_t{0});
    return network;
}

std::string to_text(const IpAddress& ip) {
    if (ip.family == IpFamily::V4) {
        return fmt::format("{}.{}.{}.{}", ip.bytes[0], ip.bytes[1], ip.bytes[2], ip.bytes[3]);
    }
    // RFC 5952 written out here: glibc's inet_ntop prints any ::/96 address with a dotted tail
    // ("::0.1.0.2" for ::1:2), which that form reserves for IPv4-mapped addresses.
    std::array<unsigned, 8> groups{};
    for (std::size_t i = 0; i < 8; ++i) {
        // The bytes are in network order, high one first: 0x20 and 0x01 make the group 0x2001.
        groups[i] = static_cast<unsigned>(ip.bytes[2 * i] << 8 | ip.bytes[2 * i + 1]);
    }
    const bool mapped = groups[0] == 0 && groups[1] == 0 && groups[2] == 0 && groups[3] == 0 &&
                        groups[4] == 0 && groups[5] == 0xffff;
    // A mapped address has its last two groups written as a dotted quad, so only six are handled
    // as hex.
    const std::size_t count = mapped ? 6 : 8;
    // The first longest run of at least two zero groups becomes "::".
    std::size_t best_start = count;
    // Starting from 1 means a single zero group never wins. If no run does, best_start stays at
    // count, which the writing loop does not reach.
    std::size_t best_length = 1;
    for (std::size_t i = 0; i < count;) {
        std::size_t end = i;
        while (end < count && groups[end] == 0)
            ++end;
        // The strict comparison keeps the earlier of two equal runs: 2001:db8:0:0:1:0:0:1 becomes
        // 2001:db8::1:0:0:1.
        if (end - i > best_length) {
            best_start = i;
            best_length = end - i;
        }
        // A nonzero group leaves end at i, so the index has to be moved on by hand or the loop
        // would not finish.
        i = end == i ? i + 1 : end;
    }
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        if (i == best_start) {
            text += "::";
            // The loop's own increment adds the last step over the run.
            i += best_length - 1;
            continue;
        }
        // No separator at the very start or after "::", which already ends in a colon.
        if (!text.empty() && !text.ends_with(':')) text += ':';
        text += fmt::format("{:x}", groups[i]);
    }
    if (mapped) {
        if (!text.ends_with(':')) text += ':';
        text += fmt::format("{}.{}.{}.{}", ip.bytes[12], ip.bytes[13], ip.bytes[14], ip.bytes[15]);
    }
    return text;
}

SocketAddress::SocketAddress() : storage_{} {
    storage_.ss_family = AF_INET;
}

// The pointer must not be null, as the family is read before the length is checked. A length too
// short for its family gives nothing, so no bytes beyond the caller's address are copied. Mapped
// addresses are kept as they came.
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
        // Only the port needs its byte order changed; the address bytes are in network order
        // already.
        v4.sin_port = htons(port);
        std::memcpy(&v4.sin_addr, ip.bytes.data(), 4);
        std::memcpy(&result.storage_, &v4, sizeof v4);
    } else {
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

std::size_t IpAddressHash::operator()(const IpAddress& ip) const {
    // Eight bytes at a time: every player lookup and every bounded console line hashes one.
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    std::memcpy(&first, ip.bytes.data(), sizeof first);
    std::memcpy(&second, ip.bytes.data() + sizeof first, sizeof second);
    // The family is the first seed, so an IPv4 and an IPv6 address with the same bytes start from
    // different values.
    return mix(mix(static_cast<std::size_t>(ip.family), first), second);
}

std::size_t SocketAddressHash::operator()(const SocketAddress& address) const {
    // Flow information and scope are left out, and a mapped peer hashes like its IPv4 form. Equal
    // addresses still hash alike, which is all a hash table requires; the others are told apart by
    // operator==.
    return mix(IpAddressHash{}(address.ip()), address.port());
}

}  // namespace dartem::sys
