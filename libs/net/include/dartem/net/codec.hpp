// Turning a `Message` into one datagram and a received datagram back into a `Message`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "dartem/net/message.hpp"

namespace dartem::net {

// Clears `out` (its capacity stays) and appends the datagram. Over-long strings are cut at a
// UTF-8 character boundary and over-long lists at their limit; it cannot fail.
void encode_message(const Message& message, std::vector<std::uint8_t>& out);

// The same into a fresh buffer, owned by the caller.
std::vector<std::uint8_t> encode_message(const Message& message);

// Why a datagram was refused, named after the check that refused it. The magic and the version
// are checked as soon as their bytes are there, so a client of another version is recognised
// from its first five bytes. Bytes after the last field are never a reason: they are ignored.
enum class RejectReason : std::uint8_t {
    TooShort,      // the bytes end before the header or a field is complete
    BadMagic,      // not this game's protocol at all
    OtherVersion,  // this protocol, another version
    UnknownKind,   // a type code no message has
    BadField,      // a string over its limit or not UTF-8, a float not finite or out of bounds,
                   // a list count over its limit
};

inline constexpr std::size_t REJECT_REASON_COUNT = 5;

struct DecodeRejection {
    RejectReason reason = RejectReason::TooShort;
    std::uint8_t version = 0;  // the received version byte; meaningful for OtherVersion only
    friend bool operator==(const DecodeRejection&, const DecodeRejection&) = default;
};

using DecodeResult = std::variant<Message, DecodeRejection>;

// The one decoder: the message, or why it was refused.
DecodeResult decode_datagram(std::span<const std::uint8_t> datagram);

// The message, or nothing for every malformed datagram, for callers that need no reason.
std::optional<Message> decode_message(std::span<const std::uint8_t> datagram);

// snake_case, usable as a metric label value: "too_short", "bad_magic", "other_version",
// "unknown_kind", "bad_field".
std::string_view to_text(RejectReason reason);

}  // namespace dartem::net
