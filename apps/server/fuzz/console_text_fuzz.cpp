// Client texts through the console escaping, as bytes of any kind. The unquoted escape writes
// nothing it would escape again; the quoted one neither, and it can be read back: with its escapes
// (\\, \', \n, \r, \t, \u{hex}) undone it gives the input, so no quote is left unescaped and no two
// names give the same field. Both keep valid UTF-8 valid, and they differ only by the quote and the
// backslash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/text.hpp"
#include "dartem/net/utf8.hpp"

namespace {

[[noreturn]] void fail(const char* what, std::string_view text) {
    std::fprintf(stderr, "console escaping broken: %s: %.*s\n", what, static_cast<int>(text.size()),
                 text.data());
    std::abort();
}

void require(bool holds, const char* what, std::string_view text) {
    if (!holds) fail(what, text);
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Undoes the quoted escape; nothing for a raw quote, a lone backslash or an unknown escape.
std::optional<std::string> read_quoted(std::string_view escaped) {
    std::string text;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        const char c = escaped[i];
        if (c == '\'') return std::nullopt;
        if (c != '\\') {
            text.push_back(c);
            continue;
        }
        if (++i == escaped.size()) return std::nullopt;
        switch (escaped[i]) {
            case '\\':
            case '\'':
                text.push_back(escaped[i]);
                break;
            case 'n':
                text.push_back('\n');
                break;
            case 'r':
                text.push_back('\r');
                break;
            case 't':
                text.push_back('\t');
                break;
            case 'u': {
                if (i + 1 >= escaped.size() || escaped[i + 1] != '{') return std::nullopt;
                const std::size_t close = escaped.find('}', i + 2);
                if (close == std::string_view::npos || close == i + 2 || close > i + 8) {
                    return std::nullopt;
                }
                char32_t value = 0;
                for (std::size_t j = i + 2; j < close; ++j) {
                    const char h = escaped[j];
                    const int digit = h >= '0' && h <= '9'   ? h - '0'
                                      : h >= 'a' && h <= 'f' ? h - 'a' + 10
                                                             : -1;
                    if (digit < 0) return std::nullopt;
                    value = value * 16 + static_cast<char32_t>(digit);
                }
                if (value > 0x10FFFF) return std::nullopt;
                append_utf8(text, value);
                i = close;
                break;
            }
            default:
                return std::nullopt;
        }
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string plain = dartem::base::escape_client_text(input);
    const std::string quoted = dartem::base::escape_quoted_client_text(input);

    for (const std::string* escaped : {&plain, &quoted}) {
        for (const char c : *escaped) {
            const auto byte = static_cast<unsigned char>(c);
            require(byte >= 0x20 && byte != 0x7F, "a control byte left raw", *escaped);
        }
        require(dartem::base::escape_client_text(*escaped) == *escaped,
                "something left that the escape would change", *escaped);
        if (dartem::net::is_valid_utf8(input)) {
            require(dartem::net::is_valid_utf8(*escaped), "valid UTF-8 made invalid", *escaped);
        }
    }
    const auto read_back = read_quoted(quoted);
    require(read_back.has_value(), "the quoted text does not read back", quoted);
    require(*read_back == input, "the quoted text reads back as another", quoted);

    // Without a quote or a backslash the two escapes agree.
    if (input.find_first_of("'\\") == std::string_view::npos) {
        require(plain == quoted, "the escapes differ without a quote or backslash", quoted);
    }
    return 0;
}
