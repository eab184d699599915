// UTF-8 text helpers: validity, lossy decoding, and trimming and splitting at Unicode white space
// (the White_Space property, not only ASCII blanks).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dartem::server {

bool is_white_space(char32_t code_point);

// Well-formed UTF-8 as RFC 3629 defines it: no overlong forms, surrogates or values past U+10FFFF.
bool is_valid_utf8(std::string_view text);

// Each ill-formed sequence (its maximal invalid prefix) becomes U+FFFD.
std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes);

// Bytes that are not valid UTF-8 count as ordinary characters, never as white space.
std::string_view trim_white_space(std::string_view text);
std::vector<std::string_view> split_white_space(std::string_view text);

}  // namespace dartem::server
