#include "base/parse.hpp"

#include <limits>

#include <fmt/format.h>

#include "base/text.hpp"

namespace dartem::base {

namespace {

// Hexadecimal or decimal digits, nothing else; nothing on overflow.
std::optional<std::uint64_t> parse_digits(std::string_view digits, unsigned base) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / base) return std::nullopt;
        value = value * base + digit;
    }
    return value;
}

}  // namespace

std::optional<std::uint16_t> parse_port(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

std::optional<std::uint64_t> parse_hash(std::string_view text) {
    text = trim_white_space(text);
    unsigned base = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    return parse_digits(text, base);
}

namespace {

// A host alone, though it has colons: an IPv6 address in brackets ("[::]"), or a bare one whose
// last colon belongs to a "::" ("::", "2001:db8::1") or is followed by more than digits
// ("::ffff:127.0.0.1"). A bare text whose last colon could end a host and has only digits after
// it ("fe80::1:8080") has always been read as host and port, and still is.
bool is_ipv6_host_alone(std::string_view host) {
    if (host.starts_with('[')) return host.ends_with(']');
    const std::size_t last = host.rfind(':');
    if (last == std::string_view::npos || host.find(':') == last) return false;
    const std::string_view after = host.substr(last + 1);
    return host[last - 1] == ':' || after.empty() ||
           after.find_first_not_of("0123456789") != std::string_view::npos;
}

}  // namespace

std::string compose_bind_address(const std::optional<std::string>& host, std::uint16_t port) {
    if (!host || host->empty()) return fmt::format("{}:{}", DEFAULT_BIND_HOST, port);
    if (is_ipv6_host_alone(*host)) {
        return host->starts_with('[') ? fmt::format("{}:{}", *host, port)
                                      : fmt::format("[{}]:{}", *host, port);
    }
    if (host->find(':') != std::string::npos) return *host;
    return fmt::format("{}:{}", *host, port);
}

}  // namespace dartem::base
