// The game service fed arbitrary traffic from 22 loopback senders on a driven clock, with
// administrator requests and ghost settings in between, in either mode. After every step: at most
// 16 players, numbers unique and never 0 or 99, a valid world clock, every console line a single
// line, and no datagram but a Pong reaches an address that is not a player at that moment. Joins,
// time-outs and kicks are followed through their log lines, which must account for every change
// of the table. Every datagram sent decodes and names players that exist, except a mirror ghost
// state whose offset took it past the position limits.
//
// Input: a flag byte (bit 0 mirror mode, bit 1 DARTEM_ALLOW_SAME_IP=1, bits 2 and 3 the first
// number handed out, bit 4 DARTEM_MAX_AMPLIFICATION=4), then steps until the bytes run out: a
// sender byte, a two-byte time advance in units of 64 microseconds, an operation byte and the
// operation's own bytes. Missing bytes read as 0.
#include <algorithm>
#include <bit>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/control_and_listeners.hpp"
#include "base/text.hpp"
#include "dartem/net/codec.hpp"
#include "fuzz_input.hpp"
#include "game/game.hpp"
#include "game/ghost.hpp"
#include "game/periodic.hpp"
#include "game/turn.hpp"
#include "sys/console.hpp"
#include "sys/socket_address.hpp"

namespace {

namespace net = dartem::net;
namespace game = dartem::game;
namespace sys = dartem::sys;
namespace control = dartem::control;

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
    std::fprintf(stderr, "game invariant broken: %s %.*s\n", what, static_cast<int>(detail.size()),
                 detail.data());
    std::abort();
}

void require(bool holds, const char* what, std::string_view detail = {}) {
    if (!holds) fail(what, detail);
}

using dartem::fuzzing::Bytes;

// 127.0.0.2 carries six ports and 127.1.2.3 two, so the per-address limits are reached.
std::vector<sys::SocketAddress> make_senders() {
    std::vector<sys::SocketAddress> senders;
    const auto add = [&](const char* ip, std::uint16_t port) {
        const auto parsed = ip[0] == ':' ? sys::parse_ipv6(ip) : sys::parse_ipv4(ip);
        senders.push_back(sys::SocketAddress::from_ip(parsed.value(), port));
    };
    const char* const own_ips[] = {"127.0.0.2",  "127.0.0.3",  "127.0.0.4",  "127.0.0.5",
                                   "127.0.0.6",  "127.0.0.7",  "127.0.0.8",  "127.0.0.9",
                                   "127.0.0.10", "127.0.0.11", "127.0.0.12", "127.0.0.13"};
    std::uint16_t port = 40000;
    for (const char* ip : own_ips)
        add(ip, port++);
    for (int i = 0; i < 5; ++i)
        add("127.0.0.2", port++);
    add("127.0.0.3", port++);
    add("127.1.2.3", port++);
    add("127.1.2.3", port++);
    add("::1", port++);
    add("::1", port++);
    return senders;
}

// Pieces of texts: blanks of several kinds, command words, numbers, control characters that the
// console must escape, and characters that look like parts of a log line.
constexpr std::string_view TOKENS[] = {
    "a",
    "Bob",
    "x",
    " ",
    "  ",
    "/",
    "tp",
    "w",
    "car",
    "kill",
    "0",
    "1",
    "3",
    "99",
    "65535",
    "\n",
    "\r\n",
    "\t",
    "\x1b[2J",
    "\x7f",
    std::string_view("\0", 1),
    "\xc2\x85",
    "\xc2\xa0",
    "\xe3\x80\x80",
    "\xe2\x80\xa8",
    "\xc3\xa9",
    "\\",
    "'",
    " from ",
    "(",
    "#",
    "\xf0\x9f\x99\x82",
};
// Not UTF-8: the decoder refuses a datagram carrying them.
constexpr std::string_view BROKEN_TOKENS[] = {"\xff", "\xc3", "\xed\xa0\x80"};

