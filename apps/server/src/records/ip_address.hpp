// An IP address as a plain value: comparable, hashable, printable and read from its text, with
// nothing of the operating system, so every layer may carry one. Its text is the one form every
// reply, console line and database row writes.
#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace dartem::records {

enum class IpFamily : std::uint8_t { V4, V6 };

struct IpAddress {
    IpFamily family = IpFamily::V4;
    std::array<std::uint8_t, 16> bytes{};  // the first 4 only for IPv4
    friend bool operator==(const IpAddress&, const IpAddress&) = default;
    friend auto operator<=>(const IpAddress&, const IpAddress&) = default;
};

namespace ip_detail {

inline constexpr std::array<std::uint8_t, 12> MAPPED_PREFIX = {0, 0, 0, 0, 0,    0,
                                                               0, 0, 0, 0, 0xff, 0xff};

inline int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

inline std::size_t mix(std::size_t seed, std::size_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

inline void append_decimal(std::string& text, unsigned value) {
    char digits[8];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    text.append(digits, end);
}

inline void append_hex(std::string& text, unsigned value) {
    char digits[8];
    const auto end = std::to_chars(digits, digits + sizeof digits, value, 16).ptr;
    text.append(digits, end);
}

inline void append_dotted_quad(std::string& text, const std::uint8_t* bytes) {
    for (std::size_t i = 0; i < 4; ++i) {
        if (i > 0) text += '.';
        append_decimal(text, bytes[i]);
    }
}

}  // namespace ip_detail

// Strict numeric forms: IPv4 dotted decimal without leading zeros, IPv6 text without brackets.
inline std::optional<IpAddress> parse_ipv4(std::string_view text) {
    IpAddress ip;
    std::size_t position = 0;
    for (int octet = 0; octet < 4; ++octet) {
        if (octet > 0) {
            if (position >= text.size() || text[position] != '.') return std::nullopt;
            ++position;
        }
        const std::size_t start = position;
        unsigned value = 0;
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

// The RFC 4291 text form as glibc's inet_pton reads it: groups of one to four hexadecimal digits,
// at most one "::", an optional dotted quad in place of the last two groups; no brackets, zone
// indices or prefix lengths.
inline std::optional<IpAddress> parse_ipv6(std::string_view text) {
    IpAddress ip{IpFamily::V6, {}};
    std::uint8_t* const begin = ip.bytes.data();
    std::uint8_t* const end = begin + ip.bytes.size();
    std::uint8_t* out = begin;
    std::uint8_t* gap = nullptr;  // where "::" stands
    std::size_t position = 0;
    if (text.empty()) return std::nullopt;
    // A leading ':' is only the first half of a "::".
    if (text[0] == ':') {
        if (text.size() < 2 || text[1] != ':') return std::nullopt;
        position = 1;
    }
    std::size_t group_start = position;
    std::size_t digits = 0;
    unsigned value = 0;
    while (position < text.size()) {
        const char c = text[position++];
        if (const int digit = ip_detail::hex_digit(c); digit >= 0) {
            if (digits == 4) return std::nullopt;
            value = value << 4 | static_cast<unsigned>(digit);
            ++digits;
            continue;
        }
        if (c == ':') {
            group_start = position;
            if (digits == 0) {
                if (gap != nullptr) return std::nullopt;
                gap = out;
                continue;
            }
            if (position == text.size() || end - out < 2) return std::nullopt;
            *out++ = static_cast<std::uint8_t>(value >> 8);
            *out++ = static_cast<std::uint8_t>(value);
            digits = 0;
            value = 0;
            continue;
        }
        // A dotted quad in place of the last two groups, read by parse_ipv4's rules, which are
        // inet_pton's for IPv4.
        if (c == '.' && end - out >= 4) {
            if (const auto v4 = parse_ipv4(text.substr(group_start))) {
                out = std::copy_n(v4->bytes.begin(), 4, out);
                digits = 0;
                break;
            }
        }
        return std::nullopt;
    }
    if (digits > 0) {
        if (end - out < 2) return std::nullopt;
        *out++ = static_cast<std::uint8_t>(value >> 8);
        *out++ = static_cast<std::uint8_t>(value);
    }
    if (gap != nullptr) {
        // "::" stands for at least one group of zeros.
        if (out == end) return std::nullopt;
        const auto moved = out - gap;
        std::copy_backward(gap, out, end);
        std::fill(gap, end - moved, std::uint8_t{0});
        out = end;
    }
    if (out != end) return std::nullopt;
    return ip;
}

// An IPv4-mapped IPv6 address (::ffff:a.b.c.d, how a dual-stack socket reports an IPv4 peer) as
// the IPv4 address it is; every other address as it is.
inline IpAddress unmapped(const IpAddress& ip) {
    if (ip.family == IpFamily::V4 ||
        !std::equal(ip_detail::MAPPED_PREFIX.begin(), ip_detail::MAPPED_PREFIX.end(),
                    ip.bytes.begin())) {
        return ip;
    }
    IpAddress v4;
    std::copy_n(ip.bytes.begin() + ip_detail::MAPPED_PREFIX.size(), 4, v4.bytes.begin());
    return v4;
}

// An address as an operator writes one, in a command or a record: IPv4 or IPv6, and an
// IPv4-mapped address as the IPv4 address it is, which is how the server sees such a peer.
inline std::optional<IpAddress> parse_ip(std::string_view text) {
    if (auto ip = parse_ipv4(text)) return ip;
    if (auto ip = parse_ipv6(text)) return unmapped(*ip);
    return std::nullopt;
}

// The network an address belongs to, where one holder has every address: its /24 for IPv4, its
// /64 for IPv6 (a mapped address as its IPv4 one); the host bits zero.
inline IpAddress network_of(const IpAddress& ip) {
    IpAddress network = unmapped(ip);
    const std::size_t prefix_bytes = network.family == IpFamily::V4 ? 3 : 8;
    std::fill(network.bytes.begin() + static_cast<std::ptrdiff_t>(prefix_bytes),
              network.bytes.end(), std::uint8_t{0});
    return network;
}

// IPv4 in dotted decimal; IPv6 in its canonical compressed form ("::ffff:a.b.c.d" when mapped).
inline std::string to_text(const IpAddress& ip) {
    std::string text;
    if (ip.family == IpFamily::V4) {
        ip_detail::append_dotted_quad(text, ip.bytes.data());
        return text;
    }
    // RFC 5952 written out here: glibc's inet_ntop prints any ::/96 address with a dotted tail
    // ("::0.1.0.2" for ::1:2), which that form reserves for IPv4-mapped addresses.
    std::array<unsigned, 8> groups{};
    for (std::size_t i = 0; i < 8; ++i) {
        groups[i] = static_cast<unsigned>(ip.bytes[2 * i] << 8 | ip.bytes[2 * i + 1]);
    }
    const bool mapped = groups[0] == 0 && groups[1] == 0 && groups[2] == 0 && groups[3] == 0 &&
                        groups[4] == 0 && groups[5] == 0xffff;
    const std::size_t count = mapped ? 6 : 8;
    // The first longest run of at least two zero groups becomes "::".
    std::size_t best_start = count;
    std::size_t best_length = 1;
    for (std::size_t i = 0; i < count;) {
        std::size_t end = i;
        while (end < count && groups[end] == 0)
            ++end;
        if (end - i > best_length) {
            best_start = i;
            best_length = end - i;
        }
        i = end == i ? i + 1 : end;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (i == best_start) {
            text += "::";
            i += best_length - 1;
            continue;
        }
        if (!text.empty() && !text.ends_with(':')) text += ':';
        ip_detail::append_hex(text, groups[i]);
    }
    if (mapped) {
        if (!text.ends_with(':')) text += ':';
        ip_detail::append_dotted_quad(text, ip.bytes.data() + 12);
    }
    return text;
}

struct IpAddressHash {
    std::size_t operator()(const IpAddress& ip) const {
        // Eight bytes at a time: every player lookup and every bounded console line hashes one.
        std::uint64_t first = 0;
        std::uint64_t second = 0;
        std::memcpy(&first, ip.bytes.data(), sizeof first);
        std::memcpy(&second, ip.bytes.data() + sizeof first, sizeof second);
        return ip_detail::mix(ip_detail::mix(static_cast<std::size_t>(ip.family), first), second);
    }
};

}  // namespace dartem::records
