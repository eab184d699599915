/*
 * Turns setting texts into usable values through three functions that share no state: one picks a
 * text from the environment, one reads a port and one joins host and port, and the first two
 * return an empty optional when nothing fits, so the caller chooses the fallback.
 */
#include "main/config.hpp"

#include <fmt/format.h>

#include "main/text.hpp"
#include "sys/env.hpp"

namespace dartem::server {

std::optional<std::string> first_env_value(std::initializer_list<std::string_view> names) {
    for (std::string_view name : names) {
        const auto value = sys::read_env(std::string(name));
        if (!value || !is_valid_utf8(*value)) continue;
        const std::string_view trimmed = trim_white_space(*value);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return std::nullopt;
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Testing after each digit keeps the sum from wrapping: value is at most 65535 before a
        // digit, so at most 655359 after it.
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

std::string compose_bind_address(const std::optional<std::string>& host, std::uint16_t port) {
    if (host && !host->empty() && host->find(':') != std::string::npos) return *host;
    return fmt::format("{}:{}",
                       host && !host->empty() ? std::string_view(*host) : DEFAULT_BIND_HOST, port);
}

}  // namespace dartem::server
