// UTF-8 rules shared by the encoder's cut and the decoder's check, and by anyone who must check a
// text the same way the wire does.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace dartem::net {

// Well-formed per RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::span<const unsigned char> bytes);
inline bool is_valid_utf8(std::string_view text) {
    return is_valid_utf8(std::span<const unsigned char>(
        reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

// The largest character boundary of `text` not above `limit` (the whole length when it fits).
std::size_t utf8_cut(std::string_view text, std::size_t limit);

}  // namespace dartem::net
