/*
 * Builds test datagrams for a server in three sets: valid ones, ones broken on purpose, and random
 * bytes. The valid samples are the base of the broken set, which truncates each of them and spoils
 * its header, then adds strings and lists assembled by hand and floats patched into encoded
 * messages. Float positions come from the wire library's field offsets, but the header positions 4
 * and 5, the count byte at 8 and the element sizes 41, 4 and 8 are written out here and must
 * follow any change of the protocol.
 */
#include "malformed.hpp"

#include <bit>
#include <cstring>
#include <limits>
#include <string>

#include "dartem/net/codec.hpp"
#include "dartem/net/fields.hpp"

namespace dartem::bot {

namespace {

// Offsets of the float fields in a PlayerState datagram, and in the first record of an
// ObjectBatch (after the header, the player number and the count byte), from the wire library's
// own field order.
template <class M, class T>
std::size_t in_datagram(T M::*field) {
    // Field offsets count from the start of the message body, so the header is added to get a
    // position in the datagram.
    return net::HEADER_SIZE + net::field_offset(field).value();
}
const std::size_t STATE_POS = in_datagram(&net::PlayerState::pos);
const std::size_t STATE_AIM = in_datagram(&net::PlayerState::aim_target);
const std::size_t STATE_VEL = in_datagram(&net::PlayerState::vel);
const std::size_t STATE_HEADING = in_datagram(&net::PlayerState::heading);
// The extra 1 steps over the count byte, which comes ahead of the records.
const std::size_t FIRST_RECORD =
    net::HEADER_SIZE + net::field_offset(&net::ObjectBatch::records).value() + 1;
const std::size_t BATCH_FIRST_POS =
    FIRST_RECORD + net::field_offset(&net::ObjectRecord::pos).value();
const std::size_t BATCH_FIRST_VEL =
    FIRST_RECORD + net::field_offset(&net::ObjectRecord::vel).value();
const std::size_t BATCH_FIRST_HEADING =
    FIRST_RECORD + net::field_offset(&net::ObjectRecord::heading).value();

Datagram encode(const net::Message& message) {
    return net::encode_message(message);
}

// Overwrites four bytes in little-endian order whatever the host's own order: 1.0f is 0x3f800000
// and becomes 00 00 80 3f. The datagram must already reach offset + 4.
void put_float(Datagram& datagram, std::size_t offset, float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    for (std::size_t i = 0; i < 4; ++i) {
        datagram[offset + i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
}

// Position and velocity sit exactly on their limits, which are still valid, so the smallest step
// beyond them in crafted_malformed() is a fault. The aim target is far larger because it only has
// to be finite.
net::PlayerState sample_state() {
    net::PlayerState state;
    state.player_id = 1;
    state.opaque32 = 0xdeadbeef;
    state.pos = {100000.0f, -100000.0f, 5.0f};
    state.aim_target = {1e30f, 0.0f, -1e30f};
    state.vel = {1000.0f, -1000.0f, 0.0f};
    state.heading = 359.0f;
    state.seat = -1;
    state.hp = 200;
    return state;
}

// Takes 41 bytes on the wire: 4 for the key, 8 for the next number, 12 each for position and
// velocity, 4 for the heading and 1 for the flag.
net::ObjectRecord sample_record(std::uint32_t key) {
    return {key, 0xa10bb1f7eda7d841, {1.0f, 2.0f, 3.0f}, {0.5f, 0.0f, -0.5f}, 90.0f, true};
}

// A string field whose length byte says `length` and that carries that many bytes of 'x'.
Datagram with_string(net::MessageType type, std::size_t before, std::size_t length) {
    // Encoding an empty Join supplies the magic and version. Cutting to six bytes leaves just the
    // header, whose last byte is then replaced by the wanted type.
    Datagram datagram = encode(net::Join{});
    datagram.resize(6);
    datagram[5] = static_cast<std::uint8_t>(type);
    // Zero bytes for the fields ahead of the string: 2 where a player number comes first, 0 for a
    // Join.
    datagram.insert(datagram.end(), before, 0);
    // The cast keeps the low eight bits, so `length` has to stay below 256 for the prefix to match
    // the bytes that follow.
    datagram.push_back(static_cast<std::uint8_t>(length));
    datagram.insert(datagram.end(), length, 'x');
    return datagram;
}

// A list whose count byte says `count` with that many elements of `element` zero bytes.
Datagram with_list(net::MessageType type, std::size_t count, std::size_t element) {
    Datagram datagram = encode(net::Join{});
    datagram.resize(6);
    datagram[5] = static_cast<std::uint8_t>(type);
    // Player number 1 as two little-endian bytes, then the count, which therefore lands at index
    // 8.
    datagram.insert(datagram.end(), {1, 0, static_cast<std::uint8_t>(count)});
    datagram.insert(datagram.end(), count * element, 0);
    return datagram;
}

}  // namespace

// These must stay valid: crafted_malformed() relies on each fault it adds being the reason for the
// rejection.
std::vector<Datagram> valid_samples() {
    const std::string name(net::MAX_NAME_BYTES, 'n');
    const std::string text(net::MAX_TEXT_BYTES, 't');
    std::vector<net::ObjectRecord> records;
    for (std::uint32_t i = 0; i < net::MAX_OBJECTS; ++i)
        records.push_back(sample_record(i));
    const std::vector<std::uint32_t> values(net::MAX_VALUES, 7);
    const std::vector<net::Pair> pairs(net::MAX_PAIRS, net::Pair{1, 2});
    return {
        encode(net::Join{name}),
        encode(net::Welcome{1, 12, 0, 0}),
        encode(sample_state()),
        encode(net::WorldState{23, 59, 0xabc, 6}),
        encode(net::Chat{1, name, text}),
        encode(net::PlayerLeft{1}),
        encode(net::Ping{42}),
        encode(net::Pong{42}),
        encode(net::Action{1, text}),
        encode(net::Impact{1, 25, 0x362c337e, -1}),
        encode(net::PlayerInfo{1, name}),
        encode(net::PlayerAux{1, 1, 2, 3, 4, 5, 6, 7, 8}),
        encode(net::ObjectBatch{1, records}),
        encode(net::ValueList{1, values}),
        encode(net::PairList{1, pairs}),
    };
}

std::vector<Datagram> crafted_malformed() {
    std::vector<Datagram> out;
    for (const Datagram& sample : valid_samples()) {
        // Starts at the empty datagram and stops one byte short of the whole, so the valid sample
        // itself is never added.
        for (std::size_t length = 0; length < sample.size(); ++length) {
            out.emplace_back(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(length));
        }
        Datagram magic = sample;
        magic[0] = 'd';
        out.push_back(magic);
        // None of these may equal net::PROTOCOL_VERSION, or the full-length copy would be valid.
        // The second copy ends right after the version byte, so it has no type at all.
        for (const std::uint8_t version : {0, 1, 3, 255}) {
            Datagram wrong = sample;
            wrong[4] = version;
            out.push_back(wrong);
            out.emplace_back(wrong.begin(), wrong.begin() + 5);
        }
    }
    const Datagram ping = encode(net::Ping{1});
    // The fifteen kinds use codes 1 to 15; 0 and 16 are the nearest codes outside them.
    for (const std::uint8_t type : {0, 16, 255}) {
        Datagram wrong = ping;
        wrong[5] = type;
        out.push_back(wrong);
    }

    // Strings: one byte over the limit, longer than the datagram, invalid UTF-8.
    out.push_back(with_string(net::MessageType::Join, 0, net::MAX_NAME_BYTES + 1));
    out.push_back(with_string(net::MessageType::PlayerInfo, 2, net::MAX_NAME_BYTES + 1));
    out.push_back(with_string(net::MessageType::Action, 2, net::MAX_TEXT_BYTES + 1));
    // The name of four bytes is fine, so the decoder has to get past it and reject the second
    // string, the text.
    Datagram chat = with_string(net::MessageType::Chat, 2, 4);
    chat.push_back(static_cast<std::uint8_t>(net::MAX_TEXT_BYTES + 1));
    chat.insert(chat.end(), net::MAX_TEXT_BYTES + 1, 'y');
    out.push_back(chat);
    Datagram short_join = with_string(net::MessageType::Join, 0, 5);
    // The length byte still says 5 but only 4 bytes remain.
    short_join.pop_back();
    out.push_back(short_join);
    // In order: a byte that never occurs in UTF-8, an overlong form, a surrogate, a sequence cut
    // short, and a code point above U+10FFFF.
    for (const Datagram& bad : {Datagram{0xff}, Datagram{0xc0, 0xaf}, Datagram{0xed, 0xa0, 0x80},
                                Datagram{0xe2, 0x82}, Datagram{0xf4, 0x90, 0x80, 0x80}}) {
        Datagram join = with_string(net::MessageType::Join, 0, 0);
        // With length 0 the last byte is the length byte itself, so it can be set to the size of
        // the bad text before that is appended.
        join.back() = static_cast<std::uint8_t>(bad.size());
        join.insert(join.end(), bad.begin(), bad.end());
        out.push_back(join);
    }

    // Lists: one element over the limit, and a count the datagram does not hold.
    out.push_back(with_list(net::MessageType::ObjectBatch, net::MAX_OBJECTS + 1, 41));
    out.push_back(with_list(net::MessageType::ValueList, net::MAX_VALUES + 1, 4));
    out.push_back(with_list(net::MessageType::PairList, net::MAX_PAIRS + 1, 8));
    for (const auto& [type, element] :
         {std::pair{net::MessageType::ObjectBatch, 41}, std::pair{net::MessageType::ValueList, 4},
          std::pair{net::MessageType::PairList, 8}}) {
        Datagram overstated = with_list(type, 2, static_cast<std::size_t>(element));
        // Two elements are present and the count now claims three.
        overstated[8] = 3;
        out.push_back(overstated);
    }

    // Floats: NaN, infinities and values just past the position and velocity limits.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Datagram state = encode(sample_state());
    // Adding 4 or 8 to an offset selects the second or third component of a vector. 100000.1f is a
    // distinct float from 100000, since neighbours there are less than 0.01 apart.
    const std::vector<std::pair<std::size_t, float>> state_faults = {
        {STATE_POS, nan},
        {STATE_POS + 4, inf},
        {STATE_POS + 8, -inf},
        {STATE_POS, 100000.1f},
        {STATE_POS + 4, -100001.0f},
        {STATE_AIM, nan},
        {STATE_AIM + 8, inf},
        {STATE_VEL, nan},
        {STATE_VEL + 4, 1000.1f},
        {STATE_VEL + 8, -1001.0f},
        {STATE_HEADING, nan},
        {STATE_HEADING, -inf},
    };
    for (const auto& [offset, value] : state_faults) {
        Datagram bad = state;
        put_float(bad, offset, value);
        out.push_back(bad);
    }
    const Datagram batch = encode(net::ObjectBatch{1, {sample_record(1), sample_record(2)}});
    // The last entry adds one record size of 41 to reach the position of the second record, so a
    // decoder that checks just the first one is caught.
    const std::vector<std::pair<std::size_t, float>> batch_faults = {
        {BATCH_FIRST_POS, nan},     {BATCH_FIRST_POS + 4, 100000.5f}, {BATCH_FIRST_VEL, -1000.5f},
        {BATCH_FIRST_VEL + 8, inf}, {BATCH_FIRST_HEADING, nan},       {BATCH_FIRST_POS + 41, -inf},
    };
    for (const auto& [offset, value] : batch_faults) {
        Datagram bad = batch;
        put_float(bad, offset, value);
        out.push_back(bad);
    }
    return out;
}

// All randomness comes from the caller's generator, so reseeding it the same way repeats the same
// datagrams.
Datagram random_datagram(std::mt19937_64& rng) {
    std::uniform_int_distribution<std::size_t> length(0, 300);
    std::uniform_int_distribution<int> byte(0, 255);
    Datagram datagram(length(rng));
    for (auto& b : datagram)
        b = static_cast<std::uint8_t>(byte(rng));
    // Values below 128 are half of the range. Datagrams shorter than six bytes have no room for a
    // header and stay random.
    if (datagram.size() >= 6 && byte(rng) < 128) {
        std::memcpy(datagram.data(), net::MAGIC.data(), net::MAGIC.size());
        datagram[4] = net::PROTOCOL_VERSION;
        // Never a Join: random bytes must not take a player's place.
        datagram[5] = static_cast<std::uint8_t>(2 + byte(rng) % 14);
    }
    return datagram;
}

}  // namespace dartem::bot