std::string text(Bytes& in, std::size_t max_tokens, bool from_client) {
    std::string result;
    const std::size_t count = in.u8() % (max_tokens + 1);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t pick = in.u8();
        if (from_client && pick >= 252) {
            result += BROKEN_TOKENS[pick % std::size(BROKEN_TOKENS)];
        } else {
            result += TOKENS[pick % std::size(TOKENS)];
        }
    }
    return result;
}

// Mostly a number somebody has, else one of the special numbers or any.
std::uint16_t pick_id(Bytes& in, const game::Game& game) {
    const std::uint8_t pick = in.u8();
    if (pick % 4 < 2 && !game.players.empty()) {
        auto entry = game.players.begin();
        std::advance(entry, (pick / 4) % game.players.size());
        return entry->second.id;
    }
    if (pick % 4 != 3) {
        constexpr std::uint16_t SPECIAL[] = {0, 99, 1, 2, 98, 100, 5, 65535};
        return SPECIAL[(pick / 4) % std::size(SPECIAL)];
    }
    return in.u16();
}

std::string chat_text(Bytes& in, const game::Game& game) {
    std::string result;
    switch (in.u8() % 8) {
        case 3:
            result = "/tp " + std::to_string(pick_id(in, game));
            break;
        case 4:
            result = "/w ";
            break;
        case 5:
            result = "/car ";
            break;
        case 6:
            result = "/kill";
            break;
        case 7:
            result = "/";
            break;
        default:
            break;
    }
    return result + text(in, 40, true);
}

// A marker byte of 255 takes the next four bytes as raw bits: NaN, infinities, anything.
float any_float(Bytes& in, float scale) {
    if (in.u8() == 255) return std::bit_cast<float>(in.u32());
    return static_cast<float>(in.i16()) * scale;
}

// Scaled so that the largest values pass the position and velocity limits.
net::Vec3 position(Bytes& in) {
    return {any_float(in, 3.1f), any_float(in, 3.1f), any_float(in, 3.1f)};
}
net::Vec3 velocity(Bytes& in) {
    return {any_float(in, 1.0f / 32), any_float(in, 1.0f / 32), any_float(in, 1.0f / 32)};
}

net::PlayerState player_state(Bytes& in) {
    net::PlayerState s;
    s.player_id = in.u16();
    s.opaque32 = in.u32();
    s.pos = position(in);
    s.aim_target = position(in);
    s.vel = velocity(in);
    s.heading = any_float(in, 0.01f);
    s.ped_hash = in.u64();
    s.veh_hash = in.u64();
    s.weapon_hash = in.u32();
    s.seat = static_cast<std::int8_t>(in.u8());
    s.move_state = in.u8();
    s.hp = in.u16();
    s.veh_flags = in.u8();
    s.level = in.u8();
    s.opaque_a = in.u8();
    s.opaque_b = in.u8();
    return s;
}

// Counts run a little past the limits, which the encoder cuts.
net::ObjectBatch object_batch(Bytes& in) {
    net::ObjectBatch batch{in.u16(), {}};
    batch.records.resize(in.u8() % (net::MAX_OBJECTS + 3));
    for (net::ObjectRecord& record : batch.records) {
        record.key = in.u32();
        record.hash = in.u64();
        record.pos = position(in);
        record.vel = velocity(in);
        record.heading = any_float(in, 0.01f);
        record.flag = (in.u8() & 1) != 0;
    }
    return batch;
}

net::ValueList value_list(Bytes& in) {
    net::ValueList list{in.u16(), {}};
    list.values.resize(in.u8() % (net::MAX_VALUES + 3));
    for (std::uint32_t& value : list.values)
        value = in.u32();
    return list;
}

net::PairList pair_list(Bytes& in) {
    net::PairList list{in.u16(), {}};
    list.pairs.resize(in.u8() % (net::MAX_PAIRS + 3));
    for (net::Pair& pair : list.pairs)
        pair = {in.u32(), in.u32()};
    return list;
}

