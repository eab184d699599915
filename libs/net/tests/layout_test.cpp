// Each kind against its hand-written datagram: the encoder's exact bytes, the decoder's exact
// message, and that every prefix is refused while trailing bytes are ignored.
#include <gtest/gtest.h>

#include "dartem/net/codec.hpp"
#include "dartem/net/fields.hpp"
#include "hex.hpp"
#include "wire_cases.hpp"

namespace dartem::net {
namespace {

using test::to_hex;
using test::wire_cases;

TEST(Layout, EveryKindEncodesToItsHandWrittenBytes) {
    ASSERT_EQ(wire_cases().size(), std::variant_size_v<Message>);
    for (const auto& c : wire_cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(to_hex(encode_message(c.message)), to_hex(c.bytes));
    }
}

TEST(Layout, EveryKindDecodesFromItsHandWrittenBytes) {
    for (const auto& c : wire_cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_message(c.bytes), std::optional<Message>(c.message));
    }
}

TEST(Layout, EveryTruncationOfEveryValidDatagramIsRejected) {
    for (const auto& c : wire_cases()) {
        for (std::size_t length = 0; length < c.bytes.size(); ++length) {
            SCOPED_TRACE(c.name + " cut to " + std::to_string(length));
            EXPECT_EQ(decode_message(std::span(c.bytes).first(length)), std::nullopt);
        }
    }
}

TEST(Layout, TrailingBytesAreIgnored) {
    for (const auto& c : wire_cases()) {
        SCOPED_TRACE(c.name);
        auto longer = c.bytes;
        longer.insert(longer.end(), {0xFF, 0x00, 0x7F});
        EXPECT_EQ(decode_message(longer), std::optional<Message>(c.message));
    }
}

TEST(Layout, EncodingReplacesTheBufferContent) {
    const auto& c = wire_cases().front();
    std::vector<std::uint8_t> buffer(500, 0xEE);
    encode_message(c.message, buffer);
    EXPECT_EQ(to_hex(buffer), to_hex(c.bytes));
    EXPECT_GE(buffer.capacity(), 500u);
}

TEST(Layout, FreshBufferStartsWithRoomForSmallMessages) {
    const auto bytes = encode_message(Message{Ping{1}});
    EXPECT_EQ(bytes.size(), 10u);
    EXPECT_GE(bytes.capacity(), 64u);
}

TEST(Layout, FieldOffsetsFollowTheWireOrder) {
    // Against the hand-written PlayerState bytes: pos after the number and the opaque word, the
    // hashes after four floats and three vectors.
    EXPECT_EQ(field_offset(&PlayerState::player_id), 0u);
    EXPECT_EQ(field_offset(&PlayerState::pos), 6u);
    EXPECT_EQ(field_offset(&PlayerState::aim_target), 18u);
    EXPECT_EQ(field_offset(&PlayerState::heading), 42u);
    EXPECT_EQ(field_offset(&PlayerState::ped_hash), 46u);
    EXPECT_EQ(field_offset(&PlayerState::opaque_b), 73u);
    EXPECT_EQ(field_offset(&ObjectBatch::records), 2u);
    EXPECT_EQ(field_offset(&ObjectRecord::heading), 36u);
    // Nothing after a text has a fixed place.
    EXPECT_EQ(field_offset(&Chat::name), 2u);
    EXPECT_EQ(field_offset(&Chat::text), std::nullopt);
}

}  // namespace
}  // namespace dartem::net
