#include "base/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "dartem/net/utf8.hpp"

namespace dartem::base {
namespace {

std::vector<std::uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(IsWhiteSpace, FollowsTheUnicodeWhiteSpaceProperty) {
    const std::vector<char32_t> blank = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,
                                         0x85,   0xA0,   0x1680, 0x2000, 0x2005, 0x200A,
                                         0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    const std::vector<char32_t> not_blank = {0x00,   0x08,   0x0E,   0x1F,   0x21,   0x84,
                                             0x86,   0x9F,   0x180E, 0x200B, 0x200C, 0x2060,
                                             0xFEFF, 0x1FFF, 0x3001, 'a'};
    for (char32_t c : blank)
        EXPECT_TRUE(is_white_space(c)) << std::hex << unsigned(c);
    for (char32_t c : not_blank)
        EXPECT_FALSE(is_white_space(c)) << std::hex << unsigned(c);
}

TEST(IsValidUtf8, AcceptsWellFormedTextOnly) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", true},
        {"plain ASCII", true},
        {"\xc2\xa0 \xe2\x80\xa8 \xf0\x9f\x98\x80", true},
        {"\xf4\x8f\xbf\xbf", true},  // U+10FFFF
        {"\xed\x9f\xbf", true},      // U+D7FF
        {"\xff", false},
        {"\x80", false},      // lone continuation
        {"\xc0\xaf", false},  // overlong /
        {"\xc1\xbf", false},
        {"\xe0\x9f\xbf", false},      // overlong three bytes
        {"\xf0\x8f\xbf\xbf", false},  // overlong four bytes
        {"\xed\xa0\x80", false},      // surrogate
        {"\xf4\x90\x80\x80", false},  // past U+10FFFF
        {"\xf5\x80\x80\x80", false},
        {"\xe2\x80", false},  // cut short
        {"ok\xc3", false},
        {std::string("nul\0inside", 10), true},
    };
    for (const auto& [text, valid] : cases) {
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_EQ(net::is_valid_utf8(text), valid);
    }
}

TEST(DecodeUtf8Lossy, ReplacesEachMaximalInvalidPrefix) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"fine \xc3\xa9", "fine \xc3\xa9"},
        {"a\xffz", "a\xef\xbf\xbdz"},
        {"\xe2\x80z", "\xef\xbf\xbdz"},  // one replacement for the cut sequence
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // a surrogate: three
        {"\xf0\x9f\x98", "\xef\xbf\xbd"},
        {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(testing::PrintToString(input));
        EXPECT_EQ(decode_utf8_lossy(bytes(input)), expected);
    }
}

TEST(TrimWhiteSpace, RemovesUnicodeBlanksAtBothEndsOnly) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"   ", ""},
        {"\u3000\u00a0x y\u2029\t", "x y"},
        {"x", "x"},
        {"\xff ", "\xff"},        // an invalid byte is content, not blank
        {" \u200bx", "\u200bx"},  // zero width space is not white space
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(testing::PrintToString(input));
        EXPECT_EQ(trim_white_space(input), expected);
    }
}

TEST(SplitWhiteSpace, SplitsAtRunsOfUnicodeBlanks) {
    using Words = std::vector<std::string_view>;
    const std::vector<std::pair<std::string, Words>> cases = {
        {"", {}},
        {" \t ", {}},
        {"tp 3", {"tp", "3"}},
        {"  w\u3000\u3000rain  extra ", {"w", "rain", "extra"}},
        {"a\u0085b\u00a0c", {"a", "b", "c"}},
        {"\xff\xfe x", {"\xff\xfe", "x"}},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(testing::PrintToString(input));
        EXPECT_EQ(split_white_space(input), expected);
    }
}

TEST(EscapeClientText, ControlCharactersAreEscapedEverythingElseKept) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain name", "plain name"},
        {"line\nbreak", "line\\nbreak"},
        {"cr\rtab\t", "cr\\rtab\\t"},
        {std::string("nul\0!", 5), "nul\\u{0}!"},
        {"\x1b[31mred", "\\u{1b}[31mred"},
        {"\x01\x1f\x7f", "\\u{1}\\u{1f}\\u{7f}"},
        {"next line \xc2\x85, csi \xc2\x9b, nbsp \xc2\xa0",
         "next line \\u{85}, csi \\u{9b}, nbsp \xc2\xa0"},
        {"\xc2\x80\xc2\x9f", "\\u{80}\\u{9f}"},
        {"back\\slash \\n stays", "back\\slash \\n stays"},
        {"\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80", "\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80"},
        {"", ""},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(testing::PrintToString(input));
        EXPECT_EQ(escape_client_text(input), expected);
    }
}

