// The wire order of every message's fields, written once and walked by the encoder, the decoder,
// the size table and anyone who needs a field's place (tests, tools), so none can drift apart. `M`
// is the message, const or not; the visitor gets each field (or a tag saying how a field is encoded
// and checked) in wire order.
#pragma once

#include <concepts>
#include <cstddef>
#include <optional>
#include <type_traits>

#include "dartem/net/message.hpp"

namespace dartem::net {

// A length byte and at most `limit` bytes of UTF-8.
template <class S>
struct StringField {
    S& value;
    std::size_t limit;
};

// A Vec3 whose components are finite and of absolute value at most `limit`.
template <class V>
struct BoundedVec3 {
    V& value;
    float limit;
};

// A count byte of at most `limit` and that many elements back to back.
template <class L>
struct ListField {
    L& value;
    std::size_t limit;
};

template <class S>
StringField<S> name_field(S& value) {
    return {value, MAX_NAME_BYTES};
}
template <class S>
StringField<S> text_field(S& value) {
    return {value, MAX_TEXT_BYTES};
}
template <class V>
BoundedVec3<V> pos_field(V& value) {
    return {value, POS_LIMIT};
}
template <class V>
BoundedVec3<V> vel_field(V& value) {
    return {value, VEL_LIMIT};
}
template <class L>
ListField<L> list_field(L& value, std::size_t limit) {
    return {value, limit};
}

template <class M, class T>
concept KindOf = std::same_as<std::remove_const_t<M>, T>;

// Plain floats and Vec3s are checked for finiteness only; integers are taken as they come.

template <KindOf<Join> M, class F>
void for_each_field(M& m, F& f) {
    f(name_field(m.name));
}

template <KindOf<Welcome> M, class F>
void for_each_field(M& m, F& f) {
    f(m.player_id);
    f(m.hour);
    f(m.minute);
    f(m.weather_hash);
}

template <KindOf<PlayerState> M, class F>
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

template <KindOf<WorldState> M, class F>
void for_each_field(M& m, F& f) {
    f(m.hour);
    f(m.minute);
    f(m.weather_hash);
    f(m.level);
}

template <KindOf<Chat> M, class F>
void for_each_field(M& m, F& f) {
    f(m.player_id);
    f(name_field(m.name));
    f(text_field(m.text));
}

template <KindOf<PlayerLeft> M, class F>
void for_each_field(M& m, F& f) {
    f(m.player_id);
}

template <KindOf<Ping> M, class F>
void for_each_field(M& m, F& f) {
    f(m.token);
}

template <KindOf<Pong> M, class F>
void for_each_field(M& m, F& f) {
    f(m.token);
}

template <KindOf<Action> M, class F>
void for_each_field(M& m, F& f) {
    f(m.target_id);
    f(text_field(m.action));
}

template <KindOf<Impact> M, class F>
void for_each_field(M& m, F& f) {
    f(m.target_id);
    f(m.damage);
    f(m.weapon_hash);
    f(m.bone);
}

template <KindOf<PlayerInfo> M, class F>
void for_each_field(M& m, F& f) {
    f(m.player_id);
    f(name_field(m.name));
}

template <KindOf<PlayerAux> M, class F>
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

template <KindOf<ObjectRecord> M, class F>
void for_each_field(M& m, F& f) {
    f(m.key);
    f(m.hash);
    f(pos_field(m.pos));
    f(vel_field(m.vel));
    f(m.heading);
    f(m.flag);
}

template <KindOf<ObjectBatch> M, class F>
void for_each_field(M& m, F& f) {
    f(m.player_id);
    f(list_field(m.records, MAX_OBJECTS));
}

template <KindOf<ValueList> M, class F>
void for_each_field(M& m, F& f) {
    f(m.player_id);
    f(list_field(m.values, MAX_VALUES));
}

template <KindOf<Pair> M, class F>
void for_each_field(M& m, F& f) {
    f(m.first);
    f(m.second);
}

template <KindOf<PairList> M, class F>
void for_each_field(M& m, F& f) {
    f(m.player_id);
    f(list_field(m.pairs, MAX_PAIRS));
}

// Records that are walked field by field (message kinds and list elements).
template <class T>
concept HasFields = requires(T& m, int& f) {
    for_each_field(m, f);
};

namespace detail {

// Adds up the wire sizes of the fields walked before `target`; a string or a list before it has
// no fixed size, so the walk gives up there.
class OffsetCounter {
  public:
    explicit OffsetCounter(const void* target) : target_(target) {}

    template <class T>
    void operator()(T& value) {
        if (done_) return;
        if (static_cast<const void*>(&value) == target_) {
            done_ = found_ = true;
            return;
        }
        offset_ += wire_size(value);
    }
    template <class V>
    void operator()(BoundedVec3<V> field) {
        (*this)(field.value);
    }
    // A string or a list can be the target; nothing after one has a fixed place.
    template <class S>
    void operator()(StringField<S> field) {
        reach_variable(&field.value);
    }
    template <class L>
    void operator()(ListField<L> field) {
        reach_variable(&field.value);
    }

    bool found() const { return found_; }
    std::size_t offset() const { return offset_; }

  private:
    void reach_variable(const void* field) {
        if (done_) return;
        found_ = field == target_;
        done_ = true;
    }
    template <std::integral T>
    static constexpr std::size_t wire_size(const T&) {
        return sizeof(T);
    }
    static constexpr std::size_t wire_size(const float&) { return 4; }
    static constexpr std::size_t wire_size(const Vec3&) { return 12; }

    const void* target_;
    std::size_t offset_ = 0;
    bool done_ = false;
    bool found_ = false;
};

}  // namespace detail

// Where `field` starts within its record's encoding (after the header, for a message kind),
// walked from the one field order above. Only fields after fixed-size ones have an offset; for
// any other this returns nothing.
template <class M, class T>
std::optional<std::size_t> field_offset(T M::*field) {
    M record{};
    detail::OffsetCounter counter(&(record.*field));
    for_each_field(record, counter);
    if (!counter.found()) return std::nullopt;
    return counter.offset();
}

}  // namespace dartem::net
