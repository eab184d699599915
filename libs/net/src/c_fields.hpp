// The wire order of the C interface's structs: the same order as the C++ kinds in
// dartem/net/fields.hpp, walked by the same field reader and writer. The agreement test encodes
// every kind both ways and compares the bytes, so the two orders cannot drift apart unseen.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dartem/net/c_api.h"
#include "dartem/net/fields.hpp"

namespace dartem::net {

// A counted string in a fixed array of `limit` + 1 bytes.
struct CStringField {
    char* bytes;
    // A reference, so that decoding can store the received length in the caller's struct.
    std::uint8_t& length;
    std::size_t limit;
};
// The read-only twin, used when a const struct is walked for encoding. CountCheck in the C codec
// overloads on this type to find the lengths it must check.
struct ConstCStringField {
    const char* bytes;
    const std::uint8_t& length;
    std::size_t limit;
};

// A counted list in a fixed array of `limit` elements.
template <class T>
struct CListField {
    T* items;
    // A reference for the same reason as a string's length: the reader sets it from the datagram.
    std::uint8_t& count;
    std::size_t limit;
};
template <class T>
struct ConstCListField {
    const T* items;
    const std::uint8_t& count;
    std::size_t limit;
};

// N comes from the array's own type, so the limit follows the struct's declaration. One byte is
// kept for the closing 0: a char[33] gives a limit of 32.
template <std::size_t N>
CStringField c_string(char (&bytes)[N], std::uint8_t& length) {
    return {bytes, length, N - 1};
}
template <std::size_t N>
ConstCStringField c_string(const char (&bytes)[N], const std::uint8_t& length) {
    return {bytes, length, N - 1};
}
// A list needs no closing element, so the whole array is usable: an array of 8 gives a limit of 8.
template <class T, std::size_t N>
CListField<T> c_list(T (&items)[N], std::uint8_t& count) {
    return {items, count, N};
}
template <class T, std::size_t N>
ConstCListField<T> c_list(const T (&items)[N], const std::uint8_t& count) {
    return {items, count, N};
}

// Lets one overload serve both the const struct being encoded and the mutable one being decoded.
// It also tells the overloads below apart, as their signatures are otherwise identical.
template <class M, class T>
concept CKindOf = std::same_as<std::remove_const_t<M>, T>;

// The length is not walked as a field of its own. The string field stands for both the length and
// the characters, so a separate f(m.name_length) would put the length on the wire twice.
template <CKindOf<dartem_net_join> M, class F>
void for_each_field(M& m, F& f) {
    f(c_string(m.name, m.name_length));
}

// The order of the calls is the order on the wire, whatever the order in the struct. The visitor
// chooses by member type, so changing a member's integer type changes the datagram's layout too.
template <CKindOf<dartem_net_welcome> M, class F>
void for_each_field(M& m, F& f) {
    f(m.player_id);
    f(m.hour);
    f(m.minute);
    f(m.weather_hash);
}

// `aim_target` is passed bare while `pos` and `vel` go through wrappers, which lets a visitor
// treat them differently. Keep that distinction, and the order, in step with the C++ kind.
template <CKindOf<dartem_net_player_state> M, class F>
void for_each_field(M& m, F& f) {
    f(m.player_id);
    f(m.opaque32);
    f(pos_field(m.pos));
    f(m.aim_target);
    f(vel_field(m.vel));
    f(m.heading);
    f(m.ped_hash);
    f(m.veh_hash);
    f(m.weapon_hash);
    f(m.seat);
    f(m.move_state);
    f(m.hp);
    f(m.veh_flags);
    f(m.level);
    f(m.opaque_a);
    f(m.opaque_b);
}

template <CKindOf<dartem_net_world_state> M, class F>
void for_each_field(M& m, F& f) {
    f(m.hour);
    f(m.minute);
    f(m.weather_hash);
    f(m.level);
}

// Both strings vary in length, so the place of `text` in the datagram depends on the length of
// `name`.
template <CKindOf<dartem_net_chat> M, class F>
void for_each_field(M& m, F& f) {
    f(m.player_id);
    f(c_string(m.name, m.name_length));
    f(c_string(m.text, m.text_length));
}

template <CKindOf<dartem_net_player_left> M, class F>
void for_each_field(M& m, F& f) {
    f(m.player_id);
}

template <CKindOf<dartem_net_ping> M, class F>
void for_each_field(M& m, F& f) {
    f(m.token);
}

template <CKindOf<dartem_net_pong> M, class F>
void for_each_field(M& m, F& f) {
    f(m.token);
}

template <CKindOf<dartem_net_action> M, class F>
void for_each_field(M& m, F& f) {
    f(m.target_id);
    f(c_string(m.action, m.action_length));
}

template <CKindOf<dartem_net_impact> M, class F>
void for_each_field(M& m, F& f) {
    f(m.target_id);
    f(m.damage);
    f(m.weapon_hash);
    f(m.bone);
}

template <CKindOf<dartem_net_player_info> M, class F>
void for_each_field(M& m, F& f) {
    f(m.player_id);
    f(c_string(m.name, m.name_length));
}

template <CKindOf<dartem_net_player_aux> M, class F>
void for_each_field(M& m, F& f) {
    f(m.player_id);
    f(m.aux_a);
    f(m.aux_b);
    f(m.aux_c);
    f(m.aux_d);
    f(m.aux_e);
    f(m.aux_f);
    f(m.aux_g);
    f(m.aux_h);
}

// An element of the object batch, not a message: visit_kind has no case for it, and it has no
// header of its own.
template <CKindOf<dartem_net_object_record> M, class F>
void for_each_field(M& m, F& f) {
    f(m.key);
    f(m.hash);
    f(pos_field(m.pos));
    f(vel_field(m.vel));
    f(m.heading);
    f(m.flag);
}

// Only the first `count` records belong to the message; the rest of the array is not sent. The
// count has to be within the array before a writer walks it, which CountCheck sees to.
template <CKindOf<dartem_net_object_batch> M, class F>
void for_each_field(M& m, F& f) {
    f(m.player_id);
    f(c_list(m.records, m.count));
}

template <CKindOf<dartem_net_value_list> M, class F>
void for_each_field(M& m, F& f) {
    f(m.player_id);
    f(c_list(m.values, m.count));
}

// An element of the pair list and, like the object record, without a case in visit_kind.
template <CKindOf<dartem_net_pair> M, class F>
void for_each_field(M& m, F& f) {
    f(m.first);
    f(m.second);
}

template <CKindOf<dartem_net_pair_list> M, class F>
void for_each_field(M& m, F& f) {
    f(m.player_id);
    f(c_list(m.pairs, m.count));
}

// Calls `f` with the member of `message.as` that its kind names; false for a kind outside 1 to
// 15. `Message` is the struct, const or not.
template <class Message, class F>
bool visit_kind(Message& message, F&& f) {
    // `auto&` keeps the constness of `message`, so encoding reaches the const field types and
    // decoding the writable ones.
    auto& as = message.as;
    // The kind has to be set before the call. The decoder stores it from the header first, and the
    // encoder takes it from the caller.
    switch (message.kind) {
        case DARTEM_NET_JOIN:
            f(as.join);
            return true;
        case DARTEM_NET_WELCOME:
            f(as.welcome);
            return true;
        case DARTEM_NET_PLAYER_STATE:
            f(as.player_state);
            return true;
        case DARTEM_NET_WORLD_STATE:
            f(as.world_state);
            return true;
        case DARTEM_NET_CHAT:
            f(as.chat);
            return true;
        case DARTEM_NET_PLAYER_LEFT:
            f(as.player_left);
            return true;
        case DARTEM_NET_PING:
            f(as.ping);
            return true;
        case DARTEM_NET_PONG:
            f(as.pong);
            return true;
        case DARTEM_NET_ACTION:
            f(as.action);
            return true;
        case DARTEM_NET_IMPACT:
            f(as.impact);
            return true;
        case DARTEM_NET_PLAYER_INFO:
            f(as.player_info);
            return true;
        case DARTEM_NET_PLAYER_AUX:
            f(as.player_aux);
            return true;
        case DARTEM_NET_OBJECT_BATCH:
            f(as.object_batch);
            return true;
        case DARTEM_NET_VALUE_LIST:
            f(as.value_list);
            return true;
        case DARTEM_NET_PAIR_LIST:
            f(as.pair_list);
            return true;
        // A caller's struct can hold any number here, such as 0 or 16. `f` is then not called, and
        // the encoder turns the false into BAD_ARGUMENT.
        default:
            return false;
    }
}

}  // namespace dartem::net
