/*
 * Builds the list of datagrams for the capture, each with a label, its endpoints and the fault
 * expected of it. make_samples first encodes the well-formed messages, then makes damaged copies
 * by cutting or patching encoded bytes, and at last sends a few on another port. Everything passes
 * through SampleList, whose order becomes the order of the frames. The byte offsets in the patches
 * are tied to the wire layout, so a change of layout means going through them again.
 */
#include "samples.hpp"

#include <bit>
#include <cstring>
#include <limits>
#include <utility>

#include "dartem/net/codec.hpp"
#include "dartem/testing/worked_example.hpp"

namespace dartem::tools {

namespace {

namespace net = dartem::net;
using Bytes = std::vector<std::uint8_t>;

// Client and server have different addresses as well as ports, so the direction of a frame can be
// read from either. The OTHER pair is for the samples away from the game port.
constexpr UdpEndpoint SERVER{{127, 0, 0, 1}, GAME_PORT};
constexpr UdpEndpoint CLIENT{{127, 0, 0, 2}, 50001};
constexpr UdpEndpoint OTHER_SERVER{{127, 0, 0, 1}, OTHER_PORT};
constexpr UdpEndpoint OTHER_CLIENT{{127, 0, 0, 5}, 45001};

// Exactly `size` bytes of valid UTF-8 with two- and four-byte characters in it.
std::string longest_text(std::size_t size) {
    std::string text;
    const std::string pieces[] = {"Zażółć gęślą jaźń ", "🎯 ", "dart "};
    for (std::size_t i = 0;; ++i) {
        const auto& piece = pieces[i % 3];
        // Stops at the first piece that doesn't fit whole, so no character is split, and one-byte
        // '!' fills the rest. The pieces take 27, 5 and 5 bytes: for 32 the first two fit exactly,
        // and for 200 five rounds make 185 and 15 '!' follow.
        if (text.size() + piece.size() > size) break;
        text += piece;
    }
    text.append(size - text.size(), '!');
    return text;
}

// The direction depends on the kind alone. Kinds not listed, such as PlayerState and Ping, go from
// client to server.
bool sent_by_server(net::MessageType type) {
    using T = net::MessageType;
    return type == T::Welcome || type == T::PlayerLeft || type == T::Pong || type == T::Action ||
           type == T::PlayerInfo;
}

// Collects samples in the order of the calls. add encodes a message and expects no fault; raw
// takes finished bytes, which is how damaged ones get in; both end in the same construction, so
// endpoints are chosen in one place.
class SampleList {
  public:
    // A message as the encoder writes it, sent the way it travels.
    void add(std::string label, const net::Message& message) {
        auto bytes = net::encode_message(message);
        const bool from_server = sent_by_server(net::message_type(message));
        raw(std::move(label), std::move(bytes), Fault::None, from_server);
    }

    // The bytes are stored as given, without a check. The fault is the caller's claim, which the
    // tool later compares with what the decoder does.
    void raw(std::string label, Bytes bytes, Fault fault, bool from_server = false) {
        Sample sample;
        sample.label = std::move(label);
        sample.frame.source = from_server ? SERVER : CLIENT;
        sample.frame.destination = from_server ? CLIENT : SERVER;
        sample.frame.payload = std::move(bytes);
        sample.fault = fault;
        samples_.push_back(std::move(sample));
    }

    // The same on a port the dissector does not know.
    void elsewhere(std::string label, Bytes bytes, Fault fault, bool dartem = true) {
        raw(std::move(label), std::move(bytes), fault);
        // Replaces the endpoints raw has just chosen, so it must follow that call directly, while
        // the new sample is still the last.
        samples_.back().frame.source = OTHER_CLIENT;
        samples_.back().frame.destination = OTHER_SERVER;
        samples_.back().dartem = dartem;
    }

    std::vector<Sample> take() { return std::move(samples_); }

