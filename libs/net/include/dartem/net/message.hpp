// The game protocol's messages: one plain struct per kind, gathered in the `Message` variant.
// A game client can include this header and link dartem_net; it depends on nothing else.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace dartem::net {

inline constexpr std::array<std::uint8_t, 4> MAGIC = {'D', 'X', '3', '0'};
// A datagram with any other version byte is refused as OtherVersion. The C header repeats this
// number and the limits below as macros, so change both together.
inline constexpr std::uint8_t PROTOCOL_VERSION = 2;
// Four magic bytes, one version byte and one type code.
inline constexpr std::size_t HEADER_SIZE = 6;

// Limits count bytes, not characters. The encoder cuts what is longer while the decoder refuses
// it, and each length or count travels in a single byte, so no limit can pass 255.
inline constexpr std::size_t MAX_NAME_BYTES = 32;
inline constexpr std::size_t MAX_TEXT_BYTES = 200;
inline constexpr std::size_t MAX_OBJECTS = 32;
inline constexpr std::size_t MAX_VALUES = 64;
inline constexpr std::size_t MAX_PAIRS = 48;
// Applied to each component's absolute value, not to the vector's length. `aim_target` is checked
// for finiteness only.
inline constexpr float POS_LIMIT = 100000.0f;
inline constexpr float VEL_LIMIT = 1000.0f;

// Type codes on the wire; the order of `Message`'s alternatives follows them (code = index + 1).
enum class MessageType : std::uint8_t {
    // Codes are part of the wire format, so existing ones must keep their values. A new kind goes
    // at the end here and at the end of `Message`, because message_type() derives the code from
    // the position.
    Join = 1,
    Welcome = 2,
    PlayerState = 3,
    WorldState = 4,
    Chat = 5,
    PlayerLeft = 6,
    Ping = 7,
    Pong = 8,
    Action = 9,
    Impact = 10,
    PlayerInfo = 11,
    PlayerAux = 12,
    ObjectBatch = 13,
    ValueList = 14,
    PairList = 15,
};

// Travels as 12 bytes. A NaN would make a value unequal to itself, but the decoder refuses floats
// that are not finite, so decoded messages compare reliably.
struct Vec3 {
    float x = 0;
    float y = 0;
    float z = 0;
    friend bool operator==(const Vec3&, const Vec3&) = default;
};

struct Join {
    std::string name;
    friend bool operator==(const Join&, const Join&) = default;
};

// Integers are not range-checked on decoding, so an hour of 25 arrives as 25 and the reader has to
// cope with it.
struct Welcome {
    std::uint16_t player_id = 0;
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    std::uint32_t weather_hash = 0;
    friend bool operator==(const Welcome&, const Welcome&) = default;
};

// The bits of PlayerState's `move_state`, as clients set them. The server reads them only to
// play the mirror ghost.
namespace move_flags {
// Flags combine by OR: 0x51 is AIMING, SHOOTING and MOVING together (0x40 + 0x10 + 0x01).
inline constexpr std::uint8_t MOVING = 0x01;
inline constexpr std::uint8_t SPRINTING = 0x02;
inline constexpr std::uint8_t CLIMBING = 0x04;
inline constexpr std::uint8_t RAGDOLL = 0x08;
inline constexpr std::uint8_t SHOOTING = 0x10;
inline constexpr std::uint8_t RELOADING = 0x20;
inline constexpr std::uint8_t AIMING = 0x40;
inline constexpr std::uint8_t JUMPING = 0x80;
}  // namespace move_flags

// All fields have a fixed size and take 74 bytes, so the datagram is always 80 with its header.
// The struct in memory may be larger through padding, which is why it is walked field by field and
// not copied whole.
struct PlayerState {
    std::uint16_t player_id = 0;
    std::uint32_t opaque32 = 0;
    Vec3 pos;
    Vec3 aim_target;
    Vec3 vel;
    float heading = 0;
    std::uint64_t ped_hash = 0;
    std::uint64_t veh_hash = 0;
    std::uint32_t weapon_hash = 0;
    // Signed, unlike the bytes around it: negative values such as -1 are valid here.
    std::int8_t seat = 0;
    std::uint8_t move_state = 0;
    std::uint16_t hp = 0;
    std::uint8_t veh_flags = 0;
    std::uint8_t level = 0;
    std::uint8_t opaque_a = 0;
    std::uint8_t opaque_b = 0;
    friend bool operator==(const PlayerState&, const PlayerState&) = default;
};

