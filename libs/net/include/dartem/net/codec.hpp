// Turning a `Message` into one datagram and a received datagram back into a `Message`.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "dartem/net/message.hpp"

namespace dartem::net {

// Clears `out` (its capacity stays) and appends the datagram. Over-long strings are cut at a
// UTF-8 character boundary and over-long lists at their limit; it cannot fail.
void encode_message(const Message& message, std::vector<std::uint8_t>& out);

// The same into a fresh buffer, owned by the caller.
std::vector<std::uint8_t> encode_message(const Message& message);

// Nothing for every malformed datagram; the reason is not reported. Bytes after the last field
// are ignored.
std::optional<Message> decode_message(std::span<const std::uint8_t> datagram);

}  // namespace dartem::net
