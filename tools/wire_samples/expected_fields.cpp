/*
 * Turns a decoded message into the flat list of fields a dissector should show. expected_fields
 * puts the three header fields first, then std::visit picks the body overload for the message's
 * type, which appends its fields through a FieldList. The FieldList keeps the current path prefix
 * and a stack of the outer ones, so each open needs its close, and the children of a field must be
 * opened before another field is added.
 */
#include "expected_fields.hpp"

#include <type_traits>
#include <utility>

namespace dartem::tools {

namespace {

namespace net = dartem::net;
using Kind = ExpectedField::Kind;

// Appends fields under the current subtree path, nested as Wireshark's JSON output nests them:
// the children of a field with a value under "<field>_tree/", those of a plain subtree (a
// vector, a record, a pair), which has no value of its own, under "<subtree>/".
class FieldList {
  public:
    // The other adders go through here, so the path is built in one place. Those for signed, float
    // and text values then fill their own member of fields_.back() and leave unsigned_value at 0.
    void add(Kind kind, std::string_view name, std::uint64_t value = 0) {
        ExpectedField field;
        field.path = prefix_ + "dartem." + std::string(name);
        field.kind = kind;
        field.unsigned_value = value;
        fields_.push_back(std::move(field));
    }
    void u(std::string_view name, std::uint64_t value) { add(Kind::Unsigned, name, value); }
    void hex(std::string_view name, std::uint64_t value) { add(Kind::Hex, name, value); }
    void flag(std::string_view name, bool value) { add(Kind::Flag, name, value ? 1 : 0); }
    void i(std::string_view name, std::int64_t value) {
        add(Kind::Signed, name);
        fields_.back().signed_value = value;
    }
    void f(std::string_view name, float value) {
        add(Kind::Float, name);
        fields_.back().float_value = value;
    }

    // Opens the subtree of the field added last, or a plain subtree; close() returns to the
    // parent.
    void open() { push(fields_.back().path + "_tree/"); }
    // Adds no field, so the subtree shows only in the paths below it: after open_plain("pos") at
    // the top level, x is listed as "dartem.pos/dartem.pos.x".
    void open_plain(std::string_view name) { push(prefix_ + "dartem." + std::string(name) + "/"); }
    // Needs an earlier push that is still open, as back() and pop_back() are undefined on an empty
    // stack.
    void close() { prefix_ = stack_.back(), stack_.pop_back(); }

    void text(std::string_view name, const std::string& value) {
        add(Kind::Text, name);
        // Must be set before the length is added, because fields_.back() is then the length field.
        // The length counts bytes, not characters: "cześć" gives 7.
        fields_.back().text = value;
        open();
        u("length", value.size());
        close();
    }
    void vec3(std::string_view name, const net::Vec3& value) {
        open_plain(name);
        const std::string base(name);
        f(base + ".x", value.x);
        f(base + ".y", value.y);
        f(base + ".z", value.z);
        close();
    }
    // Lists the whole byte, then one flag per mask beneath it, whether set or not. A move_state of
    // 0x41 gives 1 for walking and aiming and 0 for the other six.
    void bits(std::string_view name, std::uint8_t value,
              std::initializer_list<std::pair<std::string_view, std::uint8_t>> masks) {
        hex(name, value);
        open();
        for (const auto& [bit, mask] : masks) {
            flag(std::string(name) + "." + std::string(bit), (value & mask) != 0);
        }
        close();
    }

    // Leaves the list moved from, so it is called once, after the last field.
    std::vector<ExpectedField> take() { return std::move(fields_); }

  private:
    void push(std::string prefix) {
        // The old prefix has to be saved before it is overwritten. Callers build the new one from
        // it first and pass it by value, so the move can't disturb the argument.
        stack_.push_back(std::move(prefix_));
        prefix_ = std::move(prefix);
    }

