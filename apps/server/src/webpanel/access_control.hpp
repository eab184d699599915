// Who may use the web panel: the bearer token and the allow-list of client addresses.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/socket_address.hpp"

namespace dartem::webpanel {

enum class TokenSource { Configured, None, Generated, Unavailable };

struct WebToken {
    std::optional<std::string> value;  // never empty when present
    TokenSource source = TokenSource::None;
};

// The configured token (DARTEM_WEB_TOKEN, trimmed); else none on a loopback bind; else a generated
// one. Unavailable (and no value) when a token is needed but the system has no secure random
// source.
WebToken load_web_token(std::string_view bind_address,
                        const std::optional<std::string>& configured);

// A text test of the address as written: no parsing, no name resolution.
bool is_loopback_bind(std::string_view bind_address);

// 128 secure random bits in lowercase hexadecimal, at least 24 digits.
std::optional<std::string> generate_web_token();

// The addresses of the comma-separated list (DARTEM_WEB_ALLOW_IP, raw) in order; pieces that are
// not an address are dropped.
std::vector<sys::IpAddress> load_web_allow_list(const std::optional<std::string>& text);

// "[10.0.0.5, ::1]"
std::string allow_list_text(const std::vector<sys::IpAddress>& allow_list);

bool is_peer_allowed(const std::vector<sys::IpAddress>& allow_list,
                     const std::optional<sys::IpAddress>& peer);

// Equality without an early exit: the time depends only on the shorter length.
bool token_matches(std::string_view presented, std::string_view token);

}  // namespace dartem::webpanel
