/*
 * Validates UTF-8 and finds where a text can be shortened without splitting a character. Both work
 * on bytes and never build code points.
 */
#include "dartem/net/utf8.hpp"

namespace dartem::net {

namespace {

bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

}  // namespace

bool is_valid_utf8(std::span<const unsigned char> bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char lead = bytes[i];
        std::size_t extra = 0;
        // The allowed range of the second byte narrows for E0, ED, F0 and F4: that is what
        // excludes overlong forms, the surrogates and code points above U+10FFFF.
        unsigned char second_min = 0x80;
        unsigned char second_max = 0xBF;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            if (lead == 0xE0) second_min = 0xA0;
            if (lead == 0xED) second_max = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            if (lead == 0xF0) second_min = 0x90;
            if (lead == 0xF4) second_max = 0x8F;
        } else {
            return false;
        }
        // Checked before any later byte is read: a lone C3 at the end has 0 bytes left and needs
        // 1.
        if (bytes.size() - i - 1 < extra) return false;
        const unsigned char second = bytes[i + 1];
        if (second < second_min || second > second_max) return false;
        for (std::size_t k = 2; k <= extra; ++k) {
            if (!is_continuation(bytes[i + k])) return false;
        }
        i += extra + 1;
    }
    return true;
}

// text[cut] is the first byte dropped, so it must not be a continuation byte. For 61 C3 A9 with
// limit 2, A9 is one, so the cut moves back to 1 and keeps only 61.
std::size_t utf8_cut(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text.size();
    std::size_t cut = limit;
    while (cut > 0 && is_continuation(static_cast<unsigned char>(text[cut])))
        --cut;
    return cut;
}

}  // namespace dartem::net
