// The decoder's checks: what it refuses, and the boundary values it must still accept.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>

#include "dartem/net/codec.hpp"
#include "hex.hpp"
#include "wire_cases.hpp"

namespace dartem::net {
namespace {

using test::hex;
using Bytes = std::vector<std::uint8_t>;

// Looks the sample up by its exact name. An unknown name throws, so a misspelt kind stops the test
// instead of letting it run on other bytes.
const test::WireCase& sample(const std::string& name) {
    for (const auto& c : test::wire_cases()) {
        if (c.name == name) return c;
    }
    throw std::invalid_argument("no sample " + name);
}

// The six bytes every datagram here starts with: four of magic, the version 2, then the kind's
// code. The body therefore begins at offset 6, and the offsets used with patched() include these
// six.
Bytes header(std::uint8_t code) {
    return {'D', 'X', '3', '0', 2, code};
}

// The left side is taken by value, so a chain such as header(13) + hex(...) + record appends to
// its own copy and leaves named operands unchanged.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The parentheses matter: they pick the constructor for count copies of one byte, while braces
// would ask for a list of two elements.
Bytes repeated(std::size_t count, std::uint8_t byte) {
    return Bytes(count, byte);
}

// The sample of `kind` with `patch` written over it at `offset`.
Bytes patched(const std::string& kind, std::size_t offset, const Bytes& patch) {
    Bytes bytes = sample(kind).bytes;
    // Overwrites in place, so the datagram keeps its length and only the patched field can be at
    // fault. The copy has no bounds check: offset plus the patch's size must stay within the
    // sample.
    std::copy(patch.begin(), patch.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    return bytes;
}

// The float's bits with the lowest byte first. Shifting the integer gives this order on any host,
// so 1.0f, which is 0x3F800000, becomes 00 00 80 3f.
Bytes f32(float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, 4);
    return {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
            static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
}

// A Join whose length byte counts bytes, not characters. The name is not checked here, which lets
// the cases pass broken UTF-8 or too long a name; its size must stay below 256 for the length byte
// to be true.
Bytes join_with(const Bytes& name_bytes) {
    return header(1) + Bytes{static_cast<std::uint8_t>(name_bytes.size())} + name_bytes;
}

// A record of an ObjectBatch: key 1, hash 2, the given position and heading, no velocity.
Bytes object_record(float x, float heading) {
    // The record takes 41 bytes: key 4, hash 8, position 12, velocity 12, heading 4 and flag 1.
    // Velocity thus starts at 24, heading at 36 and the flag at 40, which the patch offsets below
    // rely on.
    return hex("01 00 00 00  02 00 00 00 00 00 00 00") + f32(x) + f32(0) + f32(0) +
           repeated(12, 0) + f32(heading) + Bytes{1};
}

struct RejectCase {
    std::string name;
    Bytes bytes;
    // For OtherVersion the expected rejection also carries the version byte found in the datagram;
    // the other reasons stand alone.
    DecodeRejection expected;
};

// The short cases fix the order of the checks. Four wrong bytes are BadMagic, but a correct
// beginning that stops early is TooShort. Five bytes with version 3 are OtherVersion although the
// type is missing, and a bare header with type 0 is UnknownKind, not TooShort.
TEST(DecodeChecks, MalformedDatagramsAreRejected) {
    // Kept as plain bytes for the 79-byte case, which drops just the last byte of a full
    // PlayerState.
    const Bytes state = sample("PlayerState").bytes;
    // PlayerState offsets are the field's place plus 6: pos 12, aim_target 24, vel 36, heading 48.
    // List records start at 9, after the header, a two-byte number and the count. Where a count is
    // one too high, as with 0x21 for 33 records, the body holds all 33 * 41 bytes, so the refusal
    // must come from the count and not from the length. The vel.x bytes 01 00 7a 44 are the very
    // next float above 1000.
    const std::vector<RejectCase> cases = {
        {"empty", {}, {RejectReason::TooShort}},
        {"5 bytes", hex("44 58 33 30 02"), {RejectReason::TooShort}},
        {"3 bytes of the magic", hex("44 58 33"), {RejectReason::TooShort}},
        {"the magic alone", hex("44 58 33 30"), {RejectReason::TooShort}},
        {"4 bytes of another magic", hex("44 58 33 31"), {RejectReason::BadMagic}},
        {"5 bytes, version 3", hex("44 58 33 30 03"), {RejectReason::OtherVersion, 3}},
        {"version 0 without a type", hex("44 58 33 30 00"), {RejectReason::OtherVersion, 0}},
        {"header with type 0", header(0), {RejectReason::UnknownKind}},
        {"type 0 with a body", header(0) + repeated(80, 0), {RejectReason::UnknownKind}},
        {"type 16", header(16) + repeated(80, 0), {RejectReason::UnknownKind}},
        {"type 255", header(255) + repeated(80, 0), {RejectReason::UnknownKind}},
        {"magic dX30", patched("PlayerState", 0, {'d'}), {RejectReason::BadMagic}},
        {"magic DX31", patched("PlayerState", 3, {'1'}), {RejectReason::BadMagic}},
        {"version 1", patched("PlayerState", 4, {1}), {RejectReason::OtherVersion, 1}},
        {"version 3", patched("PlayerState", 4, {3}), {RejectReason::OtherVersion, 3}},
        {"Join without its length byte", header(1), {RejectReason::TooShort}},
        {"Join name of 33 bytes", join_with(repeated(33, 'a')), {RejectReason::BadField}},
        {"Join length 5 with 4 bytes", header(1) + hex("05 41 42 43 44"), {RejectReason::TooShort}},
        {"Join name lone 0xFF", join_with({0xFF}), {RejectReason::BadField}},
        {"Join name lone continuation", join_with({'a', 0x80}), {RejectReason::BadField}},
        {"Join name lead without continuation", join_with({0xC3, 'a'}), {RejectReason::BadField}},
        {"Join name cut multi-byte char", join_with({'a', 0xE2, 0x82}), {RejectReason::BadField}},
        {"Join name overlong NUL C0 80", join_with({0xC0, 0x80}), {RejectReason::BadField}},
        {"Join name overlong C1 BF", join_with({0xC1, 0xBF}), {RejectReason::BadField}},
        {"Join name overlong E0 80 AF", join_with({0xE0, 0x80, 0xAF}), {RejectReason::BadField}},
        {"Join name overlong F0 8F BF BF",
         join_with({0xF0, 0x8F, 0xBF, 0xBF}),
         {RejectReason::BadField}},
        {"Join name surrogate U+D800", join_with({0xED, 0xA0, 0x80}), {RejectReason::BadField}},
        {"Join name surrogate U+DFFF", join_with({0xED, 0xBF, 0xBF}), {RejectReason::BadField}},
        {"Join name above U+10FFFF", join_with({0xF4, 0x90, 0x80, 0x80}), {RejectReason::BadField}},
        {"Join name lead F5", join_with({0xF5, 0x80, 0x80, 0x80}), {RejectReason::BadField}},
        {"Join name lead FE", join_with({0xFE}), {RejectReason::BadField}},
        {"PlayerState of 79 bytes",
         Bytes(state.begin(), state.end() - 1),
         {RejectReason::TooShort}},
        {"pos.x quiet NaN",
         patched("PlayerState", 12, hex("00 00 c0 7f")),
         {RejectReason::BadField}},
        {"pos.y signalling NaN",
         patched("PlayerState", 16, hex("01 00 80 7f")),
         {RejectReason::BadField}},
        {"pos.z +infinity",
         patched("PlayerState", 20, hex("00 00 80 7f")),
         {RejectReason::BadField}},
        {"pos.x 100000.1", patched("PlayerState", 12, f32(100000.1f)), {RejectReason::BadField}},
        {"pos.y -100000.1", patched("PlayerState", 16, f32(-100000.1f)), {RejectReason::BadField}},
        {"aim_target.x negative NaN",
         patched("PlayerState", 24, hex("01 00 c0 ff")),
         {RejectReason::BadField}},
        {"aim_target.z -infinity",
         patched("PlayerState", 32, hex("00 00 80 ff")),
         {RejectReason::BadField}},
        {"vel.x 1000.0001",
         patched("PlayerState", 36, hex("01 00 7a 44")),
         {RejectReason::BadField}},
        {"vel.z -infinity",
         patched("PlayerState", 44, hex("00 00 80 ff")),
         {RejectReason::BadField}},
        {"heading NaN", patched("PlayerState", 48, hex("00 00 c0 7f")), {RejectReason::BadField}},
        {"Chat text length 201",
         header(5) + hex("07 00  03 42 6f 62  c9") + repeated(201, 'x'),
         {RejectReason::BadField}},
        {"Chat name of 33 bytes",
         header(5) + hex("07 00  21") + repeated(33, 'n') + hex("00"),
         {RejectReason::BadField}},
        {"Chat without the text's length byte",
         header(5) + hex("07 00  03 42 6f 62"),
         {RejectReason::TooShort}},
        {"Chat text with a surrogate",
         header(5) + hex("07 00  00  03 ed b0 80"),
         {RejectReason::BadField}},
        {"Action text length 201",
         header(9) + hex("03 00  c9") + repeated(201, 'x'),
         {RejectReason::BadField}},
        {"PlayerInfo name missing a byte",
         header(11) + hex("63 00  03 41 42"),
         {RejectReason::TooShort}},
        {"ObjectBatch count 33",
         header(13) + hex("04 00  21") + repeated(33 * 41, 0),
         {RejectReason::BadField}},
        {"ObjectBatch count 2 with one record",
         header(13) + hex("04 00  02") + object_record(1.0f, 0.0f),
         {RejectReason::TooShort}},
        {"ObjectBatch second record 40 bytes",
         header(13) + hex("04 00  02") + object_record(1.0f, 0.0f) + repeated(40, 0),
         {RejectReason::TooShort}},
        {"ObjectBatch record pos 100000.1",
         header(13) + hex("04 00  02") + object_record(1.0f, 0.0f) + object_record(100000.1f, 0.0f),
         {RejectReason::BadField}},
        {"ObjectBatch record heading infinity",
         header(13) + hex("04 00  01") + object_record(1.0f, std::bit_cast<float>(0x7F800000u)),
         {RejectReason::BadField}},
        {"ObjectBatch record vel 1000.1",
         patched("ObjectBatch", 9 + 24, f32(1000.1f)),
         {RejectReason::BadField}},
        {"ValueList count 65",
         header(14) + hex("02 00  41") + repeated(65 * 4, 0),
         {RejectReason::BadField}},
        {"ValueList count 3 with 2 values and 3 bytes",
         header(14) + hex("02 00  03") + repeated(11, 0),
         {RejectReason::TooShort}},
        {"PairList count 49",
         header(15) + hex("03 00  31") + repeated(49 * 8, 0),
         {RejectReason::BadField}},
        {"PairList last pair without its second",
         header(15) + hex("03 00  01  01 00 00 00"),
         {RejectReason::TooShort}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both entry points must refuse the same bytes: this one only says that there is no
        // message, the next one also says why.
        EXPECT_EQ(decode_message(c.bytes), std::nullopt);
        EXPECT_EQ(decode_datagram(c.bytes), DecodeResult(c.expected));
    }
}

TEST(DecodeChecks, EveryReasonHasItsOwnLabelText) {
    // The row order is part of the test, because each row's index is compared with the numeric
    // value of its reason. A new reason needs its row at the matching place.
    const std::vector<std::pair<RejectReason, std::string_view>> cases = {
        {RejectReason::TooShort, "too_short"},         {RejectReason::BadMagic, "bad_magic"},
        {RejectReason::OtherVersion, "other_version"}, {RejectReason::UnknownKind, "unknown_kind"},
        {RejectReason::BadField, "bad_field"},
    };
    // Counted in tables indexed by the reason: the reasons run 0 .. REJECT_REASON_COUNT - 1.
    ASSERT_EQ(cases.size(), REJECT_REASON_COUNT);
    // With the size check above, this shows that the values have no gaps or repeats: BadMagic in
    // row 1 must have the value 1, and BadField in row 4 the value 4.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(std::string(cases[i].second));
        EXPECT_EQ(static_cast<std::size_t>(cases[i].first), i);
        EXPECT_EQ(to_text(cases[i].first), cases[i].second);
    }
}

struct AcceptCase {
    std::string name;
    Bytes bytes;
    // The whole message is compared, so a field that should have kept its sample value is checked
    // along with the patched one.
    Message expected;
};

// Returns a copy the caller may change. T must be the kind the sample holds, since std::get throws
// std::bad_variant_access for another one.
template <class T>
T sample_as(const std::string& name) {
    return std::get<T>(sample(name).message);
}

// The limits are inclusive, so the exact values 100000 and 1000 pass in both signs. Each expected
// message is built from the sample by the same change that the patch makes in the bytes.
TEST(DecodeChecks, BoundaryValuesAreAccepted) {
    const auto state = sample_as<PlayerState>("PlayerState");
    auto at_pos_limit = state;
    at_pos_limit.pos = {100000.0f, -100000.0f, 100000.0f};
    auto at_vel_limit = state;
    at_vel_limit.vel = {-1000.0f, 1000.0f, -1000.0f};
    // aim_target has to be finite but is not held to the position limit. The bytes ff ff 7f ff are
    // 0xFF7FFFFF, the finite float furthest below zero; one bit pattern further is -infinity,
    // which the rejection cases cover.
    auto far_aim = state;
    far_aim.aim_target = {1e30f, -3.4028235e38f, 0.0f};
    // On the wire this is 00 00 00 80, just the sign bit. It is a finite number, so the heading
    // check has to let it through.
    auto negative_zero_heading = state;
    negative_zero_heading.heading = -0.0f;

    auto set_flag = sample_as<ObjectBatch>("ObjectBatch");
    // Index 1 is the second record, whose flag lies at 9 + 41 + 40 = 90 in the datagram: the
    // batch's start, one whole record, then 40 bytes into the next.
    set_flag.records[1].flag = true;

    // These rows sit right beside rejected ones: a 32-byte name against 33, text length c8 (200)
    // against c9 (201), and U+D7FF and U+E000 on either side of the surrogates. Empty names and an
    // empty batch are valid too.
    const std::vector<AcceptCase> cases = {
        {"pos components of absolute value 100000.0",
         patched("PlayerState", 12, f32(100000.0f) + f32(-100000.0f) + f32(100000.0f)),
         at_pos_limit},
        {"vel components of absolute value 1000.0",
         patched("PlayerState", 36, f32(-1000.0f) + f32(1000.0f) + f32(-1000.0f)), at_vel_limit},
        {"aim_target 1e30 and the largest finite float",
         patched("PlayerState", 24, f32(1e30f) + hex("ff ff 7f ff") + f32(0.0f)), far_aim},
        {"heading -0.0", patched("PlayerState", 48, hex("00 00 00 80")), negative_zero_heading},
        {"Join name of 32 bytes", join_with(repeated(32, 'a')), Join{std::string(32, 'a')}},
        {"Join name of 0 bytes", header(1) + hex("00"), Join{""}},
        {"Join name with U+D7FF, U+E000 and U+10FFFF",
         join_with({0xED, 0x9F, 0xBF, 0xEE, 0x80, 0x80, 0xF4, 0x8F, 0xBF, 0xBF}),
         Join{"\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF"}},
        {"Chat text of 200 bytes", header(5) + hex("07 00  00  c8") + repeated(200, 'x'),
         Chat{7, "", std::string(200, 'x')}},
        {"ObjectBatch count 0", header(13) + hex("04 00  00"), ObjectBatch{4, {}}},
        {"ObjectRecord flag byte 0x7F is true", patched("ObjectBatch", 9 + 41 + 40, {0x7F}),
         set_flag},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_message(c.bytes), std::optional<Message>(c.expected));
        // The same message must come out of decode_datagram, held in its result in place of a
        // rejection.
        EXPECT_EQ(decode_datagram(c.bytes), DecodeResult(c.expected));
    }
}

// The flag is decoded to a bool, so the original byte is lost: 0x7F comes in at offset 90 and the
// encoder writes 1 there.
TEST(DecodeChecks, ANonZeroFlagTravelsOnAsOne) {
    const auto decoded = decode_message(patched("ObjectBatch", 9 + 41 + 40, {0x7F}));
    // Must be fatal, because the next line dereferences the result.
    ASSERT_TRUE(decoded);
    EXPECT_EQ(encode_message(*decoded).at(9 + 41 + 40), 1);
}

}  // namespace
}  // namespace dartem::net
