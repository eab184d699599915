// Reading numbers and addresses from text: ports, hashes, and the host:port a listener binds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dartem::base {

inline constexpr std::string_view DEFAULT_BIND_HOST = "127.0.0.1";

// An optional single "+", then one or more ASCII digits, at most 65535; nothing else.
std::optional<std::uint16_t> parse_port(std::string_view text);

// Decimal, or hexadecimal after "0x"/"0X"; an optional "+" before the digits; blanks around it
// are ignored; the value must fit 64 bits.
std::optional<std::uint64_t> parse_hash(std::string_view text);

// A host text with a port is already a whole address; otherwise host (or the default) + port. An
// IPv6 host alone gets its brackets: "[::]" and "::" both give "[::]:port".
std::string compose_bind_address(const std::optional<std::string>& host, std::uint16_t port);

}  // namespace dartem::base
