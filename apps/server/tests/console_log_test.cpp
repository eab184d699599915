/*
 * Runs escape_client_text over one table of input and expected pairs: control characters become
 * visible escapes, while printable text, other UTF-8 sequences and backslashes already present
 * stay as they are.
 */
#include "main/console_log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dartem::server {
namespace {

TEST(EscapeClientText, ControlCharactersAreEscapedEverythingElseKept) {
    // Bytes c2 80 to c2 9f are the UTF-8 form of control characters U+0080 to U+009F, so they are
    // escaped by code point; c2 a0 lies just past them and stays.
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

}  // namespace
}  // namespace dartem::server