// Every kind, the server's own included, with fields that are mostly valid.
net::Message client_message(Bytes& in, const game::Game& game) {
    switch (in.u8() % std::variant_size_v<net::Message>) {
        case 0:
            return net::Join{text(in, 12, true)};
        case 1:
            return net::Welcome{in.u16(), in.u8(), in.u8(), in.u32()};
        case 2:
            return player_state(in);
        case 3:
            return net::WorldState{static_cast<std::uint8_t>(in.u8() % 32),
                                   static_cast<std::uint8_t>(in.u8() % 64), in.u32(), in.u8()};
        case 4: {
            net::Chat chat{in.u16(), text(in, 4, true), {}};
            chat.text = chat_text(in, game);
            return chat;
        }
        case 5:
            return net::PlayerLeft{in.u16()};
        case 6:
            return net::Ping{in.u32()};
        case 7:
            return net::Pong{in.u32()};
        case 8:
            return net::Action{in.u16(), text(in, 20, true)};
        case 9: {
            net::Impact impact{pick_id(in, game), static_cast<std::int32_t>(in.u32()), in.u32(), 0};
            impact.bone = static_cast<std::int32_t>(in.u16() % 264) - 4;
            return impact;
        }
        case 10:
            return net::PlayerInfo{in.u16(), text(in, 12, true)};
        case 11:
            return net::PlayerAux{in.u16(), in.u8(),  in.u8(),  in.u32(), in.u8(),
                                  in.u8(),  in.u16(), in.u16(), in.u8()};
        case 12:
            return object_batch(in);
        case 13:
            return value_list(in);
        default:
            return pair_list(in);
    }
}

// Requests as the web panel queues them: within its ranges, texts of valid UTF-8.
control::AdminRequest admin_request(Bytes& in, const game::Game& game) {
    switch (in.u8() % 5) {
        case 0:
            return control::WorldRequest{in.u32(), static_cast<std::uint8_t>(in.u8() % 24),
                                         static_cast<std::uint8_t>(in.u8() % 60)};
        case 1: {
            control::ActionRequest action{text(in, 30, false), 0};
            if (dartem::base::trim_white_space(action.action).empty()) action.action = "heal";
            action.target_id = pick_id(in, game);
            return action;
        }
        case 2: {
            control::ImpactRequest impact{static_cast<std::int32_t>(in.u16() % 1001), in.u32(),
                                          static_cast<std::int32_t>(in.u16() % 257) - 1, 0};
            impact.target_id = pick_id(in, game);
            return impact;
        }
        case 3:
            return control::ChatRequest{text(in, 30, false)};
        default:
            return control::KickRequest{std::max<std::uint16_t>(pick_id(in, game), 1)};
    }
}

// Any finite f32, as the ghost command allows, the extremes included.
float ghost_offset(Bytes& in) {
    switch (in.u8() % 4) {
        case 0:
            return static_cast<float>(in.i16()) / 8;
        case 1:
            return static_cast<float>(in.i16()) * 4;
        case 2:
            return (in.u8() & 1) != 0 ? FLT_MAX : -FLT_MAX;
        default: {
            const float raw = std::bit_cast<float>(in.u32());
            return std::isfinite(raw) ? raw : 0.0f;
        }
    }
}

