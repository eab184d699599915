// Byte vectors written and shown as hexadecimal text, so tests compare whole datagrams.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dartem::net::test {

// Pairs of hex digits separated by any white space; nothing for anything else.
std::optional<std::vector<std::uint8_t>> parse_hex(std::string_view text);

// Like parse_hex for text written in a test, which is known to be well-formed.
std::vector<std::uint8_t> hex(std::string_view text);

// Lower-case pairs separated by single spaces.
std::string to_hex(std::span<const std::uint8_t> bytes);

}  // namespace dartem::net::test
