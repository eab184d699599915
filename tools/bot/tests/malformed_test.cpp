/*
 * Checks the bot's sets of test datagrams against the codec: valid samples decode and encode back
 * to the same bytes, crafted ones are refused, and random ones do not decode as a Join.
 */
#include "malformed.hpp"

#include <gtest/gtest.h>

#include "dartem/net/codec.hpp"

namespace dartem::bot {
namespace {

TEST(Malformed, SamplesAreWellFormedAndCoverEveryKind) {
    const auto samples = valid_samples();
    ASSERT_EQ(samples.size(), 15u);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE(i);
        const auto message = net::decode_message(samples[i]);
        ASSERT_TRUE(message.has_value());
        // Message types count from 1 and the samples follow their order, so sample 0 has type 1
        // and sample 14 type 15.
        EXPECT_EQ(static_cast<std::size_t>(net::message_type(*message)), i + 1);
        EXPECT_EQ(net::encode_message(*message), samples[i]);
    }
}

TEST(Malformed, EveryCraftedDatagramIsRejected) {
    const auto crafted = crafted_malformed();
    ASSERT_GT(crafted.size(), 15u);
    for (std::size_t i = 0; i < crafted.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "datagram " << i << " of " << crafted.size() << ", "
                                          << crafted[i].size() << " bytes");
        EXPECT_FALSE(net::decode_message(crafted[i]).has_value());
    }
}

TEST(Malformed, RandomDatagramsNeverCarryAJoin) {
    std::mt19937_64 rng(3);
    for (int i = 0; i < 20000; ++i) {
        const Datagram datagram = random_datagram(rng);
        const auto message = net::decode_message(datagram);
        // Random bytes may happen to decode; only a Join is ruled out.
        if (message) {
            EXPECT_NE(net::message_type(*message), net::MessageType::Join);
        }
    }
}

}  // namespace
}  // namespace dartem::bot
