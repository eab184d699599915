/*
 * Turns hexadecimal text into bytes and back for the tests. parse_hex does the reading and reports
 * bad text as an empty optional, hex turns that into an exception, and to_hex writes the one form
 * in which two datagrams can be compared as strings.
 */
#include "hex.hpp"

#include <stdexcept>

namespace dartem::net::test {

namespace {

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

std::optional<std::vector<std::uint8_t>> parse_hex(std::string_view text) {
    std::vector<std::uint8_t> bytes;
    std::size_t i = 0;
    while (i < text.size()) {
        if (is_space(text[i])) {
            ++i;
            continue;
        }
        // A single digit at the end has no partner.
        if (i + 1 >= text.size()) return std::nullopt;
        const int high = digit_value(text[i]);
        const int low = digit_value(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // A pair must be followed by white space or the end, so "01 02" is read but "0102" is
        // refused.
        if (i + 2 < text.size() && !is_space(text[i + 2])) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
        i += 2;
    }
    return bytes;
}

std::vector<std::uint8_t> hex(std::string_view text) {
    auto bytes = parse_hex(text);
    if (!bytes) throw std::invalid_argument("malformed hex in a test: " + std::string(text));
    return *bytes;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : bytes) {
        if (!text.empty()) text += ' ';
        text += DIGITS[byte >> 4];
        text += DIGITS[byte & 0x0F];
    }
    return text;
}

}  // namespace dartem::net::test