  private:
    std::vector<Sample> samples_;
};

// Writes the float's bits lowest byte first, straight into an encoded message: 1000.5f is
// 0x447A2000 and goes in as 00 20 7A 44. All four bytes from offset on must already exist.
void put_f32(Bytes& bytes, std::size_t offset, float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

Bytes with_version(Bytes bytes, std::uint8_t version) {
    // The version byte follows the four bytes of magic. The parameter is a copy, so the caller's
    // message stays intact for other samples.
    bytes[4] = version;
    return bytes;
}

// Takes a copy as well. The size must not exceed the current one, or resize would append zeros
// instead of cutting.
Bytes cut(Bytes bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

// Holds values the decoder must still accept: position and velocity lie on their limits with both
// signs, while aim_target runs up to the largest finite float. Integers are at or near their
// extremes, so a reader with a wrong width or sign shows a wrong value.
net::PlayerState extreme_state() {
    constexpr float largest = std::numeric_limits<float>::max();
    return net::PlayerState{.player_id = 65535,
                            .opaque32 = 0xDEADBEEF,
                            .pos = {net::POS_LIMIT, -net::POS_LIMIT, 0.125f},
                            .aim_target = {1e30f, -largest, 1e-30f},
                            .vel = {net::VEL_LIMIT, -net::VEL_LIMIT, -0.1f},
                            .heading = -359.99f,
                            .ped_hash = 0xFFFFFFFFFFFFFFFF,
                            .veh_hash = 0x8000000000000001,
                            .weapon_hash = 0xFFFFFFFF,
                            .seat = -1,
                            .move_state = 0xFF,
                            .hp = 65535,
                            .veh_flags = 0x7F,
                            .level = 255,
                            .opaque_a = 0xAB,
                            .opaque_b = 0xFF};
}

// Varies every member with i, so records that are swapped or misaligned show up. For i = 1 the key
// is 0x01010101, the hash starts with FF instead of FE, pos.x is at the positive limit, vel.x at
// the negative one, and the flag is false. For i = 31 the heading is 348.75.
net::ObjectRecord record(std::uint32_t i) {
    return net::ObjectRecord{
        .key = i * 0x01010101u,
        .hash = 0xFEDCBA9876543210ull ^ (static_cast<std::uint64_t>(i) << 56),
        .pos = {i % 2 ? net::POS_LIMIT : -net::POS_LIMIT, 1.5f * static_cast<float>(i), -0.25f},
        .vel = {i % 3 ? -net::VEL_LIMIT : net::VEL_LIMIT, 0.5f, 3.0f * static_cast<float>(i)},
        .heading = static_cast<float>(i) * 11.25f,
        .flag = i % 2 == 0};
}

net::ObjectBatch full_batch() {
    net::ObjectBatch batch{.player_id = 12, .records = {}};
    // Fills the batch to the limit, 32 records, which is the largest the decoder accepts; one more
    // makes the invalid sample later on.
    for (std::uint32_t i = 0; i < net::MAX_OBJECTS; ++i)
        batch.records.push_back(record(i));
    return batch;
}

net::ValueList full_values() {
    net::ValueList list{.player_id = 13, .values = {}};
    // Counts down by 3 from the largest value, so all 64 differ and need the full 32 bits: the
    // last is 0xFFFFFF42.
    for (std::uint32_t i = 0; i < net::MAX_VALUES; ++i)
        list.values.push_back(0xFFFFFFFFu - i * 3);
    return list;
}

net::PairList full_pairs() {
    net::PairList list{.player_id = 14, .pairs = {}};
    for (std::uint32_t i = 0; i < net::MAX_PAIRS; ++i) {
        // Keeps the two halves apart by the top bit, so a swapped pair is visible. The last of the
        // 48 is 0x2F with 0x8000002F.
        list.pairs.push_back({.first = i, .second = 0x80000000u + i});
    }
    return list;
}

// One message of every kind, the first of each kind also the base of the damaged copies.
std::vector<std::pair<std::string, net::Message>> well_formed() {
    // In the list below, messages of one kind must stand next to each other, since make_samples
    // spots the first of a kind by comparing it with its neighbour.
    const std::string longest_name = longest_text(net::MAX_NAME_BYTES);
    const std::string longest_line = longest_text(net::MAX_TEXT_BYTES);
    return {
        {"Join Kasia", net::Join{"Kasia"}},
        {"Join empty name", net::Join{""}},
        {"Join longest ASCII name", net::Join{"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"}},
        {"Join longest UTF-8 name", net::Join{longest_name}},
        {"Welcome", net::Welcome{.player_id = 1, .hour = 12, .minute = 30, .weather_hash = 0x2A}},
        {"Welcome largest values",
         net::Welcome{.player_id = 65535, .hour = 23, .minute = 59, .weather_hash = 0xFFFFFFFF}},
        {"PlayerState worked example", dartem::testing::worked_example_state()},
        {"PlayerState at every bound", extreme_state()},
        {"WorldState",
         net::WorldState{.hour = 6, .minute = 5, .weather_hash = 0x0BADF00D, .level = 6}},
        {"WorldState zero", net::WorldState{}},
        {"Chat", net::Chat{.player_id = 3, .name = "Kasia", .text = "cześć"}},
        {"Chat empty", net::Chat{.player_id = 7, .name = "", .text = ""}},
        {"Chat from the server", net::Chat{.player_id = 0, .name = "SERVER", .text = "restart"}},
        {"Chat longest name and text",
         net::Chat{.player_id = 65535, .name = longest_name, .text = longest_line}},
        {"PlayerLeft", net::PlayerLeft{.player_id = 12}},
        {"Ping", net::Ping{.token = 0x12345678}},
        {"Ping largest token", net::Ping{.token = 0xFFFFFFFF}},
        {"Pong", net::Pong{.token = 0x12345678}},
        {"Action kill", net::Action{.target_id = 3, .action = "kill"}},
        {"Action to everyone, empty", net::Action{.target_id = 0, .action = ""}},
        {"Action longest text", net::Action{.target_id = 65535, .action = longest_line}},
        {"Impact",
         net::Impact{.target_id = 5, .damage = 40, .weapon_hash = 0xA2719263, .bone = -1}},
        {"Impact extreme values", net::Impact{.target_id = 65535,
                                              .damage = std::numeric_limits<std::int32_t>::min(),
                                              .weapon_hash = 0xFFFFFFFF,
                                              .bone = std::numeric_limits<std::int32_t>::max()}},
        {"PlayerInfo ghost", net::PlayerInfo{.player_id = 99, .name = "Mirror Ghost"}},
        {"PlayerInfo longest name", net::PlayerInfo{.player_id = 1, .name = longest_name}},
        {"PlayerAux", net::PlayerAux{.player_id = 4,
                                     .aux_a = 1,
                                     .aux_b = 2,
                                     .aux_c = 0x3F800000,
                                     .aux_d = 4,
                                     .aux_e = 5,
                                     .aux_f = 0x0606,
                                     .aux_g = 0x0707,
                                     .aux_h = 8}},
        {"PlayerAux largest values", net::PlayerAux{.player_id = 65535,
                                                    .aux_a = 0xFF,
                                                    .aux_b = 0xFF,
                                                    .aux_c = 0xFFFFFFFF,
                                                    .aux_d = 0xFF,
                                                    .aux_e = 0xFF,
                                                    .aux_f = 0xFFFF,
                                                    .aux_g = 0xFFFF,
                                                    .aux_h = 0xFF}},
        {"ObjectBatch one record", net::ObjectBatch{.player_id = 3, .records = {record(1)}}},
        {"ObjectBatch empty", net::ObjectBatch{.player_id = 3, .records = {}}},
        {"ObjectBatch full", full_batch()},
        {"ValueList", net::ValueList{.player_id = 3, .values = {1, 0xFFFFFFFF}}},
        {"ValueList empty", net::ValueList{.player_id = 3, .values = {}}},
        {"ValueList full", full_values()},
        {"PairList (1, 2), (3, 4)", net::PairList{.player_id = 3, .pairs = {{1, 2}, {3, 4}}}},
        {"PairList empty", net::PairList{.player_id = 3, .pairs = {}}},
        {"PairList full", full_pairs()},
    };
}

}  // namespace

std::vector<Sample> make_samples() {
    SampleList list;
    const auto messages = well_formed();
    for (const auto& [label, message] : messages)
        list.add(label, message);

    // Every kind cut by one byte, from the first sample of each kind.
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const auto type = net::message_type(messages[i].second);
        // Looks only at the previous entry: of the four Join messages just the first is cut, and
        // the fifteen kinds give fifteen cut samples.
        if (i > 0 && net::message_type(messages[i - 1].second) == type) continue;
        const auto bytes = net::encode_message(messages[i].second);
        list.raw(messages[i].first + ", last byte cut", cut(bytes, bytes.size() - 1),
                 Fault::Truncated, sent_by_server(type));
    }

    const auto join = net::encode_message(net::Join{"Kasia"});
    const auto state = net::encode_message(dartem::testing::worked_example_state());
    const auto batch = net::encode_message(full_batch());

    // The header is whole here, but the length byte of the name that should follow is gone.
    list.raw("header only", cut(join, net::HEADER_SIZE), Fault::Truncated);
    list.raw("magic and version only", cut(join, 5), Fault::Truncated);
    list.raw("magic only", cut(join, 4), Fault::Truncated);
    // A full batch is 9 + 32 * 41 = 1321 bytes. Cutting 20 leaves 21 of the last record's 41, so
    // the count promises more than is there.
    list.raw("ObjectBatch cut inside its last record", cut(batch, batch.size() - 20),
             Fault::Truncated);
    // Forty of the 80 bytes end just after vel.x, on the border between two fields.
    list.raw("PlayerState cut in half", cut(state, 40), Fault::Truncated);

    list.raw("Join version 1", with_version(join, 1), Fault::Version);
    list.raw("PlayerState version 3", with_version(state, 3), Fault::Version);
    // The version is judged before the length: these five bytes are a version fault, whereas five
    // bytes with the right version are truncated.
    list.raw("magic and version 1 only", cut(with_version(join, 1), 5), Fault::Version);

    {
        auto bytes = join;
        // Valid type codes run from 1 to 15, so 0 and 16 are the nearest on either side. The
        // second patch reuses the same copy, as it overwrites the same byte.
        bytes[5] = 0;
        list.raw("type code 0", bytes, Fault::Invalid);
        bytes[5] = 16;
        list.raw("type code 16", bytes, Fault::Invalid);
        bytes = join;
        // On the game port a wrong magic is a fault to report; on another port the datagram simply
        // belongs to someone else.
        bytes[3] = '1';
        list.raw("magic DX31 on the game port", bytes, Fault::Invalid);
    }
    {
        // Name length over the limit with all its bytes present, then invalid UTF-8 forms.
        auto bytes = net::encode_message(net::Join{""});
        // Byte 6, right after the header, is the length of the name. The 33 bytes it announces are
        // added too, so the limit is the only rule broken and the datagram doesn't count as
        // truncated.
        bytes[6] = net::MAX_NAME_BYTES + 1;
        bytes.insert(bytes.end(), net::MAX_NAME_BYTES + 1, 'a');
        list.raw("Join name of 33 bytes", bytes, Fault::Invalid);
        // Each entry breaks another rule of UTF-8: FF never occurs, C0 AF spells "/" in two bytes,
        // ED A0 80 would be U+D800, F4 90 80 80 would be U+110000, and C5 lacks its second byte.
        const std::pair<const char*, Bytes> bad_utf8[] = {
            {"stray FF", {0xFF}},
            {"overlong slash", {0xC0, 0xAF}},
            {"surrogate", {0xED, 0xA0, 0x80}},
            {"above U+10FFFF", {0xF4, 0x90, 0x80, 0x80}},
            {"character cut at the end", {'o', 'k', 0xC5}},
        };
        for (const auto& [what, text] : bad_utf8) {
            auto named = net::encode_message(net::Join{""});
            // The length matches the bytes appended, which leaves the encoding as the only fault.
            named[6] = static_cast<std::uint8_t>(text.size());
            named.insert(named.end(), text.begin(), text.end());
            list.raw(std::string("Join name with ") + what, named, Fault::Invalid);
        }
    }
    {
        // The numbers are byte offsets in the datagram. After 6 bytes of header, 2 of player_id
        // and 4 of opaque32, pos starts at 12, aim_target at 24, vel at 36 and heading at 48; y
        // and z lie 4 and 8 further. Near 100000 floats are 1/128 apart, so 100000.1f doesn't
        // round back to 100000.
        const std::pair<const char*, std::pair<std::size_t, float>> bad_floats[] = {
            {"pos.x 100000.1", {12, 100000.1f}},
            {"pos.z -inf", {20, -std::numeric_limits<float>::infinity()}},
            {"aim_target.y NaN", {28, std::numeric_limits<float>::quiet_NaN()}},
            {"vel.y -1000.1", {40, -1000.1f}},
            {"heading NaN", {48, std::numeric_limits<float>::quiet_NaN()}},
        };
        for (const auto& [what, change] : bad_floats) {
            // Starts from the intact state each time, so every sample has one bad value.
            auto bytes = state;
            put_f32(bytes, change.first, change.second);
            list.raw(std::string("PlayerState ") + what, bytes, Fault::Invalid);
        }
        // The size check comes first: a short datagram is truncated whatever it holds.
        auto bytes = cut(state, 79);
        // The heading fills bytes 48 to 51 and so survives the cut: both faults are present, and
        // the sample fixes which one is reported.
        put_f32(bytes, 48, std::numeric_limits<float>::quiet_NaN());
        list.raw("PlayerState of 79 bytes with a NaN heading", bytes, Fault::Truncated);
    }
    {
        auto bytes = batch;
        // Nine bytes come before the records: header, player_id and count. Each record takes 41,
        // and vel.x follows 4 bytes of key, 8 of hash and 12 of pos, which gives offset 1304. Only
        // a check of every record finds it.
        put_f32(bytes, 9 + 41 * 31 + 24, 1000.5f);  // the last record's vel.x
        list.raw("ObjectBatch with vel.x 1000.5 in its last record", bytes, Fault::Invalid);

        bytes = batch;
        // Byte 8 is the record count, after the header and the two bytes of player_id.
        bytes[8] = net::MAX_OBJECTS + 1;
        const auto extra =
            net::encode_message(net::ObjectBatch{.player_id = 0, .records = {record(7)}});
        // Skips the 9 bytes before the first record, so exactly one whole record is appended. All
        // 33 are then present, and the count is too high without the data being short.
        bytes.insert(bytes.end(), extra.begin() + 9, extra.end());
        list.raw("ObjectBatch of 33 records", bytes, Fault::Invalid);

        auto values = net::encode_message(full_values());
        values[8] = net::MAX_VALUES + 1;
        // One more value of four bytes, to match the raised count.
        values.insert(values.end(), {1, 2, 3, 4});
        list.raw("ValueList of 65 values", values, Fault::Invalid);

        auto pairs = net::encode_message(full_pairs());
        pairs[8] = net::MAX_PAIRS + 1;
        // A pair is two 32-bit numbers, so eight bytes make the 49th.
        pairs.insert(pairs.end(), 8, 0x11);
        list.raw("PairList of 49 pairs", pairs, Fault::Invalid);

        auto long_text =
            net::encode_message(net::Chat{.player_id = 3, .name = "Kasia", .text = ""});
        // With an empty text the last byte of the message is the length of that text, so it can be
        // patched from the end; the 201 bytes it announces follow.
        long_text.back() = net::MAX_TEXT_BYTES + 1;
        long_text.insert(long_text.end(), net::MAX_TEXT_BYTES + 1, 'x');
        list.raw("Chat text of 201 bytes", long_text, Fault::Invalid, true);
    }
    {
        // Accepted by the decoder although no encoder writes them.
        auto bytes = state;
        // The decoder ignores what follows a complete message, so no fault is expected, but the
        // three bytes must be shown as trailing data.
        bytes.insert(bytes.end(), {0xDE, 0xAD, 0xBE});
        list.raw("PlayerState with three trailing bytes", bytes, Fault::None);
        auto flagged =
            net::encode_message(net::ObjectBatch{.player_id = 3, .records = {record(1)}});
        // The flag is the last byte of a record and so of this one-record message. A value other
        // than 0 or 1 is accepted.
        flagged.back() = 0x05;
        list.raw("ObjectBatch flag byte 05", flagged, Fault::None);
    }

    // The magic alone finds the protocol on other ports; anything else there is not ours.
    list.elsewhere("Join Kasia on another port", join, Fault::None);
    list.elsewhere("ObjectBatch full on another port", batch, Fault::None);
    list.elsewhere("Join version 1 on another port", with_version(join, 1), Fault::Version);
    // Sixty bytes end right after ped_hash. The header is whole, so the datagram is recognised by
    // its magic and still has to be reported as truncated.
    list.elsewhere("PlayerState cut on another port", cut(state, 60), Fault::Truncated);
    // Marked as not dartem, so the tool doesn't hold the decoder's verdict against the fault, and
    // the expected kind name is empty.
    list.elsewhere("other protocol on another port", {'h', 'e', 'l', 'l', 'o'}, Fault::None, false);
    return list.take();
}

}  // namespace dartem::tools
