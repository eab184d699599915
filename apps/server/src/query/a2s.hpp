// The bytes of the server-query format that trackers and server browsers speak (A2S): the three
// requests we answer, the challenge that guards them, and the replies. Pure functions over bytes;
// every multi-byte number is little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace dartem::query {

// Every datagram of the format starts with -1 as a 32-bit integer: a reply in one piece.
inline constexpr std::uint8_t A2S_INFO = 0x54;
inline constexpr std::uint8_t A2S_PLAYER = 0x55;
inline constexpr std::uint8_t A2S_RULES = 0x56;
inline constexpr std::uint8_t S2C_CHALLENGE = 0x41;
inline constexpr std::uint8_t S2A_INFO = 0x49;
inline constexpr std::uint8_t S2A_PLAYER = 0x44;
inline constexpr std::uint8_t S2A_RULES = 0x45;

// The one payload A2S_INFO carries before its optional challenge, terminator included.
inline constexpr std::string_view INFO_PAYLOAD{"Source Engine Query\0", 20};

// The smallest request: header, kind and a challenge field.
inline constexpr std::size_t MIN_REQUEST_SIZE = 9;
// A challenge reply is as large as the smallest request, so it never amplifies.
inline constexpr std::size_t CHALLENGE_REPLY_SIZE = 9;
// What fits one datagram without the split format, which we never need.
inline constexpr std::size_t MAX_REPLY_SIZE = 1400;

// The first four bytes as a little-endian number; the caller has checked that there are four.
std::uint32_t read_u32(std::span<const std::uint8_t> bytes);

enum class QueryKind : std::uint8_t { Info, Player, Rules };

struct QueryRequest {
    QueryKind kind = QueryKind::Info;
    // Nothing when the client asks for a challenge (no field, or -1 in it).
    std::optional<std::uint32_t> challenge;
};

// The request, or nothing for anything that is not exactly one of the three requests: a wrong
// header, an unknown kind, a truncated or overlong datagram, another A2S_INFO payload.
std::optional<QueryRequest> parse_query_request(std::span<const std::uint8_t> datagram);

std::vector<std::uint8_t> encode_challenge(std::uint32_t challenge);

struct InfoReply {
    std::string name;
    std::string map;
    std::string folder;
    std::string game;
    std::string version;
    std::uint8_t players = 0;  // bots included, as the format counts them
    std::uint8_t max_players = 0;
    std::uint8_t bots = 0;
    std::uint16_t game_port = 0;  // sent in the extra-data field, since it differs from ours
};

struct PlayerEntry {
    std::string name;
    float seconds_connected = 0;
};

struct Rule {
    std::string name;
    std::string value;
};

// Strings stop at their first NUL byte (the terminator of the format). The info reply's strings
// are cut to MAX_INFO_STRING bytes at a character boundary; a player or rules reply that would
// pass MAX_REPLY_SIZE keeps the entries that fit.
inline constexpr std::size_t MAX_INFO_STRING = 64;
std::vector<std::uint8_t> encode_info(const InfoReply& info);
std::vector<std::uint8_t> encode_players(std::span<const PlayerEntry> players);
std::vector<std::uint8_t> encode_rules(std::span<const Rule> rules);

}  // namespace dartem::query
