// The C interface's codec against the C++ one: the same bytes for every kind, the same values in
// the same fields, the same reason for every refusal, and the C-only checks of pointers,
// counts and buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dartem/net/c_api.h"
#include "dartem/net/codec.hpp"
#include "hex.hpp"
#include "wire_cases.hpp"

namespace dartem::net {
namespace {

using Bytes = std::vector<std::uint8_t>;

Vec3 vec3(const dartem_net_vec3& v) {
    return {v.x, v.y, v.z};
}

// Uses the stored length rather than the NUL, so a zero byte inside a string is kept and compared
// like any other.
std::string text(const char* bytes, std::uint8_t length) {
    return {bytes, length};
}

// Written field by field from the two headers' names, independently of either field walk, so
// a field read into the wrong member shows here even when the bytes round-trip.
Message from_c(const dartem_net_message& m) {
    // The kind says which union member may be read, so each case below touches only its own. Pass
    // only a message that decoded successfully: the counts and lengths are used here without a
    // check.
    const auto& as = m.as;
    switch (m.kind) {
        case DARTEM_NET_JOIN:
            return Join{text(as.join.name, as.join.name_length)};
        case DARTEM_NET_WELCOME:
            return Welcome{as.welcome.player_id, as.welcome.hour, as.welcome.minute,
                           as.welcome.weather_hash};
        case DARTEM_NET_PLAYER_STATE: {
            const auto& s = as.player_state;
            // The values are matched by position, so their order must follow PlayerState's
            // members; swapping two of the same type would still compile.
            return PlayerState{s.player_id,   s.opaque32, vec3(s.pos),  vec3(s.aim_target),
                               vec3(s.vel),   s.heading,  s.ped_hash,   s.veh_hash,
                               s.weapon_hash, s.seat,     s.move_state, s.hp,
                               s.veh_flags,   s.level,    s.opaque_a,   s.opaque_b};
        }
        case DARTEM_NET_WORLD_STATE:
            return WorldState{as.world_state.hour, as.world_state.minute,
                              as.world_state.weather_hash, as.world_state.level};
        case DARTEM_NET_CHAT:
            return Chat{as.chat.player_id, text(as.chat.name, as.chat.name_length),
                        text(as.chat.text, as.chat.text_length)};
        case DARTEM_NET_PLAYER_LEFT:
            return PlayerLeft{as.player_left.player_id};
        case DARTEM_NET_PING:
            return Ping{as.ping.token};
        case DARTEM_NET_PONG:
            return Pong{as.pong.token};
        case DARTEM_NET_ACTION:
            return Action{as.action.target_id, text(as.action.action, as.action.action_length)};
        case DARTEM_NET_IMPACT:
            return Impact{as.impact.target_id, as.impact.damage, as.impact.weapon_hash,
                          as.impact.bone};
        case DARTEM_NET_PLAYER_INFO:
            return PlayerInfo{as.player_info.player_id,
                              text(as.player_info.name, as.player_info.name_length)};
        case DARTEM_NET_PLAYER_AUX: {
            const auto& a = as.player_aux;
            return PlayerAux{a.player_id, a.aux_a, a.aux_b, a.aux_c, a.aux_d,
                             a.aux_e,     a.aux_f, a.aux_g, a.aux_h};
        }
        case DARTEM_NET_OBJECT_BATCH: {
            ObjectBatch batch{as.object_batch.player_id, {}};
            for (std::size_t i = 0; i < as.object_batch.count; ++i) {
                const auto& r = as.object_batch.records[i];
                batch.records.push_back(
                    {r.key, r.hash, vec3(r.pos), vec3(r.vel), r.heading, r.flag});
            }
            return batch;
        }
        case DARTEM_NET_VALUE_LIST:
            return ValueList{as.value_list.player_id,
                             {as.value_list.values, as.value_list.values + as.value_list.count}};
        case DARTEM_NET_PAIR_LIST: {
            PairList list{as.pair_list.player_id, {}};
            for (std::size_t i = 0; i < as.pair_list.count; ++i)
                list.pairs.push_back({as.pair_list.pairs[i].first, as.pair_list.pairs[i].second});
            return list;
        }
        default:
            // Records the failure and returns a placeholder, so the caller's comparison can go on
            // without reading a union member.
            ADD_FAILURE() << "no such kind " << m.kind;
            return Ping{};
    }
}

struct Encoded {
    int result = DARTEM_NET_OK;
    Bytes bytes;
};

// Offers room for the largest datagram, then shrinks to the size reported. That size starts at 0,
// so a refusal that leaves it alone gives no bytes.
Encoded c_encode(const dartem_net_message& message) {
    Encoded encoded{0, Bytes(DARTEM_NET_MAX_DATAGRAM_BYTES)};
    size_t size = 0;
    encoded.result = dartem_net_encode(&message, encoded.bytes.data(), encoded.bytes.size(), &size);
    encoded.bytes.resize(size);
    return encoded;
}

// The message starts uninitialised, so read its fields only when result is DARTEM_NET_OK.
dartem_net_message c_decode(const Bytes& bytes, int& result) {
    dartem_net_message message;
    result = dartem_net_decode(bytes.data(), bytes.size(), &message, nullptr);
    return message;
}

int c_reason(const Bytes& bytes) {
    int result = 0;
    c_decode(bytes, result);
    return result;
}

// Puts a C++ refusal on the C scale. There 0 means success, so every reason sits one higher: the
// enumerator with value 0 becomes result 1.
int cpp_reason(const Bytes& bytes) {
    const DecodeResult decoded = decode_datagram(bytes);
    if (std::holds_alternative<Message>(decoded)) return DARTEM_NET_OK;
    return static_cast<int>(std::get<DecodeRejection>(decoded).reason) + 1;
}

TEST(CCodec, AgreesWithTheCppCodecOnEveryKind) {
    // One case for each kind; a missing one would otherwise go untested unnoticed.
    ASSERT_EQ(test::wire_cases().size(), 15u);
    for (const auto& c : test::wire_cases()) {
        SCOPED_TRACE(c.name);
        int result = -1;
        const dartem_net_message decoded = c_decode(c.bytes, result);
        // Stops the test on a refusal, since the checks below read the decoded fields.
        ASSERT_EQ(result, DARTEM_NET_OK);
        EXPECT_EQ(decoded.kind, static_cast<std::uint32_t>(message_type(c.message)));
        EXPECT_TRUE(from_c(decoded) == c.message);
        // Encodes what was just decoded, so the C structs must carry every byte of the datagram.
        // Comparing as hex makes a mismatch readable in the failure output.
        const Encoded encoded = c_encode(decoded);
        EXPECT_EQ(encoded.result, DARTEM_NET_OK);
        EXPECT_EQ(test::to_hex(encoded.bytes), test::to_hex(c.bytes));
        EXPECT_EQ(test::to_hex(encode_message(c.message)), test::to_hex(c.bytes));
    }
}

// Every truncation of every valid datagram, and each with a byte flipped through a set of
// values, is refused (or taken) by both codecs for the same reason.
TEST(CCodec, RefusesForTheSameReasonAsTheCppCodec) {
    // Agreement alone would also hold if both decoders accepted everything, so the test counts the
    // cut datagrams that the C++ one refuses.
    int refusals = 0;
    for (const auto& c : test::wire_cases()) {
        // Runs from the empty datagram to one byte short of the whole, so cuts fall inside the
        // header as well as the fields.
        for (std::size_t length = 0; length < c.bytes.size(); ++length) {
            SCOPED_TRACE(c.name + " cut to " + std::to_string(length));
            const Bytes cut(c.bytes.begin(), c.bytes.begin() + static_cast<long>(length));
            EXPECT_EQ(c_reason(cut), cpp_reason(cut));
            refusals += cpp_reason(cut) != DARTEM_NET_OK;
        }
        // Starts at byte 0, so the magic, version and kind bytes are changed too, not just the
        // fields.
        for (std::size_t at = 0; at < c.bytes.size(); ++at) {
            // 0x21 is 33, one more than a name or an object batch may hold. 0x80, 0xc0 and 0xff
            // can never start a UTF-8 character, and as a length or count 0xff is over every
            // limit.
            for (const std::uint8_t value : {0x00, 0x01, 0x03, 0x21, 0x7f, 0x80, 0xc0, 0xff}) {
                SCOPED_TRACE(c.name + " with byte " + std::to_string(at) + " set to " +
                             std::to_string(value));
                // A fresh copy each time, so exactly one position differs from the valid datagram.
                Bytes changed = c.bytes;
                changed[at] = value;
                int result = -1;
                const dartem_net_message decoded = c_decode(changed, result);
                EXPECT_EQ(result, cpp_reason(changed));
                // Many changes still give a valid message, such as another number in a field. Then
                // both decoders must also have read the same values, which is compared only if the
                // C result is 0, as the struct is not usable otherwise.
                if (const auto message = decode_message(changed); message && result == 0) {
                    EXPECT_TRUE(from_c(decoded) == *message);
                }
            }
        }
    }
    EXPECT_GT(refusals, 0);
}

TEST(CCodec, ReportsTheVersionOfAnotherVersion) {
    Bytes bytes = test::wire_cases().front().bytes;
    // Byte 4 is the version, directly after the magic.
    bytes[4] = 3;
    dartem_net_message message;
    // Starts at 0, so the 3 expected below can only have come from the decoder.
    std::uint8_t version = 0;
    EXPECT_EQ(dartem_net_decode(bytes.data(), bytes.size(), &message, &version),
              DARTEM_NET_OTHER_VERSION);
    EXPECT_EQ(version, 3);
}

TEST(CCodec, EndsDecodedStringsWithANul) {
    // Both strings are at their limits of 32 and 200 bytes, the case where the terminator needs
    // one more byte of the array than the text may use.
    const Bytes bytes = encode_message(Chat{7, std::string(32, 'n'), std::string(200, 't')});
    int result = -1;
    dartem_net_message message;
    std::memset(&message, 0x55, sizeof message);
    message = c_decode(bytes, result);
    ASSERT_EQ(result, DARTEM_NET_OK);
    EXPECT_EQ(std::strlen(message.as.chat.name), 32u);
    EXPECT_EQ(std::strlen(message.as.chat.text), 200u);
}

TEST(CCodec, RefusesBadArguments) {
    // A valid Ping, so that in the direct calls below only the pointer under test can cause the
    // refusal.
    dartem_net_message message{};
    message.kind = DARTEM_NET_PING;
    std::uint8_t out[DARTEM_NET_MAX_DATAGRAM_BYTES];
    size_t size = 0;
    struct Case {
        std::string name;
        int result;
    };
    // Starts from a zeroed, valid Ping with ample buffer and applies a single change, so a refusal
    // can only come from that change.
    auto with = [](auto change) {
        dartem_net_message changed{};
        changed.kind = DARTEM_NET_PING;
        change(changed);
        std::uint8_t bytes[DARTEM_NET_MAX_DATAGRAM_BYTES];
        size_t written = 0;
        return dartem_net_encode(&changed, bytes, sizeof bytes, &written);
    };
    // The calls run while this list is built, and the loop below only compares their results.
    // Kinds 0 and 16 lie on either side of the valid 1 to 15, and each length or count is one over
    // its limit.
    const std::vector<Case> cases = {
        {"null message", dartem_net_encode(nullptr, out, sizeof out, &size)},
        {"null size", dartem_net_encode(&message, out, sizeof out, nullptr)},
        {"null buffer with room", dartem_net_encode(&message, nullptr, 10, &size)},
        {"kind 0", with([](auto& m) { m.kind = 0; })},
        {"kind 16", with([](auto& m) { m.kind = 16; })},
        {"name of 33 bytes", with([](auto& m) {
             m.kind = DARTEM_NET_JOIN;
             // The length is raised without supplying a longer name: the encoder has to refuse it
             // before copying, or it would read past the name's 32 bytes.
             m.as.join.name_length = 33;
         })},
        {"chat text of 201 bytes", with([](auto& m) {
             m.kind = DARTEM_NET_CHAT;
             m.as.chat.text_length = 201;
         })},
        {"action of 201 bytes", with([](auto& m) {
             m.kind = DARTEM_NET_ACTION;
             m.as.action.action_length = 201;
         })},
        {"33 objects", with([](auto& m) {
             m.kind = DARTEM_NET_OBJECT_BATCH;
             m.as.object_batch.count = 33;
         })},
        {"65 values", with([](auto& m) {
             m.kind = DARTEM_NET_VALUE_LIST;
             m.as.value_list.count = 65;
         })},
        {"49 pairs", with([](auto& m) {
             m.kind = DARTEM_NET_PAIR_LIST;
             m.as.pair_list.count = 49;
         })},
        {"decode into null", dartem_net_decode(out, 6, nullptr, nullptr)},
        {"decode from null with a size", dartem_net_decode(nullptr, 6, &message, nullptr)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.result, DARTEM_NET_BAD_ARGUMENT);
    }
    // A null pointer with size 0 is an acceptable empty datagram, so it is refused for its length
    // and not as a bad argument.
    EXPECT_EQ(dartem_net_decode(nullptr, 0, &message, nullptr), DARTEM_NET_TOO_SHORT);
}

// The limits themselves are accepted, and a full batch is the largest datagram there is.
TEST(CCodec, EncodesEveryListAtItsLimit) {
    // The records, pairs and values stay zero or left over from the previous kind, which does no
    // harm because only results and sizes are checked.
    dartem_net_message message{};
    message.kind = DARTEM_NET_OBJECT_BATCH;
    message.as.object_batch.count = DARTEM_NET_MAX_OBJECTS;
    const Encoded batch = c_encode(message);
    EXPECT_EQ(batch.result, DARTEM_NET_OK);
    EXPECT_EQ(batch.bytes.size(), std::size_t{DARTEM_NET_MAX_DATAGRAM_BYTES});
    message.kind = DARTEM_NET_PAIR_LIST;
    message.as.pair_list.count = DARTEM_NET_MAX_PAIRS;
    // Nine bytes come before the first pair: six of header, then the player id and the count. With
    // 48 pairs of 8 bytes the datagram is 9 + 384 = 393 bytes.
    EXPECT_EQ(c_encode(message).bytes.size(), 9u + 8u * DARTEM_NET_MAX_PAIRS);
    message.kind = DARTEM_NET_VALUE_LIST;
    message.as.value_list.count = DARTEM_NET_MAX_VALUES;
    // The same nine bytes, then 4 for each value: 9 + 256 = 265 for 64 values.
    EXPECT_EQ(c_encode(message).bytes.size(), 9u + 4u * DARTEM_NET_MAX_VALUES);
}

TEST(CCodec, TellsTheSizeNeededWhenTheBufferIsShort) {
    const auto& state = test::wire_cases()[2];
    // The index depends on the order of the cases, so the name is checked before the test relies
    // on it.
    ASSERT_EQ(state.name, "PlayerState");
    int result = -1;
    const dartem_net_message message = c_decode(state.bytes, result);
    // The encoder is told of only 10 of these 16 bytes; the other six keep the 0xAA pattern unless
    // it writes too far.
    std::uint8_t out[16];
    std::memset(out, 0xAA, sizeof out);
    size_t size = 0;
    EXPECT_EQ(dartem_net_encode(&message, out, 10, &size), DARTEM_NET_BUFFER_TOO_SMALL);
    // The full size is reported even on failure, so a caller can allocate that much and try again.
    EXPECT_EQ(size, state.bytes.size());
    // Nothing is written past the capacity given.
    for (std::size_t i = 10; i < sizeof out; ++i)
        EXPECT_EQ(out[i], 0xAA) << i;
    // Null with capacity 0 is the way to ask for the size alone; null with a capacity above 0 is a
    // bad argument.
    EXPECT_EQ(dartem_net_encode(&message, nullptr, 0, &size), DARTEM_NET_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, state.bytes.size());
}

TEST(CCodec, NamesEveryResult) {
    // The last two entries match no result code and must give "unknown", so any int may be passed.
    const std::vector<std::pair<int, std::string>> names = {
        {DARTEM_NET_OK, "ok"},
        {DARTEM_NET_TOO_SHORT, "too_short"},
        {DARTEM_NET_BAD_MAGIC, "bad_magic"},
        {DARTEM_NET_OTHER_VERSION, "other_version"},
        {DARTEM_NET_UNKNOWN_KIND, "unknown_kind"},
        {DARTEM_NET_BAD_FIELD, "bad_field"},
        {DARTEM_NET_BAD_ARGUMENT, "bad_argument"},
        {DARTEM_NET_BUFFER_TOO_SMALL, "buffer_too_small"},
        {DARTEM_NET_SYSTEM_ERROR, "system_error"},
        {DARTEM_NET_NO_MESSAGE, "no_message"},
        {10, "unknown"},
        {-1, "unknown"},
    };
    for (const auto& [result, name] : names)
        EXPECT_EQ(dartem_net_result_text(result), name) << result;
    // Lets a caller compare the struct size and interface version it was built with against those
    // of the library it runs with.
    EXPECT_EQ(dartem_net_message_size(), sizeof(dartem_net_message));
    EXPECT_EQ(dartem_net_abi_version(), std::uint32_t{DARTEM_NET_ABI_VERSION});
}

}  // namespace
}  // namespace dartem::net