// Each mark that reorders or splits a line as a terminal shows it, between ordinary letters; the
// neighbours of the ranges and other characters of the same leading bytes stay as they are.
TEST(EscapeClientText, WritesBidirectionalAndSeparatorMarksAsEscapes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a\xd8\x9c"
         "b",
         "a\\u{61c}b"},  // U+061C arabic letter mark
        {"a\xe2\x80\x8e"
         "b",
         "a\\u{200e}b"},  // left-to-right mark
        {"a\xe2\x80\x8f"
         "b",
         "a\\u{200f}b"},  // right-to-left mark
        {"a\xe2\x80\xaa"
         "b",
         "a\\u{202a}b"},  // left-to-right embedding
        {"a\xe2\x80\xae"
         "b",
         "a\\u{202e}b"},  // right-to-left override
        {"a\xe2\x81\xa6"
         "b",
         "a\\u{2066}b"},  // left-to-right isolate
        {"a\xe2\x81\xa9"
         "b",
         "a\\u{2069}b"},  // pop directional isolate
        {"a\xe2\x80\xa8"
         "b",
         "a\\u{2028}b"},  // line separator
        {"a\xe2\x80\xa9"
         "b",
         "a\\u{2029}b"},  // paragraph separator
        {"\xe2\x80\xae\xe2\x80\xae", "\\u{202e}\\u{202e}"},
        {"a\xe2\x80\x8d"
         "b",
         "a\xe2\x80\x8d"
         "b"},  // U+200D zero width joiner stays
        {"a\xe2\x80\xaf"
         "b",
         "a\xe2\x80\xaf"
         "b"},  // U+202F, just past the overrides
        {"a\xe2\x81\xa5"
         "b",
         "a\xe2\x81\xa5"
         "b"},  // U+2065, just before the isolates
        {"a\xe2\x81\xaa"
         "b",
         "a\xe2\x81\xaa"
         "b"},  // U+206A, just after them
        {"a\xd8\x9b"
         "b",
         "a\xd8\x9b"
         "b"},                     // U+061B arabic semicolon
        {"\xe2\x80", "\xe2\x80"},  // a cut sequence stays raw
        {"nick\xe2\x80\xae"
         "gnp.exe",
         "nick\\u{202e}gnp.exe"},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(testing::PrintToString(input));
        EXPECT_EQ(escape_client_text(input), expected);
    }
}

// Characters a terminal draws as nothing (or as a blank that is no white space), so a name could
// pass for another or hide text: each is written as its escape, its neighbours stay.
TEST(EscapeClientText, WritesInvisibleCharactersAsEscapes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a\xe2\x80\x8b"
         "b",
         "a\\u{200b}b"},  // zero width space
        {"a\xef\xbb\xbf"
         "b",
         "a\\u{feff}b"},  // zero width no-break space (BOM)
        {"a\xe2\x81\xa0"
         "b",
         "a\\u{2060}b"},  // word joiner
        {"a\xe2\x81\xa4"
         "b",
         "a\\u{2064}b"},  // invisible plus
        {"a\xc2\xad"
         "b",
         "a\\u{ad}b"},  // soft hyphen
        {"a\xef\xbf\xb9"
         "b",
         "a\\u{fff9}b"},  // interlinear annotation anchor
        {"a\xef\xbf\xbb"
         "b",
         "a\\u{fffb}b"},  // interlinear annotation terminator
        {"a\xf3\xa0\x81\x81"
         "b",
         "a\\u{e0041}b"},  // tag latin capital letter a
        {"a\xe1\xa0\x8e"
         "b",
         "a\\u{180e}b"},  // mongolian vowel separator
        {"a\xe3\x85\xa4"
         "b",
         "a\\u{3164}b"},  // hangul filler
        {"a\xef\xbe\xa0"
         "b",
         "a\\u{ffa0}b"},  // halfwidth hangul filler
        {"\xe2\x80\x8b\xe2\x80\x8b", "\\u{200b}\\u{200b}"},
        {"a\xe2\x80\x8c"
         "b",
         "a\xe2\x80\x8c"
         "b"},  // U+200C zero width non-joiner stays
        {"a\xef\xbf\xbc"
         "b",
         "a\xef\xbf\xbc"
         "b"},  // U+FFFC object replacement stays
        {"a\xe3\x85\xa3"
         "b",
         "a\xe3\x85\xa3"
         "b"},  // U+3163, a hangul letter
        {"a\xf3\xa0\x84\x80"
         "b",
         "a\xf3\xa0\x84\x80"
         "b"},  // U+E0100, a variation selector
        {"a\xc2\xac"
         "b",
         "a\xc2\xac"
         "b"},                     // U+00AC not sign
        {"\xef\xbb", "\xef\xbb"},  // a cut sequence stays raw
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(testing::PrintToString(input));
        EXPECT_EQ(escape_client_text(input), expected);
    }
}

// Inside quotes the quote and the backslash are escaped as well, so a name can neither close its
// quotes nor pass for an escape; unquoted fields keep them, everything else is escaped alike.
TEST(EscapeQuotedClientText, EscapesTheQuoteAndTheBackslashToo) {
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        // input, quoted, unquoted
        {"it's", "it\\'s", "it's"},
        {"x' from 10.9.8.7:1234 '", "x\\' from 10.9.8.7:1234 \\'", "x' from 10.9.8.7:1234 '"},
        {"back\\slash", "back\\\\slash", "back\\slash"},
        {"\\u{1b}", "\\\\u{1b}", "\\u{1b}"},
        {"\\'", "\\\\\\'", "\\'"},
        {"a\nb'\xe2\x80\x8b", "a\\nb\\'\\u{200b}", "a\\nb'\\u{200b}"},
        {"\"double\"", "\"double\"", "\"double\""},
        {"", "", ""},
    };
    for (const auto& [input, quoted, unquoted] : cases) {
        SCOPED_TRACE(testing::PrintToString(input));
        EXPECT_EQ(escape_quoted_client_text(input), quoted);
        EXPECT_EQ(escape_client_text(input), unquoted);
    }
}

TEST(EqualIgnoringAsciiCase, MapsOnlyAsciiLetters) {
    EXPECT_TRUE(equal_ignoring_ascii_case("AbC-1", "aBc-1"));
    EXPECT_FALSE(equal_ignoring_ascii_case("[", "{"));  // 0x5B and 0x7B differ by the case bit
    EXPECT_FALSE(equal_ignoring_ascii_case("@", "`"));
    EXPECT_FALSE(equal_ignoring_ascii_case("\xc3\x89", "\xc3\xa9"));
    EXPECT_FALSE(equal_ignoring_ascii_case("ab", "abc"));
}

}  // namespace
}  // namespace dartem::base
