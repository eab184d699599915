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

// The formatting mark that starts at `position`, if one does.
std::optional<Decoded> formatting_mark_at(std::string_view text, std::size_t position) {
    const auto lead = static_cast<unsigned char>(text[position]);
    if (lead != 0xD8 && lead != 0xE2) return std::nullopt;  // the marks are U+061C and U+20xx
    std::size_t invalid_length = 0;
    const auto decoded = decode_at(text, position, invalid_length);
    if (!decoded || !is_formatting_mark(decoded->code_point)) return std::nullopt;
    return decoded;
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
    std::string escaped;
    escaped.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\n') {
            escaped += "\\n";
        } else if (byte == '\r') {
            escaped += "\\r";
        } else if (byte == '\t') {
            escaped += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            escaped += fmt::format("\\u{{{:x}}}", byte);
        } else if (byte == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // U+0080 to U+009F, the C1 controls, are encoded as C2 80 to C2 9F.
            escaped += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
            ++i;
        } else if (const auto mark = formatting_mark_at(text, i)) {
            escaped += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(mark->code_point));
            i += mark->length - 1;
        } else {
            escaped.push_back(text[i]);
        }
    }
    return escaped;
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
