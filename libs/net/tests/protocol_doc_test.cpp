// The worked examples of docs/protocol.md must be exactly what the encoder writes, so the
// document cannot drift from the code.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "dartem/net/codec.hpp"
#include "dartem/testing/worked_example.hpp"
#include "hex.hpp"

namespace dartem::net {
namespace {

std::string read_document() {
    std::ifstream in(DARTEM_PROTOCOL_DOC);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The fenced block after the marker "<!-- worked-example: NAME -->", with the comments (from
// "#" to the end of each line) removed; nothing when the marker, the block or its hex is missing.
std::optional<std::vector<std::uint8_t>> worked_example(const std::string& document,
                                                        const std::string& name) {
    const std::string marker = "<!-- worked-example: " + name + " -->";
    const std::size_t at = document.find(marker);
    if (at == std::string::npos) return std::nullopt;
    const std::size_t open = document.find("```", at + marker.size());
    if (open == std::string::npos) return std::nullopt;
    const std::size_t body = document.find('\n', open);
    const std::size_t close = document.find("\n```", body);
    if (body == std::string::npos || close == std::string::npos) return std::nullopt;

    std::istringstream lines(document.substr(body + 1, close - body));
    std::string hex_text;
    for (std::string line; std::getline(lines, line);) {
        hex_text += line.substr(0, line.find('#'));
        hex_text += '\n';
    }
    auto bytes = test::parse_hex(hex_text);
    if (!bytes || bytes->empty()) return std::nullopt;
    return bytes;
}

struct DocExample {
    std::string name;
    Message message;
};

TEST(ProtocolDoc, WorkedExamplesAreWhatTheEncoderWrites) {
    const std::string document = read_document();
    ASSERT_FALSE(document.empty()) << "cannot read " << DARTEM_PROTOCOL_DOC;
    const std::vector<DocExample> examples = {
        {"Join", Join{"Kasia"}},
        {"PlayerState", dartem::testing::worked_example_state()},
    };
    for (const auto& example : examples) {
        SCOPED_TRACE(example.name);
        const auto documented = worked_example(document, example.name);
        ASSERT_TRUE(documented) << "no well-formed worked example for " << example.name;
        EXPECT_EQ(test::to_hex(*documented), test::to_hex(encode_message(example.message)));
        EXPECT_EQ(decode_message(*documented), std::optional<Message>(example.message));
    }
}

}  // namespace
}  // namespace dartem::net