    std::vector<ExpectedField> fields_;
    std::string prefix_;
    std::vector<std::string> stack_;
};

// In each body overload the order of the calls is the order of the expected fields, so it has to
// follow the wire layout.
void body(FieldList& out, const net::Join& m) {
    out.text("name", m.name);
}

void body(FieldList& out, const net::Welcome& m) {
    out.u("player_id", m.player_id);
    out.u("hour", m.hour);
    out.u("minute", m.minute);
    out.hex("weather_hash", m.weather_hash);
}

void body(FieldList& out, const net::PlayerState& m) {
    out.u("player_id", m.player_id);
    out.hex("opaque32", m.opaque32);
    out.vec3("pos", m.pos);
    out.vec3("aim_target", m.aim_target);
    out.vec3("vel", m.vel);
    out.f("heading", m.heading);
    out.hex("ped_hash", m.ped_hash);
    out.hex("veh_hash", m.veh_hash);
    out.hex("weapon_hash", m.weapon_hash);
    out.i("seat", m.seat);
    out.bits("move_state", m.move_state,
             {{"walking", 0x01},
              {"sprinting", 0x02},
              {"climbing", 0x04},
              {"ragdoll", 0x08},
              {"shooting", 0x10},
              {"reloading", 0x20},
              {"aiming", 0x40},
              {"jumping", 0x80}});
    out.u("hp", m.hp);
    // The masks cover seven bits. Bit 0x80 has no flag of its own and shows only in the hex value
    // of the byte.
    out.bits("veh_flags", m.veh_flags,
             {{"engine", 0x01},
              {"door0", 0x02},
              {"door1", 0x04},
              {"door2", 0x08},
              {"door3", 0x10},
              {"hood", 0x20},
              {"trunk", 0x40}});
    out.u("level", m.level);
    out.hex("opaque_a", m.opaque_a);
    out.hex("opaque_b", m.opaque_b);
}

void body(FieldList& out, const net::WorldState& m) {
    out.u("hour", m.hour);
    out.u("minute", m.minute);
    out.hex("weather_hash", m.weather_hash);
    out.u("level", m.level);
}

void body(FieldList& out, const net::Chat& m) {
    out.u("player_id", m.player_id);
    out.text("name", m.name);
    out.text("text", m.text);
}

void body(FieldList& out, const net::PlayerLeft& m) {
    out.u("player_id", m.player_id);
}
void body(FieldList& out, const net::Ping& m) {
    out.hex("token", m.token);
}
void body(FieldList& out, const net::Pong& m) {
    out.hex("token", m.token);
}

void body(FieldList& out, const net::Action& m) {
    out.u("target_id", m.target_id);
    out.text("action", m.action);
}

void body(FieldList& out, const net::Impact& m) {
    out.u("target_id", m.target_id);
    out.i("damage", m.damage);
    out.hex("weapon_hash", m.weapon_hash);
    out.i("bone", m.bone);
}

void body(FieldList& out, const net::PlayerInfo& m) {
    out.u("player_id", m.player_id);
    out.text("name", m.name);
}

void body(FieldList& out, const net::PlayerAux& m) {
    out.u("player_id", m.player_id);
    out.hex("aux_a", m.aux_a);
    out.hex("aux_b", m.aux_b);
    out.hex("aux_c", m.aux_c);
    out.hex("aux_d", m.aux_d);
    out.hex("aux_e", m.aux_e);
    out.hex("aux_f", m.aux_f);
    out.hex("aux_g", m.aux_g);
    out.hex("aux_h", m.aux_h);
}

void body(FieldList& out, const net::ObjectBatch& m) {
    out.u("player_id", m.player_id);
    // The count is itself a field, and the records hang beneath it. Records share the same paths,
    // such as "dartem.records_tree/dartem.record/dartem.key", so only their order tells them
    // apart. With no records the count 0 stands alone.
    out.u("records", m.records.size());
    out.open();
    for (const auto& record : m.records) {
        out.open_plain("record");
        out.hex("key", record.key);
        out.hex("hash", record.hash);
        out.vec3("pos", record.pos);
        out.vec3("vel", record.vel);
        out.f("heading", record.heading);
        out.flag("flag", record.flag);
        out.close();
    }
    out.close();
}

void body(FieldList& out, const net::ValueList& m) {
    out.u("player_id", m.player_id);
    out.u("values", m.values.size());
    out.open();
    // A value is a single number, so it sits directly under the count without a subtree of its
    // own: "dartem.values_tree/dartem.value".
    for (const auto value : m.values)
        out.hex("value", value);
    out.close();
}

void body(FieldList& out, const net::PairList& m) {
    out.u("player_id", m.player_id);
    out.u("pairs", m.pairs.size());
    out.open();
    for (const auto& pair : m.pairs) {
        out.open_plain("pair");
        out.hex("first", pair.first);
        out.hex("second", pair.second);
        out.close();
    }
    out.close();
}

}  // namespace

// Returns three fields whatever the arguments are. A caller describing a shorter or foreign
// datagram overwrites the text and drops the fields that don't apply.
std::vector<ExpectedField> expected_header(std::uint8_t version, std::uint8_t type_code) {
    std::vector<ExpectedField> fields(3);
    fields[0].path = "dartem.magic";
    fields[0].kind = Kind::Text;
    fields[0].text = "DX30";
    fields[1].path = "dartem.version";
    fields[1].kind = Kind::Unsigned;
    fields[1].unsigned_value = version;
    fields[2].path = "dartem.type";
    fields[2].kind = Kind::Unsigned;
    fields[2].unsigned_value = type_code;
    return fields;
}

std::vector<ExpectedField> expected_fields(const net::Message& message) {
    auto fields = expected_header(net::PROTOCOL_VERSION,
                                  static_cast<std::uint8_t>(net::message_type(message)));
    FieldList out;
    // The call is resolved for each alternative of the variant at compile time, so a new message
    // kind without a body overload does not build.
    std::visit([&](const auto& m) { body(out, m); }, message);
    auto rest = out.take();
    fields.insert(fields.end(), std::make_move_iterator(rest.begin()),
                  std::make_move_iterator(rest.end()));
    return fields;
}

}  // namespace dartem::tools
