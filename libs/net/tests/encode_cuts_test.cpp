// What the encoder cuts: strings at a character boundary within their limit, lists at their
// limit; the result always decodes.
#include <gtest/gtest.h>

#include <string>

#include "dartem/net/codec.hpp"
#include "hex.hpp"

namespace dartem::net {
namespace {

using test::to_hex;

// Builds the expected datagram by hand, without the encoder under test. The length byte is right
// only for names shorter than 256 bytes.
std::vector<std::uint8_t> join_bytes(const std::string& name) {
    std::vector<std::uint8_t> bytes = {
        'D', 'X', '3', '0', 2, 1, static_cast<std::uint8_t>(name.size())};
    // A loop, not a range insert: g++ 12 under ThreadSanitizer warns falsely on the insert.
    for (char c : name)
        bytes.push_back(static_cast<std::uint8_t>(c));
    return bytes;
}

std::string times(const std::string& piece, int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += piece;
    return text;
}

struct NameCut {
    std::string name;
    std::string input;
    // What must remain of the input: whole characters only, at most 32 bytes.
    std::string written;
};

// A character that would cross byte 32 is dropped whole. 31 ASCII bytes and a 2-byte character
// make 33, so 31 remain; with 30 the character ends exactly at 32 and stays. Eleven 3-byte
// characters also make 33, and ten of them, 30 bytes, are kept.
TEST(EncodeCuts, NamesAreCutAtTheLastCharacterBoundaryWithin32Bytes) {
    const std::string ascii40 = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
    const std::string ascii31 = ascii40.substr(0, 31);
    const std::string ascii30 = ascii40.substr(0, 30);
    const std::vector<NameCut> cases = {
        {"40 ASCII bytes", ascii40, ascii40.substr(0, 32)},
        {"31 ASCII and a 2-byte char", ascii31 + "\xC3\xA9", ascii31},
        {"30 ASCII and a 2-byte char ends at 32", ascii30 + "\xC3\xA9" + "x", ascii30 + "\xC3\xA9"},
        {"30 ASCII and a 4-byte char", ascii30 + "\xF0\x9F\x98\x80", ascii30},
        {"31 ASCII and a 3-byte char", ascii31 + "\xE2\x82\xAC", ascii31},
        {"exactly 32 bytes stays whole", ascii40.substr(0, 32), ascii40.substr(0, 32)},
        {"eleven 3-byte chars", times("\xE2\x82\xAC", 11), times("\xE2\x82\xAC", 10)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = encode_message(Message{Join{c.input}});
        // The exact bytes prove that the length byte counts the cut name, not the input.
        EXPECT_EQ(to_hex(bytes), to_hex(join_bytes(c.written)));
        EXPECT_EQ(decode_message(bytes), std::optional<Message>(Join{c.written}));
    }
}

TEST(EncodeCuts, TextsAreCutWithin200BytesAndNamesBesideThemWithin32) {
    // 199 bytes plus a 3-byte character make 202, so the cut falls back to 199 and not to 200. The
    // name beside it has its own limit and falls from 33 bytes to 31.
    const std::string text = std::string(199, 't') + "\xE2\x82\xAC";
    const std::string name = std::string(31, 'n') + "\xC3\xA9";
    const auto chat = decode_message(encode_message(Message{Chat{3, name, text}}));
    EXPECT_EQ(chat, std::optional<Message>(Chat{3, std::string(31, 'n'), std::string(199, 't')}));
    const auto action = decode_message(encode_message(Message{Action{0, std::string(250, 'a')}}));
    EXPECT_EQ(action, std::optional<Message>(Action{0, std::string(200, 'a')}));
}

TEST(EncodeCuts, ValueListOf70KeepsTheFirst64) {
    ValueList list{2, {}};
    for (std::uint32_t i = 0; i < 70; ++i)
        list.values.push_back(1000 + i);
    const auto bytes = encode_message(Message{list});
    // Six header bytes, a two-byte number and the count make 9; 64 values of 4 bytes bring the
    // total to 265.
    ASSERT_EQ(bytes.size(), 9u + 4 * 64);
    // The count must be that of the values written, because the decoder refuses a count above 64.
    EXPECT_EQ(bytes[8], 64);
    EXPECT_EQ(to_hex(std::span(bytes).subspan(9, 8)), "e8 03 00 00 e9 03 00 00");
    EXPECT_EQ(to_hex(std::span(bytes).last(4)), "27 04 00 00");  // 1063, the 64th value
    list.values.resize(64);
    EXPECT_EQ(decode_message(bytes), std::optional<Message>(list));
}

TEST(EncodeCuts, ObjectBatchAndPairListStopAtTheirLimits) {
    // Distinct keys show that the first 32 records are kept, and in order.
    ObjectBatch batch{1, std::vector<ObjectRecord>(40)};
    for (std::uint32_t i = 0; i < 40; ++i)
        batch.records[i].key = i;
    // The second half of each pair is the complement of the first, so swapped halves would not
    // compare equal.
    PairList pairs{1, std::vector<Pair>(50)};
    for (std::uint32_t i = 0; i < 50; ++i)
        pairs.pairs[i] = {i, ~i};

    const auto batch_bytes = encode_message(Message{batch});
    // 9 + 32 * 41 bytes.
    EXPECT_EQ(batch_bytes.size(), 1321u);
    batch.records.resize(32);
    EXPECT_EQ(decode_message(batch_bytes), std::optional<Message>(batch));

    const auto pair_bytes = encode_message(Message{pairs});
    // 9 + 48 * 8 bytes.
    EXPECT_EQ(pair_bytes.size(), 393u);
    pairs.pairs.resize(48);
    EXPECT_EQ(decode_message(pair_bytes), std::optional<Message>(pairs));
}

}  // namespace
}  // namespace dartem::net
