// SHA-256 (FIPS 180-4), for the hashes of the panel's account tokens. Small and written here, so
// the server links no cryptography library for one digest of a few dozen bytes per request.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace dartem::base {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::string_view bytes);

// The digest in 64 lowercase hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace dartem::base