struct WorldState {
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    std::uint32_t weather_hash = 0;
    std::uint8_t level = 0;
    friend bool operator==(const WorldState&, const WorldState&) = default;
};

// `name` varies in length, so `text` has no fixed place and field_offset() returns nothing for it.
struct Chat {
    std::uint16_t player_id = 0;
    std::string name;
    std::string text;
    friend bool operator==(const Chat&, const Chat&) = default;
};

struct PlayerLeft {
    std::uint16_t player_id = 0;
    friend bool operator==(const PlayerLeft&, const PlayerLeft&) = default;
};

struct Ping {
    std::uint32_t token = 0;
    friend bool operator==(const Ping&, const Ping&) = default;
};

// Same layout as Ping but a separate type, so that the variant can tell them apart and give each
// its own code.
struct Pong {
    std::uint32_t token = 0;
    friend bool operator==(const Pong&, const Pong&) = default;
};

// `action` shares the 200-byte text limit. "tp:1.00,2.00,3.00" is 17 bytes and makes a datagram of
// 26: header 6, id 2, length 1, text 17.
struct Action {
    std::uint16_t target_id = 0;
    std::string action;
    friend bool operator==(const Action&, const Action&) = default;
};

struct Impact {
    std::uint16_t target_id = 0;
    std::int32_t damage = 0;
    std::uint32_t weapon_hash = 0;
    std::int32_t bone = 0;
    friend bool operator==(const Impact&, const Impact&) = default;
};

struct PlayerInfo {
    std::uint16_t player_id = 0;
    std::string name;
    friend bool operator==(const PlayerInfo&, const PlayerInfo&) = default;
};

struct PlayerAux {
    std::uint16_t player_id = 0;
    std::uint8_t aux_a = 0;
    std::uint8_t aux_b = 0;
    // As an integer it escapes the finiteness check that float fields get, so any bit pattern
    // passes.
    std::uint32_t aux_c = 0;  // 32 bits carried as they are
    std::uint8_t aux_d = 0;
    std::uint8_t aux_e = 0;
    std::uint16_t aux_f = 0;
    std::uint16_t aux_g = 0;
    std::uint8_t aux_h = 0;
    friend bool operator==(const PlayerAux&, const PlayerAux&) = default;
};

// One record takes 41 bytes on the wire: 4 + 8 + 12 + 12 + 4 + 1.
struct ObjectRecord {
    std::uint32_t key = 0;
    std::uint64_t hash = 0;
    Vec3 pos;
    Vec3 vel;
    float heading = 0;
    bool flag = false;
    friend bool operator==(const ObjectRecord&, const ObjectRecord&) = default;
};

// The count byte is not stored here; it belongs to the list's encoding. The vector itself may hold
// more than MAX_OBJECTS, but the encoder sends no more than that.
struct ObjectBatch {
    std::uint16_t player_id = 0;
    std::vector<ObjectRecord> records;
    friend bool operator==(const ObjectBatch&, const ObjectBatch&) = default;
};

struct ValueList {
    std::uint16_t player_id = 0;
    std::vector<std::uint32_t> values;
    friend bool operator==(const ValueList&, const ValueList&) = default;
};

struct Pair {
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    friend bool operator==(const Pair&, const Pair&) = default;
};

// A full list of 48 pairs takes 393 bytes: 9 before the pairs and 8 for each.
struct PairList {
    std::uint16_t player_id = 0;
    std::vector<Pair> pairs;
    friend bool operator==(const PairList&, const PairList&) = default;
};

// Alternative i carries type code i + 1.
using Message =
    std::variant<Join, Welcome, PlayerState, WorldState, Chat, PlayerLeft, Ping, Pong, Action,
                 Impact, PlayerInfo, PlayerAux, ObjectBatch, ValueList, PairList>;

// Chat sits at index 4 and so gives code 5. Reordering the variant would silently change the
// codes.
inline MessageType message_type(const Message& message) {
    return static_cast<MessageType>(message.index() + 1);
}

}  // namespace dartem::net
