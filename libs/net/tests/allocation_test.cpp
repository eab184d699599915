// Counts heap allocations around single calls of the codec.
#include <gtest/gtest.h>

#include "dartem/net/c_api.h"
#include "dartem/net/codec.hpp"
#include "dartem/testing/allocation_counter.hpp"
#include "wire_cases.hpp"

namespace dartem::net {
namespace {

using testing::allocations_during;

// Names the kinds that hold a string or a list. A new kind counts as fixed-size until it is added
// here, which also changes the total expected below.
bool is_fixed_size(const Message& message) {
    return !std::holds_alternative<Join>(message) && !std::holds_alternative<Chat>(message) &&
           !std::holds_alternative<Action>(message) &&
           !std::holds_alternative<PlayerInfo>(message) &&
           !std::holds_alternative<ObjectBatch>(message) &&
           !std::holds_alternative<ValueList>(message) &&
           !std::holds_alternative<PairList>(message);
}

TEST(Allocation, DecodingAFixedSizeKindAllocatesNothing) {
    int fixed = 0;
    for (const auto& c : test::wire_cases()) {
        if (!is_fixed_size(c.message)) continue;
        SCOPED_TRACE(c.name);
        ++fixed;
        std::optional<Message> decoded;
        EXPECT_EQ(allocations_during([&] { decoded = decode_message(c.bytes); }), 0u);
        // A refused datagram could also allocate nothing, so the zero counts only if decoding
        // succeeded.
        EXPECT_TRUE(decoded);
    }
    // Fifteen kinds less the seven excluded ones; without this the loop could skip everything and
    // still pass.
    EXPECT_EQ(fixed, 8);
}

// Shows that the counter sees the library's allocations: a name too long for the string's
// inline storage must be copied to the heap.
TEST(Allocation, DecodingALongNameIsCounted) {
    // Encoded outside the counted call, so that only the decoder's allocations are seen.
    const auto bytes = encode_message(Message{Join{std::string(32, 'a')}});
    std::optional<Message> decoded;
    EXPECT_GE(allocations_during([&] { decoded = decode_message(bytes); }), 1u);
    EXPECT_TRUE(decoded);
}

// A full object batch is the largest message, so encoding it once gives the buffer room for every
// other kind. This relies on encode_message keeping the buffer's capacity when it refills it.
TEST(Allocation, EncodingIntoAWarmedBufferAllocatesNothing) {
    ObjectBatch full{1, std::vector<ObjectRecord>(MAX_OBJECTS)};
    std::vector<std::uint8_t> buffer;
    encode_message(Message{full}, buffer);
    // Built before counting starts, because copying the batch's vector allocates.
    const Message full_message{full};
    EXPECT_EQ(allocations_during([&] { encode_message(full_message, buffer); }), 0u);
    for (const auto& c : test::wire_cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(allocations_during([&] { encode_message(c.message, buffer); }), 0u);
        // The buffer last held another message, so equality also shows that no old bytes remain.
        EXPECT_EQ(buffer, c.bytes);
    }
}

// The C interface holds every string and list in its structs, so no kind allocates either way.
TEST(Allocation, TheCCodecAllocatesNothingForAnyKind) {
    for (const auto& c : test::wire_cases()) {
        SCOPED_TRACE(c.name);
        dartem_net_message message;
        std::uint8_t out[DARTEM_NET_MAX_DATAGRAM_BYTES];
        size_t size = 0;
        int decoded = -1;
        int encoded = -1;
        // One count covers decoding and encoding, and both work in the stack storage declared
        // above.
        EXPECT_EQ(allocations_during([&] {
                      decoded =
                          dartem_net_decode(c.bytes.data(), c.bytes.size(), &message, nullptr);
                      encoded = dartem_net_encode(&message, out, sizeof out, &size);
                  }),
                  0u);
        EXPECT_EQ(decoded, DARTEM_NET_OK);
        EXPECT_EQ(encoded, DARTEM_NET_OK);
        EXPECT_EQ(std::vector<std::uint8_t>(out, out + size), c.bytes);
    }
}

}  // namespace
}  // namespace dartem::net