void edit_ghost(Bytes& in, control::GhostSettings& ghost) {
    constexpr std::string_view MODES[] = {"follow",       "stand", "orbit_walk", "orbit_run",
                                          "orbit_sprint", "Stand", "orbit",      ""};
    const std::uint8_t which = in.u8();
    if ((which & 0x01) != 0) {
        ghost.offset_x = ghost_offset(in);
        ghost.offset_y = ghost_offset(in);
        ghost.offset_z = ghost_offset(in);
    }
    if ((which & 0x02) != 0) ghost.anim_mode = MODES[in.u8() % std::size(MODES)];
    if ((which & 0x04) != 0) ghost.ped_hash = in.u64();
    if ((which & 0x08) != 0) ghost.veh_hash = (in.u8() & 1) != 0 ? in.u64() : 0;
    if ((which & 0x10) != 0) {
        ghost.weapon_hash = in.u32();
        ghost.hp = in.u16();
        ghost.veh_flags = in.u8();
    }
    if ((which & 0x20) != 0) {
        const std::uint8_t pose = in.u8();
        ghost.aim = (pose & 1) != 0;
        ghost.ragdoll = (pose & 2) != 0;
    }
    if ((which & 0x40) != 0) {
        const std::uint8_t pulses = in.u8();
        if ((pulses & 1) != 0) ghost.jump = control::GHOST_PULSE_COUNT;
        if ((pulses & 2) != 0) ghost.climb = control::GHOST_PULSE_COUNT;
        if ((pulses & 4) != 0) ghost.reload = control::GHOST_PULSE_COUNT;
        if ((pulses & 8) != 0) ghost.shoot = control::GHOST_PULSE_COUNT;
    }
    if ((which & 0x80) != 0) {
        ghost.veh_hash.reset();
        ghost.weapon_hash.reset();
        ghost.hp.reset();
        ghost.veh_flags.reset();
    }
}

// Datagrams and console lines in the one order they happened.
struct Event {
    bool is_line = false;
    std::string to;  // a datagram's recipient
    std::vector<std::uint8_t> bytes;
    std::string line;
};

class Recorder final : public game::DatagramSink, public sys::LineSink {
  public:
    void send_to(const sys::SocketAddress& peer, std::span<const std::uint8_t> datagram) override {
        events.push_back({false, sys::to_text(peer), {datagram.begin(), datagram.end()}, {}});
    }
    void out(std::string_view line) override {
        events.push_back({true, {}, {}, std::string(line)});
    }
    void err(std::string_view line) override {
        events.push_back({true, {}, {}, std::string(line)});
    }

    std::vector<Event> events;
};

// Address text to player number.
using Present = std::map<std::string, std::uint16_t>;

Present table_of(const game::Game& game) {
    Present present;
    for (const auto& [address, player] : game.players)
        present.emplace(sys::to_text(address), player.id);
    return present;
}

bool is_present_id(const Present& present, std::uint16_t id) {
    return std::any_of(present.begin(), present.end(),
                       [&](const auto& entry) { return entry.second == id; });
}

