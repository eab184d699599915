// Text helpers shared by every layer: lossy UTF-8 decoding, trimming and splitting at Unicode white
// space (the White_Space property, not only ASCII blanks), making client texts safe for a console
// line, and ASCII case folding. UTF-8 validity is the wire library's check, dartem/net/utf8.hpp.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dartem::base {

bool is_white_space(char32_t code_point);

// Each ill-formed sequence (its maximal invalid prefix) becomes U+FFFD.
std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes);

// Bytes that are not valid UTF-8 count as ordinary characters, never as white space.
std::string_view trim_white_space(std::string_view text);
std::vector<std::string_view> split_white_space(std::string_view text);

// Nicknames and chat texts come from the network: every control character (U+0000 to U+001F,
// U+007F to U+009F) is written as \n, \r, \t or \u{XX}, and so is every character that reorders or
// splits a line (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069, U+2028, U+2029) or
// that a terminal shows as nothing (U+00AD, U+115F, U+1160, U+180E, U+200B, U+2060 to U+2064,
// U+3164, U+FEFF, U+FFA0, U+FFF9 to U+FFFB, U+E0000 to U+E007F), as \u{X...}, so a client can
// neither forge or reverse a log line, nor hide text in it, nor send terminal escape sequences.
// Everything else, backslash included, stays as it is.
std::string escape_client_text(std::string_view text);
// For a field between single quotes: the same, and ' and \ become \' and \\, so the text cannot
// end its quotes early nor pass for an escape.
std::string escape_quoted_client_text(std::string_view text);

// Equal lengths and equal bytes once ASCII letters are folded to lower case.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace dartem::base
