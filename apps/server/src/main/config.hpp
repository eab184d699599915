// Reading the settings that the environment and the command line give, for the game service and
// the web panel alike.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace dartem::server {

inline constexpr std::string_view DEFAULT_BIND_HOST = "127.0.0.1";

// The first of the variables that is set, valid UTF-8 and not blank, trimmed of white space.
// A non-blank value ends the search even when the caller later finds it unusable.
std::optional<std::string> first_env_value(std::initializer_list<std::string_view> names);

// An optional single "+", then one or more ASCII digits, at most 65535; nothing else.
std::optional<std::uint16_t> parse_port(std::string_view text);

// A host text with a colon is already a whole address; otherwise host (or the default) + port.
std::string compose_bind_address(const std::optional<std::string>& host, std::uint16_t port);

}  // namespace dartem::server
