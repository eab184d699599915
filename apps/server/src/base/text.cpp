#include "base/text.hpp"

#include <optional>

#include <fmt/format.h>

namespace dartem::base {

namespace {

struct Decoded {
    char32_t code_point;
    std::size_t length;
};

// The code point starting at `position`, or nothing when the bytes there are ill-formed; on
// failure `invalid_length` is the length of the maximal prefix that could have started a
// well-formed sequence (at least 1).
std::optional<Decoded> decode_at(std::string_view text, std::size_t position,
                                 std::size_t& invalid_length) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(position);
    invalid_length = 1;
    if (lead < 0x80) return Decoded{lead, 1};

    std::size_t length = 0;
    char32_t value = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
    } else {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (position + i >= text.size()) return std::nullopt;
        const unsigned char next = byte(position + i);
        const unsigned char min = i == 1 ? low : 0x80;
        const unsigned char max = i == 1 ? high : 0xBF;
        if (next < min || next > max) return std::nullopt;
        value = (value << 6) | (next & 0x3F);
        invalid_length = i + 1;
    }
    return Decoded{value, length};
}

// Characters that reorder or split a line as a terminal shows it: the bidirectional marks,
// embeddings, overrides and isolates, and the line and paragraph separators.
bool is_formatting_mark(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069) || c == 0x2028 || c == 0x2029;
}

// Characters a terminal draws as nothing, or as a blank that is no white space, so a name could
// pass for another or hide part of itself: the soft hyphen, the Mongolian vowel separator, the
// zero width space, the word joiner and the invisible operators, the byte order mark, the
// interlinear annotation marks, the Hangul fillers and the tags.
bool is_invisible(char32_t c) {
    return c == 0x00AD || c == 0x115F || c == 0x1160 || c == 0x180E || c == 0x200B ||
           (c >= 0x2060 && c <= 0x2064) || c == 0x3164 || c == 0xFEFF || c == 0xFFA0 ||
           (c >= 0xFFF9 && c <= 0xFFFB) || (c >= 0xE0000 && c <= 0xE007F);
}

// The C1 controls, U+0080 to U+009F.
bool is_c1_control(char32_t c) {
    return c >= 0x80 && c <= 0x9F;
}

std::string escape(std::string_view text, bool quoted) {
    std::string escaped;
    escaped.reserve(text.size());
    std::size_t invalid_length = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x80) {
            const auto decoded = decode_at(text, i, invalid_length);
            if (!decoded) {
                escaped.push_back(text[i++]);  // ill-formed bytes stay raw, one at a time
                continue;
            }
            const char32_t c = decoded->code_point;
            if (is_c1_control(c) || is_formatting_mark(c) || is_invisible(c)) {
                escaped += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
            } else {
                escaped.append(text.substr(i, decoded->length));
            }
            i += decoded->length;
            continue;
        }
        if (byte == '\n') {
            escaped += "\\n";
        } else if (byte == '\r') {
            escaped += "\\r";
        } else if (byte == '\t') {
            escaped += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            escaped += fmt::format("\\u{{{:x}}}", byte);
        } else if (quoted && (byte == '\'' || byte == '\\')) {
            escaped.push_back('\\');
            escaped.push_back(text[i]);
        } else {
            escaped.push_back(text[i]);
        }
        ++i;
    }
    return escaped;
}

}  // namespace

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::string result;
    result.reserve(text.size());
    std::size_t position = 0;
    std::size_t invalid_length = 0;
    while (position < text.size()) {
        if (const auto decoded = decode_at(text, position, invalid_length)) {
            result.append(text.substr(position, decoded->length));
            position += decoded->length;
        } else {
            result.append("\xEF\xBF\xBD");
            position += invalid_length;
        }
    }
    return result;
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t position = 0;
    std::size_t invalid_length = 0;
    bool seen_content = false;
    while (position < text.size()) {
        const auto decoded = decode_at(text, position, invalid_length);
        const std::size_t length = decoded ? decoded->length : invalid_length;
        if (!decoded || !is_white_space(decoded->code_point)) {
            if (!seen_content) begin = position;
            seen_content = true;
            end = position + length;
        }
        position += length;
    }
    return seen_content ? text.substr(begin, end - begin) : std::string_view{};
}

std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t word_start = 0;
    bool in_word = false;
    std::size_t position = 0;
    std::size_t invalid_length = 0;
    while (position < text.size()) {
        const auto decoded = decode_at(text, position, invalid_length);
        const std::size_t length = decoded ? decoded->length : invalid_length;
        const bool blank = decoded && is_white_space(decoded->code_point);
        if (blank && in_word) {
            words.push_back(text.substr(word_start, position - word_start));
            in_word = false;
        } else if (!blank && !in_word) {
            word_start = position;
            in_word = true;
        }
        position += length;
    }
    if (in_word) words.push_back(text.substr(word_start));
    return words;
}

std::string escape_client_text(std::string_view text) {
    return escape(text, false);
}

std::string escape_quoted_client_text(std::string_view text) {
    return escape(text, true);
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace dartem::base
