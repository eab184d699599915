/*
 * Turns request datagrams into values and replies into bytes, keeping no state between calls. A
 * request passes one strict parser that checks sizes before it reads, so a result exists only for
 * an exact match. Replies are built in a small byte writer that starts each one with the four
 * header bytes and the kind, then appends fields in wire order. The two list replies reserve their
 * count first and fill it in at the end, when it is known how many entries fit.
 */
#include "query/a2s.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>

namespace dartem::query {

// Each byte is widened before its shift, since a plain byte would be promoted to a signed int and
// a high byte of 0x80 or more would reach the sign bit. The bytes 01 02 00 00 give 0x0201, which
// is 513.
std::uint32_t read_u32(std::span<const std::uint8_t> bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

namespace {

constexpr std::uint8_t HEADER[4] = {0xFF, 0xFF, 0xFF, 0xFF};
constexpr std::uint32_t ASK_FOR_CHALLENGE = 0xFFFFFFFF;
constexpr std::uint8_t INFO_PROTOCOL = 17;
constexpr std::uint8_t SERVER_DEDICATED = 'd';
constexpr std::uint8_t ENVIRONMENT_LINUX = 'l';
constexpr std::uint8_t EXTRA_DATA_GAME_PORT = 0x80;

// Maps the wire's -1 to nothing, so the responder treats a client that asks for a challenge like
// one that sent no field. Needs four bytes, which the parser's size checks guarantee.
std::optional<std::uint32_t> challenge_field(std::span<const std::uint8_t> bytes) {
    const std::uint32_t value = read_u32(bytes);
    if (value == ASK_FOR_CHALLENGE) return std::nullopt;
    return value;
}

// Up to the first NUL, so a name can never end the field early on the reader's side.
std::string_view until_nul(std::string_view text) {
    // Without a NUL, find returns npos and the minimum falls back to the full size, so the text
    // comes back whole.
    return text.substr(0, std::min(text.find('\0'), text.size()));
}

// Cut to `limit` bytes without splitting a UTF-8 sequence.
std::string_view cut(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    // text[end] is the first byte dropped; while it is a continuation byte (10xxxxxx) the cut
    // would fall inside a character, so it moves back. With a limit of 64, 63 ASCII letters and a
    // two-byte character have their continuation byte at index 64, so 63 bytes are kept.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

// Builds one reply. After construction five bytes are in place, so the first field after the kind
// lies at offset 5, which the list encoders rely on when they patch their counts.
class Writer {
  public:
    explicit Writer(std::uint8_t kind) {
        bytes_.assign(std::begin(HEADER), std::end(HEADER));
        u8(kind);
    }
    void u8(std::uint8_t value) { bytes_.push_back(value); }
    void u16(std::uint16_t value) {
        u8(static_cast<std::uint8_t>(value));
        u8(static_cast<std::uint8_t>(value >> 8));
    }
    void u32(std::uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8)
            u8(static_cast<std::uint8_t>(value >> shift));
    }
    // Sends the float's bit pattern through u32 and so in the same byte order: 1.0f is 0x3F800000
    // and goes out as 00 00 80 3F.
    void f32(float value) { u32(std::bit_cast<std::uint32_t>(value)); }
    void string(std::string_view text) {
        const std::string_view kept = until_nul(text);
        bytes_.insert(bytes_.end(), kept.begin(), kept.end());
        u8(0);
    }
    std::size_t size() const { return bytes_.size(); }
    std::vector<std::uint8_t>& bytes() { return bytes_; }

  private:
    std::vector<std::uint8_t> bytes_;
};

// Must equal what Writer::string appends, terminator included, because the list encoders use it to
// test the size before they write.
std::size_t string_size(std::string_view text) {
    return until_nul(text).size() + 1;
}

}  // namespace

std::optional<QueryRequest> parse_query_request(std::span<const std::uint8_t> datagram) {
    // Nine bytes at least make the kind at index 4 and a four-byte body readable for all the cases
    // below.
    if (datagram.size() < MIN_REQUEST_SIZE ||
        !std::equal(std::begin(HEADER), std::end(HEADER), datagram.begin())) {
        return std::nullopt;
    }
    const std::uint8_t kind = datagram[4];
    const auto body = datagram.subspan(5);
    switch (kind) {
        case A2S_INFO: {
            // The body is 20 bytes without a challenge or 24 with one. This has to come before the
            // memcmp, which reads 20 bytes where the minimum size promises only four.
            if (body.size() != INFO_PAYLOAD.size() && body.size() != INFO_PAYLOAD.size() + 4) {
                return std::nullopt;
            }
            if (std::memcmp(body.data(), INFO_PAYLOAD.data(), INFO_PAYLOAD.size()) != 0) {
                return std::nullopt;
            }
            if (body.size() == INFO_PAYLOAD.size()) return QueryRequest{QueryKind::Info, {}};
            return QueryRequest{QueryKind::Info,
                                challenge_field(body.subspan(INFO_PAYLOAD.size()))};
        }
        case A2S_PLAYER:
        case A2S_RULES:
            if (body.size() != 4) return std::nullopt;
            return QueryRequest{kind == A2S_PLAYER ? QueryKind::Player : QueryKind::Rules,
                                challenge_field(body)};
        default:
            return std::nullopt;
    }
}

std::vector<std::uint8_t> encode_challenge(std::uint32_t challenge) {
    Writer writer(S2C_CHALLENGE);
    writer.u32(challenge);
    // bytes() returns a reference, so without the move the vector would be copied; the writer is
    // not used again.
    return std::move(writer.bytes());
}

// The field order is the format itself, so fields can't be reordered. No check against
// MAX_REPLY_SIZE is needed: five strings of at most 65 bytes with their terminators and 18 fixed
// bytes make 343 at most.
std::vector<std::uint8_t> encode_info(const InfoReply& info) {
    Writer writer(S2A_INFO);
    writer.u8(INFO_PROTOCOL);
    writer.string(cut(info.name, MAX_INFO_STRING));
    writer.string(cut(info.map, MAX_INFO_STRING));
    writer.string(cut(info.folder, MAX_INFO_STRING));
    writer.string(cut(info.game, MAX_INFO_STRING));
    writer.u16(0);  // no Steam application number
    writer.u8(info.players);
    writer.u8(info.max_players);
    writer.u8(info.bots);
    writer.u8(SERVER_DEDICATED);
    writer.u8(ENVIRONMENT_LINUX);
    writer.u8(0);  // visibility: public, the game has no password
    writer.u8(0);  // no anti-cheat
    writer.string(cut(info.version, MAX_INFO_STRING));
    writer.u8(EXTRA_DATA_GAME_PORT);
    writer.u16(info.game_port);
    return std::move(writer.bytes());
}

std::vector<std::uint8_t> encode_players(std::span<const PlayerEntry> players) {
    Writer writer(S2A_PLAYER);
    writer.u8(0);  // the count, set once the entries that fit are known
    std::uint8_t count = 0;
    for (const PlayerEntry& player : players) {
        const std::size_t entry_size = 1 + string_size(player.name) + 4 + 4;
        // The count is one byte, so 255 entries is the ceiling. The first entry that doesn't fit
        // ends the list, even if a shorter one follows. A three-letter name takes 1 + 4 + 4 + 4 =
        // 13 bytes, so after the 6 leading bytes 107 such entries fit in 1400.
        if (count == 255 || writer.size() + entry_size > MAX_REPLY_SIZE) break;
        writer.u8(count);
        writer.string(player.name);
        writer.u32(0);  // the game keeps no score
        writer.f32(player.seconds_connected);
        ++count;
    }
    writer.bytes()[5] = count;
    return std::move(writer.bytes());
}

std::vector<std::uint8_t> encode_rules(std::span<const Rule> rules) {
    Writer writer(S2A_RULES);
    // Holds the place of the two-byte count at offsets 5 and 6. It can't overflow: a rule takes at
    // least two bytes, so fewer than 700 fit.
    writer.u16(0);
    std::uint16_t count = 0;
    for (const Rule& rule : rules) {
        if (writer.size() + string_size(rule.name) + string_size(rule.value) > MAX_REPLY_SIZE) {
            break;
        }
        writer.string(rule.name);
        writer.string(rule.value);
        ++count;
    }
    writer.bytes()[5] = static_cast<std::uint8_t>(count);
    writer.bytes()[6] = static_cast<std::uint8_t>(count >> 8);
    return std::move(writer.bytes());
}

}  // namespace dartem::query