// Control characters would be escaped: C0, DEL and the C1 range (C2 80 to C2 9F).
void check_line(std::string_view line) {
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto byte = static_cast<unsigned char>(line[i]);
        const bool c1 = byte == 0xC2 && i + 1 < line.size() &&
                        static_cast<unsigned char>(line[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(line[i + 1]) <= 0x9F;
        require(byte >= 0x20 && byte != 0x7F && !c1,
                "a control character in a console line:", line);
    }
}

std::uint16_t number_after_hash(std::string_view line) {
    const std::size_t hash = line.find('#');
    require(hash != std::string_view::npos, "a player line without a number:", line);
    unsigned long number = 0;
    for (std::size_t i = hash + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        number = number * 10 + static_cast<unsigned long>(line[i] - '0');
        require(number <= 65535, "a player number past 65535:", line);
    }
    return static_cast<std::uint16_t>(number);
}

// Joins, kicks and time-outs as their lines announce them, at the moment they happen. A kicked
// player leaves the table at its line; its farewell, if sent, is the next datagram.
void follow_table_change(std::string_view line, Present& present,
                         std::optional<std::string>& farewell) {
    if (line.starts_with("[dartem-server] + player #")) {
        const std::size_t from = line.rfind(" from ");
        require(from != std::string_view::npos, "a join line without an address:", line);
        const bool inserted =
            present.emplace(std::string(line.substr(from + 6)), number_after_hash(line)).second;
        require(inserted, "a join of an address that is a player:", line);
    } else if (line.starts_with("[dartem-server] kicked player #")) {
        // The line may end in a reason, so the player is found by its number.
        const std::uint16_t id = number_after_hash(line);
        const auto entry = std::find_if(present.begin(), present.end(),
                                        [&](const auto& player) { return player.second == id; });
        require(entry != present.end() && line.find(" (" + entry->first + ")") != line.npos,
                "a kick of somebody who is not a player:", line);
        farewell = entry->first;
        present.erase(entry);
    } else if (line.starts_with("[dartem-server] - player #")) {
        const std::uint16_t id = number_after_hash(line);
        const auto entry = std::find_if(present.begin(), present.end(),
                                        [&](const auto& player) { return player.second == id; });
        require(entry != present.end(), "a time-out of somebody who is not a player:", line);
        present.erase(entry);
    }
}

// A ghost state may be past the limits only in its position and aim target (wire offsets 12 to
// 35); with those cleared it must decode.
bool is_ghost_state_past_limits(std::span<const std::uint8_t> bytes) {
    constexpr std::size_t POS_AND_AIM_START = 12;
    constexpr std::size_t POS_AND_AIM_END = 36;
    if (bytes.size() < POS_AND_AIM_END || bytes[5] != static_cast<std::uint8_t>(3) ||
        bytes[6] != game::GHOST_ID || bytes[7] != 0) {
        return false;
    }
    std::vector<std::uint8_t> cleared(bytes.begin(), bytes.end());
    std::fill(cleared.begin() + POS_AND_AIM_START, cleared.begin() + POS_AND_AIM_END, 0);
    return net::decode_message(cleared).has_value();
}

// The numbers a message carries must name somebody who is there.
struct NamesCheck {
    const Present& present;
    std::uint16_t recipient;
    bool mirror;

    void player_or_ghost(std::uint16_t id) const {
        require(is_present_id(present, id) || (mirror && id == game::GHOST_ID),
                "a message names a player who is not there");
    }
    void operator()(const net::Welcome& m) const {
        require(m.player_id == recipient, "a Welcome with another player's number");
        require(m.hour <= 23 && m.minute <= 59, "a Welcome with an invalid clock");
    }
    void operator()(const net::PlayerState& m) const { player_or_ghost(m.player_id); }
    void operator()(const net::WorldState& m) const {
        require(m.hour <= 23 && m.minute <= 59, "a WorldState with an invalid clock");
    }
    void operator()(const net::Chat& m) const {
        if (m.player_id == 0) {
            require(m.name == "SERVER", "a server chat line not named SERVER");
        } else {
            require(is_present_id(present, m.player_id), "a chat line of a player not there");
        }
    }
    void operator()(const net::PlayerLeft& m) const {
        require(!is_present_id(present, m.player_id) && m.player_id != 0 &&
                    m.player_id != game::GHOST_ID,
                "a PlayerLeft for somebody still there or for no player");
    }
    void operator()(const net::Pong&) const {}
    void operator()(const net::Action& m) const {
        require(m.target_id == 0 || m.target_id == recipient, "an Action sent to another player");
    }
    void operator()(const net::Impact& m) const {
        require(m.target_id == 0 || m.target_id == recipient, "an Impact sent to another player");
    }
    void operator()(const net::PlayerInfo& m) const { player_or_ghost(m.player_id); }
    void operator()(const net::PlayerAux& m) const { player_or_ghost(m.player_id); }
    void operator()(const net::ObjectBatch& m) const {
        require(is_present_id(present, m.player_id), "an ObjectBatch of a player not there");
    }
    void operator()(const net::ValueList& m) const { player_or_ghost(m.player_id); }
    void operator()(const net::PairList& m) const { player_or_ghost(m.player_id); }
    void operator()(const net::Join&) const { fail("the server sent a Join"); }
    void operator()(const net::Ping&) const { fail("the server sent a Ping"); }
};

void check_datagram(const Event& event, const Present& present, bool mirror,
                    std::optional<std::string>& farewell) {
    const auto message = net::decode_message(event.bytes);
    // Its farewell may be held back by the amplification limit; nothing else may reach it.
    if (farewell && event.to == *farewell) {
        const auto* chat = message ? std::get_if<net::Chat>(&*message) : nullptr;
        require(chat != nullptr && chat->player_id == 0 &&
                    chat->text.starts_with("Wyrzucono z serwera"),
                "a kicked player got something else than its farewell:", event.to);
        farewell.reset();
        return;
    }
    farewell.reset();
    if (message && std::holds_alternative<net::Pong>(*message)) return;
    const auto recipient = present.find(event.to);
    require(recipient != present.end(),
            "a datagram other than a Pong went to a non-player:", event.to);
    if (!message) {
        require(mirror && is_ghost_state_past_limits(event.bytes),
                "the server sent a datagram that does not decode");
        return;
    }
    std::visit(NamesCheck{present, recipient->second, mirror}, *message);
}

void check_table(const game::Game& game) {
    require(game.players.size() <= game::MAX_PLAYERS, "more than 16 players");
    std::vector<std::uint16_t> ids;
    for (const auto& [address, player] : game.players) {
        require(player.id != 0 && player.id != game::GHOST_ID, "a player numbered 0 or 99");
        ids.push_back(player.id);
    }
    std::sort(ids.begin(), ids.end());
    require(std::adjacent_find(ids.begin(), ids.end()) == ids.end(), "two players share a number");
    require(game.world.hour <= 23 && game.world.minute <= 59, "the world clock is invalid");
}

void check_step(const game::Game& game, Recorder& recorder, Present present) {
    std::optional<std::string> farewell;
    for (const Event& event : recorder.events) {
        if (event.is_line) {
            check_line(event.line);
            follow_table_change(event.line, present, farewell);
        } else {
            check_datagram(event, present, game.mirror_mode, farewell);
        }
    }
    recorder.events.clear();
    require(present == table_of(game), "the table changed without its log line");
    check_table(game);
}

constexpr std::chrono::microseconds TIME_UNIT(64);

// Where a long-running server's numbering may stand: a few joins before the ghost's number, or
// before the wrap-around.
constexpr std::uint16_t FIRST_NUMBERS[] = {1, 96, 65532, 65535};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<sys::SocketAddress> senders = make_senders();
    Bytes in(data, size);
    const std::uint8_t flags = in.u8();
    const bool mirror = (flags & 1) != 0;
    const bool same_ip_raised = (flags & 2) != 0;
    const std::optional<std::uint32_t> amplification =
        (flags & 16) != 0 ? std::optional<std::uint32_t>(4) : std::nullopt;

    Recorder recorder;
    const game::TimePoint start = game::TimePoint{} + std::chrono::hours(1);
    game::Game game(
        recorder, recorder,
        control::SharedControl(dartem::app::initial_control_state("127.0.0.1:7777", mirror)),
        game::GameSettings{.mirror_mode = mirror, .max_amplification = amplification}, start,
        [same_ip_raised](std::string_view name) {
            return same_ip_raised && name == "DARTEM_ALLOW_SAME_IP"
                       ? std::optional<std::string>("1")
                       : std::nullopt;
        });
    game.next_player_id = FIRST_NUMBERS[(flags >> 2) & 3];
    game::TimePoint now = start;
    std::vector<std::uint8_t> datagram;

    while (!in.empty()) {
        const sys::SocketAddress& from = senders[in.u8() % senders.size()];
        now += in.u16() * TIME_UNIT;
        Present before = table_of(game);
        switch (in.u8() % 10) {
            case 6:
                game::handle_datagram(game, in.take(in.u8()), from, now);
                break;
            case 7:
                game.control.with_lock([&](control::ControlState& control) {
                    const int count = 1 + in.u8() % 3;
                    for (int i = 0; i < count; ++i)
                        control.pending_requests.push_back(admin_request(in, game));
                });
                game::run_periodic_tasks(game, now);
                break;
            case 8:
                game.control.with_lock(
                    [&](control::ControlState& control) { edit_ghost(in, control.ghost); });
                break;
            case 9:
                game::run_periodic_tasks(game, now);
                break;
            default:
                net::encode_message(client_message(in, game), datagram);
                game::handle_datagram(game, datagram, from, now);
                break;
        }
        check_step(game, recorder, std::move(before));
    }
    return 0;
}
