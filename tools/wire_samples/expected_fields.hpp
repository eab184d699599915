// What a dissector should show for a datagram: its fields in wire order, each under the path of
// the subtrees that hold it (for example "dartem.records_tree/dartem.record/dartem.key").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dartem/net/message.hpp"

namespace dartem::tools {

struct ExpectedField {
    enum class Kind { Unsigned, Signed, Hex, Float, Text, Flag, Bytes };
    std::string path;
    Kind kind = Kind::Unsigned;
    std::uint64_t unsigned_value = 0;  // Unsigned, Hex, Flag
    std::int64_t signed_value = 0;     // Signed
    float float_value = 0;             // Float
    std::string text;                  // Text; Bytes as lower-case hex digits
};

// The header of a well-formed datagram of this kind.
std::vector<ExpectedField> expected_header(std::uint8_t version, std::uint8_t type_code);

// Header and every field of the message, as decode_message gave it back.
std::vector<ExpectedField> expected_fields(const dartem::net::Message& message);

}  // namespace dartem::tools
