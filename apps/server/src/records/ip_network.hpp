// A network of IP addresses as an operator writes one ("203.0.113.0/24", "2001:db8::/48") or a
// single address, which is the network of its full length. Allow-lists and trusted proxies hold
// these; an address is in the list when it is in one of them.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/ip_address.hpp"

namespace dartem::records {

struct IpNetwork {
    IpAddress address;        // its host bits zero
    std::uint8_t prefix = 0;  // 0 to 32 for IPv4, 0 to 128 for IPv6
    friend bool operator==(const IpNetwork&, const IpNetwork&) = default;
};

namespace ip_detail {

inline std::size_t full_prefix(IpFamily family) {
    return family == IpFamily::V4 ? 32 : 128;
}

// Zeroes every bit past the first `prefix` ones.
inline void clear_host_bits(IpAddress& ip, std::size_t prefix) {
    const std::size_t bytes = full_prefix(ip.family) / 8;
    for (std::size_t i = 0; i < bytes; ++i) {
        const std::size_t first_bit = i * 8;
        if (first_bit >= prefix) {
            ip.bytes[i] = 0;
        } else if (prefix - first_bit < 8) {
            ip.bytes[i] &= static_cast<std::uint8_t>(0xff << (8 - (prefix - first_bit)));
        }
    }
}

}  // namespace ip_detail

// An address alone, or an address, "/" and a prefix length in decimal without leading zeros. The
// address must be the network's own, its host bits zero: "203.0.113.7/24" is refused, since
// whoever wrote it meant either the one address or the network, and guessing either could open
// the panel wider than meant. An IPv4-mapped IPv6 network reads as the IPv4 one it is.
inline std::optional<IpNetwork> parse_ip_network(std::string_view text) {
    const std::size_t slash = text.find('/');
    const auto address = parse_ip(text.substr(0, slash));
    if (!address) return std::nullopt;
    const std::size_t full = ip_detail::full_prefix(address->family);
    if (slash == std::string_view::npos) {
        return IpNetwork{*address, static_cast<std::uint8_t>(full)};
    }
    const std::string_view digits = text.substr(slash + 1);
    if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
    unsigned prefix = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    // A mapped network counts its prefix over the whole IPv6 address.
    const bool mapped = address->family == IpFamily::V4 && parse_ipv6(text.substr(0, slash));
    if (mapped) {
        if (prefix < 96 || prefix > 128) return std::nullopt;
        prefix -= 96;
    }
    if (prefix > full) return std::nullopt;
    IpAddress network = *address;
    ip_detail::clear_host_bits(network, prefix);
    if (network != *address) return std::nullopt;
    return IpNetwork{network, static_cast<std::uint8_t>(prefix)};
}

// Whether the address is in the network; an IPv4-mapped address counts as its IPv4 one.
inline bool contains(const IpNetwork& network, const IpAddress& ip) {
    IpAddress candidate = unmapped(ip);
    if (candidate.family != network.address.family) return false;
    ip_detail::clear_host_bits(candidate, network.prefix);
    return candidate == network.address;
}

// "203.0.113.0/24"; a network of one address as the address alone.
inline std::string to_text(const IpNetwork& network) {
    std::string text = to_text(network.address);
    if (network.prefix != ip_detail::full_prefix(network.address.family)) {
        text += '/';
        text += std::to_string(network.prefix);
    }
    return text;
}

}  // namespace dartem::records
