// Arbitrary JSON bodies through the command operations, one control state per input. Each line
// of the input is one command: its first byte picks the operation ('0' ghost, '1' world,
// '2' action, '3' impact, '4' chat, '5' kick, '6' ban, '7' unban, '8' warn, '9' note, ':' a
// moderator's ban, ';' announce, '<' announcement update, '=' announcement remove, '>' allow,
// '?' disallow, '@' restart, 'A' restart cancel, 'B' restart skip, 'C' all of them in that order;
// other bytes wrap around), the rest is the body. The announcements and the allowed players stay
// listed within one input. Bans given within one input are listed, so a later unban of the same
// address in that input lifts it. After every call:
// at most one request was queued, exactly when the command answered accepted; it lies in the ranges
// the game loop relies on and carries the body's values, and a command that queued nothing or a key
// that was not given changed nothing.
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/parse.hpp"
#include "base/text.hpp"
#include "control/ban_listing.hpp"
#include "control/control_state.hpp"
#include "control/limits.hpp"
#include "small_stack.hpp"
#include "sys/socket_address.hpp"
#include "webpanel/commands.hpp"

namespace {

using dartem::control::ControlState;
using dartem::control::GhostSettings;
using dartem::webpanel::Json;

// Prints the broken rule to stderr and aborts, because a fuzzer records a crash and keeps the
// input that caused it. It does not return, so code after a failed check can rely on the check
// having held.
[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "api command invariant broken: %s\n", what);
    std::abort();
}

// The condition is fully evaluated before the call, so a null test and the dereference it guards
// must stand in the same && or || expression or in an earlier require.
void require(bool holds, const char* what) {
    if (!holds) fail(what);
}

// The players the action and impact targets are checked against.
constexpr std::uint16_t PLAYER_IDS[] = {1, 3, 98, 100, 65535};

// Builds the state each input starts from, so a failing input replays the same way on its own. The
// last octet of each player's address is id % 256, which turns 65535 into 255. The present ids
// give five different addresses; an added id of 257 would share the address of player 1.
ControlState initial_state() {
    ControlState state;
    state.bind_addr = "127.0.0.1:7777";
    for (const std::uint16_t id : PLAYER_IDS) {
        state.players.emplace_back();
        state.players.back().id = id;
        state.players.back().addr = "127.0.0." + std::to_string(id % 256) + ":7000";
        // id % 256 lies in 0 to 255, so the text is a well-formed IPv4 address and value() has
        // something to return.
        state.players.back().ip =
            dartem::sys::parse_ipv4("127.0.0." + std::to_string(id % 256)).value();
    }
    // A daily restart at 04:00 UTC, so a skip has one to skip.
    state.restart.daily = {{4, 0}};
    // A zero offset makes local time equal UTC, which the modulo test in run_restart_skip depends
    // on.
    state.restart.utc_offset_at = [](std::int64_t) -> std::int64_t { return 0; };
    return state;
}

// Looks in the fixed table and not in state.players. Id 0 is not in the table, so callers for
// which 0 is a valid target have to test for it first.
bool has_player(std::uint16_t id) {
    for (const std::uint16_t known : PLAYER_IDS) {
        if (known == id) return true;
    }
    return false;
}

// The body's own value for a key, read straight from the JSON value, as the oracle for what a
// queued request must carry.
const Json* given(const Json& body, const char* key) {
    // For a body that is an array, a number or another non-object, every key counts as not given.
    // The returned pointer points into the body and lasts only as long as the body does.
    if (!body.is_object()) return nullptr;
    const auto found = body.find(key);
    return found == body.end() ? nullptr : &*found;
}

// Returns nothing for a missing key as well as for a value that is no integer, such as 5.0, true
// or "5". Callers that must tell a missing key from a wrong type ask given() too.
std::optional<std::int64_t> given_integer(const Json& body, const char* key) {
    const Json* value = given(body, key);
    if (value == nullptr || !value->is_number_integer()) return std::nullopt;
    // The JSON library keeps non-negative literals as unsigned 64-bit values, so
    // 9223372036854775808 arrives here intact. It is one above INT64_MAX and yields nothing, where
    // a plain conversion would turn it negative and spoil the range checks.
    if (value->is_number_unsigned()) {
        const auto raw = value->get<std::uint64_t>();
        if (raw > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(raw);
    }
    return value->get<std::int64_t>();
}

// Points at the string inside the body without copying it. Null means either that the key is
// missing or that it holds something other than text.
const std::string* given_string(const Json& body, const char* key) {
    const Json* value = given(body, key);
    return value != nullptr && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

// Pairs a JSON key with a comparison of the one setting it controls. Plain function pointers, made
// from lambdas that capture nothing, let settings of different types share one table.
struct GhostField {
    const char* key;
    bool (*same)(const GhostSettings&, const GhostSettings&);
};

// Every ghost setting with the key that may change it; floats compare by bits.
const GhostField GHOST_FIELDS[] = {
    {"offset_x",
     [](const GhostSettings& a, const GhostSettings& b) {
         // Comparing bits tells 0.0 from -0.0 and lets a NaN equal itself, so any change to the
         // stored float is noticed and an unchanged one never looks changed.
         return std::bit_cast<std::uint32_t>(a.offset_x) ==
                std::bit_cast<std::uint32_t>(b.offset_x);
     }},
    {"offset_y",
     [](const GhostSettings& a, const GhostSettings& b) {
         return std::bit_cast<std::uint32_t>(a.offset_y) ==
                std::bit_cast<std::uint32_t>(b.offset_y);
     }},
    {"offset_z",
     [](const GhostSettings& a, const GhostSettings& b) {
         return std::bit_cast<std::uint32_t>(a.offset_z) ==
                std::bit_cast<std::uint32_t>(b.offset_z);
     }},
    {"anim_mode",
     [](const GhostSettings& a, const GhostSettings& b) { return a.anim_mode == b.anim_mode; }},
    {"ped_hash",
     [](const GhostSettings& a, const GhostSettings& b) { return a.ped_hash == b.ped_hash; }},
    {"veh_hash",
     [](const GhostSettings& a, const GhostSettings& b) { return a.veh_hash == b.veh_hash; }},
    {"weapon_hash",
     [](const GhostSettings& a, const GhostSettings& b) { return a.weapon_hash == b.weapon_hash; }},
    {"hp", [](const GhostSettings& a, const GhostSettings& b) { return a.hp == b.hp; }},
    {"veh_flags",
     [](const GhostSettings& a, const GhostSettings& b) { return a.veh_flags == b.veh_flags; }},
    {"aim", [](const GhostSettings& a, const GhostSettings& b) { return a.aim == b.aim; }},
    {"ragdoll",
     [](const GhostSettings& a, const GhostSettings& b) { return a.ragdoll == b.ragdoll; }},
    {"jump", [](const GhostSettings& a, const GhostSettings& b) { return a.jump == b.jump; }},
    {"climb", [](const GhostSettings& a, const GhostSettings& b) { return a.climb == b.climb; }},
    {"reload", [](const GhostSettings& a, const GhostSettings& b) { return a.reload == b.reload; }},
    {"shoot", [](const GhostSettings& a, const GhostSettings& b) { return a.shoot == b.shoot; }},
};

// Sees just the settings listed in GHOST_FIELDS. A setting added to GhostSettings needs a row
// there, or a command could change it without any check noticing.
bool same_ghost(const GhostSettings& a, const GhostSettings& b) {
    for (const GhostField& field : GHOST_FIELDS) {
        if (!field.same(a, b)) return false;
    }
    return true;
}

// What a call may not touch unless it queues or edits the ghost.
struct Before {
    // A full copy, since the ghost command edits the live settings in place and the old values are
    // needed for comparison afterwards.
    GhostSettings ghost;
    // The queue length before the call; appended() compares it with the length after the call to
    // find a new request.
    std::size_t queued;
    // The weather and clock before the call also serve as the expected values for the parts a
    // world command leaves out.
    std::uint32_t world_weather;
    std::uint8_t world_hour;
    std::uint8_t world_minute;
};

// Has to be called before the command runs. The values are listed in the order of the members of
// Before, so reordering those members means reordering this list.
Before remember(const ControlState& state) {
    return {state.ghost, state.pending_requests.size(), state.world_weather, state.world_hour,
            state.world_minute};
}

bool same_world(const Before& before, const ControlState& state) {
    return before.world_weather == state.world_weather && before.world_hour == state.world_hour &&
           before.world_minute == state.world_minute;
}

// The request the call appended, or nothing; more than one is a failure.
const dartem::control::AdminRequest* appended(const Before& before, const ControlState& state) {
    // Works from the lengths alone: with 3 requests before and 4 after, the fourth is the new one.
    // The pointer refers into the queue, so it must not be kept past the next change to
    // pending_requests.
    const std::size_t now_queued = state.pending_requests.size();
    require(now_queued == before.queued || now_queued == before.queued + 1,
            "one call queued more than one request or removed one");
    return now_queued == before.queued ? nullptr : &state.pending_requests.back();
}

// A pulse starts only on a JSON true. With false, 1, "true" or no key the counter must keep its
// old value, so a counter at 2 stays at 2. The member pointer lets one function serve all four
// counters.
void check_pulse(const Before& before, const GhostSettings& ghost, const Json& body,
                 const char* key, std::uint8_t GhostSettings::*counter) {
    const Json* value = given(body, key);
    const bool fired = value != nullptr && value->is_boolean() && value->get<bool>();
    const std::uint8_t expected =
        fired ? dartem::control::GHOST_PULSE_COUNT : before.ghost.*counter;
    require(ghost.*counter == expected, "a pulse counter is neither kept nor set to six");
}

// The stored offset must be finite whatever was sent. The exact comparison applies only when the
// body holds a number, integers included; a missing key is covered by the table loop in run_ghost.
void check_offset(float offset, const Json& body, const char* key) {
    require(std::isfinite(offset), "a ghost offset is not finite");
    const Json* value = given(body, key);
    if (value == nullptr || !value->is_number()) return;
    const double number = value->get<double>();
    // Converting a double beyond the float range is undefined behaviour, so the cast is made only
    // within FLT_MAX. For 0.1 the stored bits must be those of the nearest float; for 1e300 only
    // the finite check above applies.
    if (std::fabs(number) <= static_cast<double>(FLT_MAX)) {
        require(std::bit_cast<std::uint32_t>(offset) ==
                    std::bit_cast<std::uint32_t>(static_cast<float>(number)),
                "a ghost offset is not the body's number rounded to f32");
    }
}

using dartem::webpanel::Outcome;

// The ghost command writes straight into the control state and must answer accepted for any body,
// even one that is not an object. Values it cannot use are therefore not a reason for refusal.
void run_ghost(ControlState& state, const Json& body) {
    const Before before = remember(state);
    require(dartem::webpanel::apply_ghost(state, body) == Outcome::Accepted,
            "the ghost command refused a body");
    require(appended(before, state) == nullptr, "the ghost command queued a request");
    require(same_world(before, state), "the ghost command changed the world");
    // A key that is present is skipped here even if its value has the wrong type; the checks that
    // follow cover offsets, pulses and the motion mode separately.
    for (const GhostField& field : GHOST_FIELDS) {
        if (given(body, field.key) == nullptr) {
            require(field.same(before.ghost, state.ghost), "a ghost key not given changed");
        }
    }
    const GhostSettings& ghost = state.ghost;
    check_offset(ghost.offset_x, body, "offset_x");
    check_offset(ghost.offset_y, body, "offset_y");
    check_offset(ghost.offset_z, body, "offset_z");
    check_pulse(before, ghost, body, "jump", &GhostSettings::jump);
    check_pulse(before, ghost, body, "climb", &GhostSettings::climb);
    check_pulse(before, ghost, body, "reload", &GhostSettings::reload);
    check_pulse(before, ghost, body, "shoot", &GhostSettings::shoot);
    // The text is compared whole, so it may not be trimmed, shortened or matched against a list of
    // known modes on its way into the settings.
    if (const std::string* mode = given_string(body, "anim_mode")) {
        require(ghost.anim_mode == *mode, "the motion mode is not the text as sent");
    }
}

// Works out from the body alone whether the command should be queued, then compares that with what
// happened. An accepted command both updates the stored world and queues a request, and the two
// must agree.
void run_world(ControlState& state, const Json& body) {
    const Before before = remember(state);
    const Outcome outcome = dartem::webpanel::apply_world(state, body);
    require(same_ghost(before.ghost, state.ghost), "the world command changed the ghost");
    const auto hour = given_integer(body, "hour");
    const auto minute = given_integer(body, "minute");
    // A missing or non-integer hour or minute counts as not given and does not spoil the command.
    // An integer out of range refuses it whole: hour 24 with minute 30 queues nothing, while hour
    // "7" with minute 30 changes only the minute.
    const bool clock_in_range =
        (!hour || (*hour >= 0 && *hour <= 23)) && (!minute || (*minute >= 0 && *minute <= 59));
    const std::string* weather = given_string(body, "weather_hash");
    // Weather has three cases: text that parses as a hash counts as a value, text that does not
    // parse refuses the whole command, and a value that is no string is ignored like a missing
    // key.
    const bool weather_read = weather != nullptr && dartem::base::parse_hash(*weather).has_value();
    const bool weather_fails = weather != nullptr && !weather_read;
    const auto* request = appended(before, state);
    // At least one usable value is needed, so an empty object queues nothing although nothing in
    // it is out of range.
    require((request != nullptr) ==
                (clock_in_range && !weather_fails && (hour || minute || weather_read)),
            "a usable world command was dropped or an unusable one queued");
    require((outcome == Outcome::Accepted) == (request != nullptr),
            "the world answer does not match the queue");
    if (request == nullptr) {
        require(same_world(before, state), "a world command that queued nothing changed the world");
        return;
    }
    const auto* world = std::get_if<dartem::control::WorldRequest>(request);
    require(world != nullptr, "the world command queued another kind");
    // Checked without reference to the body, so the range the game loop relies on is tested even
    // if the prediction above and the command shared a mistake.
    require(world->hour <= 23 && world->minute <= 59, "a queued world clock is out of range");
    require(world->hour == state.world_hour && world->minute == state.world_minute &&
                world->weather_hash == state.world_weather,
            "the queued world differs from the control state's world");
    // An hour that was not given must come from the world before the call. With a stored clock of
    // 12:30 and only hour 7 sent, the request has to say 7:30. The state itself is already
    // overwritten here, hence the snapshot.
    require(world->hour == hour.value_or(before.world_hour), "the queued hour is not the body's");
    require(world->minute == minute.value_or(before.world_minute),
            "the queued minute is not the body's");
    if (!weather_read) {
        require(world->weather_hash == before.world_weather, "a weather not given changed");
    }
}

// An action needs text that is not blank and fits the byte limit. Trimming serves only the blank
// test; the queued text must equal the text as sent, with its surrounding spaces.
void run_action(ControlState& state, const Json& body) {
    const Before before = remember(state);
    const Outcome outcome = dartem::webpanel::apply_action(state, body);
    require(same_ghost(before.ghost, state.ghost) && same_world(before, state),
            "the action command changed more than the queue");
    const std::string* text = given_string(body, "action");
    const auto target = given_integer(body, "target_id");
    // A target_id that is missing or no integer counts as 0 here and does not refuse the action.
    // Chat is stricter about this.
    const auto target_id = target.value_or(0);
    // The range test must come before the cast to 16 bits. Without it 65537 would wrap to 1 and
    // pass as a known player.
    const bool usable = text != nullptr && text->size() <= dartem::net::MAX_TEXT_BYTES &&
                        !dartem::base::trim_white_space(*text).empty() && target_id >= 0 &&
                        target_id <= 65535 &&
                        (target_id == 0 || has_player(static_cast<std::uint16_t>(target_id)));
    const auto* request = appended(before, state);
    require(usable == (request != nullptr), "a usable action was dropped or a bad one queued");
    require((outcome == Outcome::Accepted) == usable, "the action answer does not match");
    if (request == nullptr) return;
    const auto* action = std::get_if<dartem::control::ActionRequest>(request);
    require(action != nullptr, "the action command queued another kind");
    require(action->action.size() <= dartem::net::MAX_TEXT_BYTES,
            "a queued action text is over 200 bytes");
    require(!dartem::base::trim_white_space(action->action).empty(),
            "a queued action text is blank");
    require(action->target_id == 0 || has_player(action->target_id),
            "an action was queued for a player nobody has");
    // Reading through text is fine at this point: a request exists only if usable held, and usable
    // includes text not being null.
    require(*text == action->action && action->target_id == target_id,
            "the queued action is not the body's");
}

// Unlike an action, an impact needs target_id, damage and bone all present as integers. The target
// may be 0, but it has to be written out.
void run_impact(ControlState& state, const Json& body) {
    const Before before = remember(state);
    const bool accepted = dartem::webpanel::apply_impact(state, body) == Outcome::Accepted;
    require(same_ghost(before.ghost, state.ghost) && same_world(before, state),
            "the impact command changed more than the queue");
    const auto* request = appended(before, state);
    require(accepted == (request != nullptr), "the impact answer does not match the queue");
    const auto target = given_integer(body, "target_id");
    const auto damage = given_integer(body, "damage");
    const auto bone = given_integer(body, "bone");
    const std::string* weapon = given_string(body, "weapon");
    // Both ends of each range are allowed: damage 0 and 1000 pass and 1001 fails, bone -1 and 255
    // pass and 256 fails. A weapon that is no string counts as not given, while weapon text that
    // does not parse refuses the impact.
    const bool usable = target && *target >= 0 && *target <= 65535 && damage && *damage >= 0 &&
                        *damage <= 1000 && bone && *bone >= -1 && *bone <= 255 &&
                        (weapon == nullptr || dartem::base::parse_hash(*weapon)) &&
                        (*target == 0 || has_player(static_cast<std::uint16_t>(*target)));
    require(accepted == usable, "a valid impact was rejected or an invalid one accepted");
    if (request == nullptr) return;
    const auto* impact = std::get_if<dartem::control::ImpactRequest>(request);
    require(impact != nullptr, "the impact command queued another kind");
    require(impact->damage >= 0 && impact->damage <= 1000, "a queued damage is out of range");
    require(impact->bone >= -1 && impact->bone <= 255, "a queued bone is out of range");
    require(impact->target_id == 0 || has_player(impact->target_id),
            "an impact was queued for a player nobody has");
    require(*target == impact->target_id && *damage == impact->damage && *bone == impact->bone,
            "the queued impact is not the body's");
    // value() cannot fail here, because an accepted impact with weapon text has already been shown
    // to parse. Without weapon text the request must carry the default weapon.
    const std::uint32_t expected_weapon =
        weapon == nullptr ? dartem::webpanel::DEFAULT_IMPACT_WEAPON
                          : static_cast<std::uint32_t>(dartem::base::parse_hash(*weapon).value());
    require(impact->weapon == expected_weapon, "the queued weapon is not the body's");
}

// For commands that need a real player: 0 is refused, as is a missing or non-integer target. The
// range is tested before the cast to 16 bits, so larger numbers cannot wrap onto a known id.
bool target_is_player(const Json& body) {
    const auto target = given_integer(body, "target_id");
    return target && *target >= 1 && *target <= 65535 &&
           has_player(static_cast<std::uint16_t>(*target));
}

// Chat text has only the byte limit to meet. Empty or blank text is accepted, in contrast to
// actions, warnings and notes.
void run_chat(ControlState& state, const Json& body) {
    const Before before = remember(state);
    const Outcome outcome = dartem::webpanel::apply_chat(state, body);
    require(same_ghost(before.ghost, state.ghost) && same_world(before, state),
            "the chat command changed more than the queue");
    const auto* request = appended(before, state);
    const std::string* text = given_string(body, "text");
    // No target, 0, or a player of the list.
    const auto target = given_integer(body, "target_id");
    // given() separates a missing target from an unreadable one. Without the key the message goes
    // out with target 0; with "target_id": "3" the key is there but holds no integer, so the chat
    // is refused.
    const bool target_usable =
        given(body, "target_id") == nullptr || (target && (*target == 0 || target_is_player(body)));
    const bool usable =
        text != nullptr && text->size() <= dartem::net::MAX_TEXT_BYTES && target_usable;
    require(usable == (request != nullptr), "a usable chat text was dropped or a bad one queued");
    require((outcome == Outcome::Accepted) == usable, "the chat answer does not match");
    if (request == nullptr) return;
    const auto* chat = std::get_if<dartem::control::ChatRequest>(request);
    require(chat != nullptr && chat->text == *text && chat->target_id == target.value_or(0),
            "the queued chat is not the body's text and target");
}

// A reason is optional, at most 200 bytes of text.
bool reason_usable(const Json& body) {
    // A JSON null counts as given and is no string, so it is refused, while an empty string
    // passes. Warnings have a stricter rule of their own, because there the reason is required.
    const Json* reason = given(body, "reason");
    return reason == nullptr ||
           (reason->is_string() &&
            reason->get_ptr<const std::string*>()->size() <= dartem::net::MAX_TEXT_BYTES);
}

// A kick must name a listed player and may carry a reason. The comparison of target_id with an
// optional further down is also false for an empty optional, so a missing target could not pass as
// a match.
void run_kick(ControlState& state, const Json& body) {
    const Before before = remember(state);
    const Outcome outcome = dartem::webpanel::apply_kick(state, body);
    require(same_ghost(before.ghost, state.ghost) && same_world(before, state),
            "the kick command changed more than the queue");
    const bool usable = target_is_player(body) && reason_usable(body);
    const auto* request = appended(before, state);
    require(usable == (request != nullptr) && usable == (outcome == Outcome::Accepted),
            "a usable kick was refused or a bad one queued");
    if (request == nullptr) return;
    const auto* kick = std::get_if<dartem::control::KickRequest>(request);
    require(kick != nullptr && kick->target_id == given_integer(body, "target_id"),
            "the queued kick is not the target");
}

// The canonical text of the body's "ip", when it holds an address.
std::optional<std::string> given_ip(const Json& body) {
    // Spaces around the address are ignored, then IPv4 is tried before IPv6. An IPv4-mapped IPv6
    // address is reduced to its IPv4 form, so both spellings give the same text and can be
    // compared as strings.
    const Json* value = given(body, "ip");
    if (value == nullptr || !value->is_string()) return std::nullopt;
    const std::string_view text =
        dartem::base::trim_white_space(*value->get_ptr<const std::string*>());
    auto ip = dartem::sys::parse_ipv4(text);
    if (!ip) ip = dartem::sys::parse_ipv6(text);
    if (!ip) return std::nullopt;
    return dartem::sys::to_text(dartem::sys::unmapped(*ip));
}

// The list as the panel shows it: the loop's publication with the queued bans and unbans.
std::vector<dartem::control::BanEntry> shown_bans(const ControlState& state) {
    // The list is built anew from the state on each call. Any count or lookup meant to describe
    // the time before a command must therefore be taken before that command runs.
    return dartem::control::listed_bans(dartem::control::copy_ban_listing(state));
}

// Compares canonical texts, so the argument has to come from to_text, as given_ip provides it. Raw
// text from a body could spell the same address differently and be missed.
bool listed(const ControlState& state, const std::string& ip) {
    for (const auto& ban : shown_bans(state)) {
        if (dartem::sys::to_text(ban.ip) == ip) return true;
    }
    return false;
}

// The fixed actor name and time make a replayed input give the same result. A ban has two refusals
// beyond a bad body, forbidden and too many bans; these are handled first so that the remaining
// answers can be matched exactly.
void run_ban(ControlState& state, const Json& body) {
    const Before before = remember(state);
    const dartem::webpanel::Actor actor{"fuzz", 1'700'000'000, {}};
    const std::size_t bans_before = shown_bans(state).size();
    const Outcome outcome = dartem::webpanel::apply_ban(state, body, actor);
    require(same_ghost(before.ghost, state.ghost) && same_world(before, state),
            "the ban command changed more than the queue");
    const Json* minutes_given = given(body, "minutes");
    const auto minutes = given_integer(body, "minutes");
    // Minutes may be left out, but a given value must be an integer from 1 to 525600, which is 365
    // days of 1440 minutes. A JSON null counts as given and refuses the ban.
    const bool minutes_usable =
        minutes_given == nullptr || (minutes && *minutes >= 1 && *minutes <= 525600);
    // The mere presence of "ip" decides how the ban is aimed. If the address is unreadable the ban
    // is refused, even when target_id names a listed player.
    const bool by_ip = given(body, "ip") != nullptr;
    const auto ip = given_ip(body);
    const bool usable =
        (by_ip ? ip.has_value() : target_is_player(body)) && reason_usable(body) && minutes_usable;
    const auto* request = appended(before, state);
    require(shown_bans(state).size() <= dartem::control::MAX_BANS, "more bans than the cap");
    if (outcome == Outcome::Forbidden) {
        // Over a listed ban that ends later: the body was usable, nothing queued or changed.
        require(request == nullptr && usable && bans_before > 0 &&
                    shown_bans(state).size() == bans_before,
                "a ban was refused as forbidden with no ban listed for it to shorten");
        return;
    }
    // The body must be usable for this answer too, so a bad body has to be refused for its own
    // fault even when the list is full.
    if (outcome == Outcome::TooManyBans) {
        require(request == nullptr && usable && bans_before == dartem::control::MAX_BANS,
                "a ban was refused for the cap below it");
        return;
    }
    require(usable == (request != nullptr) && usable == (outcome == Outcome::Accepted),
            "a usable ban was refused or a bad one queued");
    if (request == nullptr) {
        require(shown_bans(state).size() == bans_before, "a refused ban changed the list");
        return;
    }
    const auto* ban = std::get_if<dartem::control::BanRequest>(request);
    // A ban by address carries target_id 0 and that address; a ban by player carries the id. The
    // request holds minutes exactly when the body gave them.
    require(ban != nullptr &&
                (by_ip ? ban->target_id == 0 && ban->ip && dartem::sys::to_text(*ban->ip) == *ip
                       : ban->target_id == given_integer(body, "target_id")) &&
                (ban->minutes.has_value() == (minutes_given != nullptr)) && ban->by == "fuzz",
            "the queued ban is not the body's");
    // Both ways of aiming must end with an address in the request, and the ban has to show in the
    // list while its request is still waiting in the queue.
    require(ban->ip && listed(state, dartem::sys::to_text(*ban->ip)),
            "an accepted ban is not listed");
}

// A warning differs from a kick in that its reason is required and may not be blank. The name
// "fuzz" and the time 7 are checked again below, to show that they reach the request from the
// actor.
void run_warn(ControlState& state, const Json& body) {
    const Before before = remember(state);
    const Outcome outcome =
        dartem::webpanel::apply_warn(state, body, dartem::webpanel::Actor{"fuzz", 7, {}});
    require(same_ghost(before.ghost, state.ghost) && same_world(before, state),
            "the warn command changed more than the queue");
    const std::string* reason = given_string(body, "reason");
    const bool usable = target_is_player(body) && reason != nullptr &&
                        reason->size() <= dartem::net::MAX_TEXT_BYTES &&
                        !dartem::base::trim_white_space(*reason).empty();
    const auto* request = appended(before, state);
    require(usable == (request != nullptr) && usable == (outcome == Outcome::Accepted),
            "a usable warning was refused or a bad one queued");
    if (request == nullptr) return;
    const auto* warn = std::get_if<dartem::control::WarnRequest>(request);
    require(warn != nullptr && warn->target_id == given_integer(body, "target_id") &&
                warn->reason == *reason && warn->by == "fuzz" && warn->created == 7,
            "the queued warning is not the body's");
}

// A note is tied to a name and an address, so the player need not be in the player list. The name
// only has to be non-empty and within its byte limit, while the text may not be blank.
void run_note(ControlState& state, const Json& body) {
    const Before before = remember(state);
    const Outcome outcome =
        dartem::webpanel::apply_note(state, body, dartem::webpanel::Actor{"fuzz", 9, {}});
    require(same_ghost(before.ghost, state.ghost) && same_world(before, state),
            "the note command changed more than the queue");
    const std::string* name = given_string(body, "name");
    const std::string* text = given_string(body, "text");
    const auto ip = given_ip(body);
    const bool usable = name != nullptr && !name->empty() &&
                        name->size() <= dartem::net::MAX_NAME_BYTES && ip && text != nullptr &&
                        text->size() <= dartem::net::MAX_TEXT_BYTES &&
                        !dartem::base::trim_white_space(*text).empty();
    const auto* request = appended(before, state);
    require(usable == (request != nullptr) && usable == (outcome == Outcome::Accepted),
            "a usable note was refused or a bad one queued");
    if (request == nullptr) return;
    const auto* note = std::get_if<dartem::control::NoteRequest>(request);
    require(note != nullptr && note->name == *name && dartem::sys::to_text(note->ip) == *ip &&
                note->text == *text && note->by == "fuzz" && note->created == 9,
            "the queued note is not the body's");
}

// An unban is queued exactly when the body's address was in the list as shown, which includes bans
// still waiting in the queue. A body without a readable address must queue nothing.
void run_unban(ControlState& state, const Json& body) {
    const Before before = remember(state);
    const auto ip = given_ip(body);
    // Looked up before the command runs, since an accepted unban takes the address out of the
    // list.
    const bool was_listed = ip && listed(state, *ip);
    const Outcome outcome = dartem::webpanel::apply_unban(state, body);
    const auto* request = appended(before, state);
    require((outcome == Outcome::Accepted) == (request != nullptr),
            "the unban answer does not match the queue");
    require(was_listed == (request != nullptr), "an unban of an address not banned was queued");
    require(!ip || !listed(state, *ip), "an unbanned address is still listed");
}

// A moderator's ban: accepted only for 1 to 1440 minutes; a forbidden one changes nothing.
void run_moderator_ban(ControlState& state, const Json& body) {
    // The moderator's actor carries a limit of 1440 minutes and its role. Most checks here run
    // from the answer to what it implies, because a ban with a usable body can also be refused as
    // rate limited.
    const Before before = remember(state);
    const std::size_t bans_before = shown_bans(state).size();
    const dartem::webpanel::Actor actor{
        "mod", 1'700'000'000, {}, 1440, dartem::control::Role::Moderator};
    const Outcome outcome = dartem::webpanel::apply_ban(state, body, actor);
    const auto minutes = given_integer(body, "minutes");
    // A ban without minutes does not count as within a day, so a moderator has to give a length.
    // 1440 minutes is exactly 24 hours and still passes.
    const bool within_a_day =
        given(body, "minutes") != nullptr && minutes && *minutes >= 1 && *minutes <= 1440;
    const auto* request = appended(before, state);
    if (outcome == Outcome::Accepted) {
        require(within_a_day && request != nullptr, "a moderator's ban past a day was accepted");
    }
    // Within a day it is forbidden only over a listed ban it would shorten or that an admin gave.
    if (outcome == Outcome::Forbidden) {
        require((!within_a_day || bans_before > 0) && request == nullptr &&
                    shown_bans(state).size() == bans_before,
                "a forbidden ban was within a day with nothing listed, or changed the state");
    }
    if (outcome == Outcome::RateLimited || outcome == Outcome::TooManyBans) {
        require(request == nullptr && shown_bans(state).size() == bans_before,
                "a moderator's ban refused for its number changed the state");
    }
}

// What the announcement and allowed-player commands must leave, whatever the body: the lists in
// their order and within their caps, every announcement a chat line that is not blank, sent
// every 1 to 1440 minutes.
void check_lists(const ControlState& state) {
    // Runs after accepted and refused list commands alike, so a list that breaks a rule is caught
    // at the command that broke it and not some lines later.
    require(state.announcements.size() <= dartem::control::MAX_ANNOUNCEMENTS,
            "more announcements than the cap");
    require(state.allowed_players.size() <= dartem::control::MAX_ALLOWED_PLAYERS,
            "more allowed players than the cap");
    for (std::size_t i = 0; i < state.announcements.size(); ++i) {
        const auto& a = state.announcements[i];
        // Below 2 to the power of 53 each whole number is exact in a double, so these ids survive
        // JSON readers that keep numbers as doubles.
        require(a.id != 0 && a.id < (std::uint64_t{1} << 53),
                "an announcement number out of range");
        // Strictly rising ids prove both the order and that no id occurs twice. The test for i ==
        // 0 comes first so that i - 1 cannot wrap around.
        require(i == 0 || state.announcements[i - 1].id < a.id, "announcements out of order");
        require(a.text.size() <= dartem::net::MAX_TEXT_BYTES &&
                    !dartem::base::trim_white_space(a.text).empty(),
                "an announcement that is no chat line");
        require(a.interval_minutes >= 1 && a.interval_minutes <= 1440,
                "an announcement interval out of range");
    }
    // Neighbours are compared with a strict less-than, which rules out duplicates as well. The
    // order is that of the address text, so a last octet of 10 sorts before a last octet of 9.
    for (std::size_t i = 1; i < state.allowed_players.size(); ++i) {
        require(state.allowed_players[i - 1].ip < state.allowed_players[i].ip,
                "allowed players out of order or twice");
    }
}

// The request a list command queued agrees with the list as it stands after the call.
void check_list_request(const ControlState& state, const dartem::control::AdminRequest& request) {
    // Chooses the check by the kind of request. The entry in the request is compared whole with
    // the listed ones, so a difference in any compared field counts as not listed. The name and
    // the time 11 are those set in by_fuzz and must change together with it.
    if (const auto* put = std::get_if<dartem::control::AnnounceRequest>(&request)) {
        const auto& a = put->announcement;
        bool found = false;
        for (const auto& listed_one : state.announcements)
            found = found || listed_one == a;
        require(found && a.by == "fuzz" && a.created == 11, "a queued announcement is not listed");
    } else if (const auto* drop = std::get_if<dartem::control::UnannounceRequest>(&request)) {
        // A removal is checked the other way round: no entry left in the list may carry the
        // removed id.
        for (const auto& listed_one : state.announcements)
            require(listed_one.id != drop->id, "a removed announcement is still listed");
    } else if (const auto* allow = std::get_if<dartem::control::AllowRequest>(&request)) {
        bool found = false;
        for (const auto& listed_one : state.allowed_players)
            found = found || listed_one == allow->player;
        // The list entry holds the address as text while the request also holds it parsed. Both
        // must name the same address, or the list and the game loop would allow different players.
        require(found && allow->player.ip == dartem::sys::to_text(allow->ip) &&
                    allow->player.name.size() <= dartem::net::MAX_NAME_BYTES,
                "a queued allowed player is not listed as its address");
    } else if (const auto* disallow = std::get_if<dartem::control::DisallowRequest>(&request)) {
        for (const auto& listed_one : state.allowed_players)
            require(listed_one.ip != dartem::sys::to_text(disallow->ip),
                    "a removed address is still allowed");
    } else {
        // Reached when an accepted list command queues anything but the four kinds above. A new
        // kind of list request needs its own branch before its command can join the table.
        fail("a list command queued another kind");
    }
}

// Fixes the actor of a three-argument command, so that it has the two-argument form
// run_list_command takes. The remove and disallow commands have no actor parameter and are passed
// to it directly.
template <Outcome (*apply)(ControlState&, const Json&, const dartem::webpanel::Actor&)>
Outcome by_fuzz(ControlState& state, const Json& body) {
    return apply(state, body, dartem::webpanel::Actor{"fuzz", 11, {}});
}

// One list command: the world, the ghost and the bans untouched; a request queued exactly when
// accepted, and the lists unchanged when refused.
template <Outcome (*apply)(ControlState&, const Json&)>
void run_list_command(ControlState& state, const Json& body) {
    const Before before = remember(state);
    // Both lists are copied whole, because a refused command must leave each entry as it was, and
    // a command on one list may not disturb the other.
    const auto announcements = state.announcements;
    const auto allowed = state.allowed_players;
    const Outcome outcome = apply(state, body);
    require(same_ghost(before.ghost, state.ghost) && same_world(before, state),
            "a list command changed the ghost or the world");
    const auto* request = appended(before, state);
    require((outcome == Outcome::Accepted) == (request != nullptr),
            "a list command's answer does not match the queue");
    if (request == nullptr) {
        require(state.announcements == announcements && state.allowed_players == allowed,
                "a refused list command changed a list");
    } else {
        check_list_request(state, *request);
    }
    check_lists(state);
}

// Who asks, cancels and skips restarts, and when (Unix seconds).
const dartem::webpanel::Actor RESTART_ACTOR{"fuzz", 1'700'000'000, {}};

// Accepted exactly for whole minutes in range and a reason that is absent or a text in bounds;
// the asked restart is then the body's, else it stays as it was. Nothing is queued.
void run_restart(ControlState& state, const Json& body) {
    // A restart request is written into state.restart.asked and not queued, so the queue must keep
    // its length even when the command is accepted.
    const Before before = remember(state);
    // Copied before the call, since an accepted command replaces the asked restart and a refused
    // one must leave the earlier one in place.
    const auto asked_before = state.restart.asked;
    const Outcome outcome = dartem::webpanel::apply_restart(state, body, RESTART_ACTOR);
    require(same_ghost(before.ghost, state.ghost) && same_world(before, state) &&
                appended(before, state) == nullptr,
            "the restart command changed more than the restart");
    const auto minutes = given_integer(body, "minutes");
    const Json* reason_value = given(body, "reason");
    const std::string* reason = given_string(body, "reason");
    // Minutes are required, and both 0 and 1440 are allowed. A reason that is given but is no text
    // leaves reason null while reason_value is set, which refuses the command.
    const bool usable = minutes && *minutes >= 0 && *minutes <= 1440 &&
                        (reason_value == nullptr ||
                         (reason != nullptr && reason->size() <= dartem::net::MAX_TEXT_BYTES));
    require(usable == (outcome == Outcome::Accepted),
            "a usable restart was refused or a bad one taken");
    if (!usable) {
        require(state.restart.asked.has_value() == asked_before.has_value() &&
                    (!asked_before || state.restart.asked->at == asked_before->at),
                "a refused restart changed the asked one");
        return;
    }
    // The due time is the actor's time plus the minutes in seconds: 90 minutes gives 1'700'000'000
    // + 5400 = 1'700'005'400. A missing reason must be stored as an empty string.
    require(state.restart.asked &&
                state.restart.asked->at == RESTART_ACTOR.wall_now + *minutes * 60 &&
                state.restart.asked->reason == (reason ? *reason : std::string()) &&
                state.restart.asked->by == "fuzz",
            "the asked restart is not the body's");
}

// The body plays no part in the expected answer; only whether a restart was asked beforehand does.
// A second cancel in a row must therefore answer NoRestartAsked.
void run_restart_cancel(ControlState& state, const Json& body) {
    const bool asked = state.restart.asked.has_value();
    const Outcome outcome = dartem::webpanel::apply_restart_cancel(state, body, RESTART_ACTOR);
    require((outcome == Outcome::Accepted) == asked &&
                (asked || outcome == Outcome::NoRestartAsked) && !state.restart.asked,
            "a cancel left a restart asked, or answered wrongly");
}

// Each skip moves past one more 04:00, never back.
void run_restart_skip(ControlState& state, const Json& body) {
    const std::int64_t before = state.restart.skipped_through;
    const Outcome outcome = dartem::webpanel::apply_restart_skip(state, body, RESTART_ACTOR);
    const std::int64_t after = state.restart.skipped_through;
    // The actor's time is 22:13:20 UTC, so the 04:00 that follows is 1'700'020'800. Less 4 * 3600
    // this is a multiple of 86400, as the check demands. Once skipped_through lies in the future,
    // each further skip must add exactly one day: the next gives 1'700'107'200.
    require(outcome == Outcome::Accepted && after > before && after > RESTART_ACTOR.wall_now &&
                (after - 4 * 3600) % 86400 == 0 &&
                (before <= RESTART_ACTOR.wall_now || after - before == 86400),
            "a skip did not move past the next daily restart alone");
}

using Run = void (*)(ControlState&, const Json&);
// The position in this table is the input format: row n answers to the byte '0' + n. A row
// inserted in the middle would give saved inputs another meaning. The order also matters when all
// run in turn, since the unban follows the ban and the cancel follows the restart.
constexpr Run OPERATIONS[] = {
    run_ghost,
    run_world,
    run_action,
    run_impact,
    run_chat,
    run_kick,
    run_ban,
    run_unban,
    run_warn,
    run_note,
    run_moderator_ban,
    run_list_command<by_fuzz<dartem::webpanel::apply_announce>>,
    run_list_command<by_fuzz<dartem::webpanel::apply_announcement_update>>,
    run_list_command<dartem::webpanel::apply_announcement_remove>,
    run_list_command<by_fuzz<dartem::webpanel::apply_allow>>,
    run_list_command<dartem::webpanel::apply_disallow>,
    run_restart,
    run_restart_cancel,
    run_restart_skip,
};
// Serves both as the number of rows and as the selector value, one past the last row, that runs
// them all.
constexpr std::size_t ALL_OPERATIONS = std::size(OPERATIONS);

void run_line(ControlState& state, std::string_view line) {
    if (line.empty()) return;
    // The casts keep the result in 0 to 255 even where char is signed. With 19 rows the remainder
    // is taken by 20: 'C' gives 19 and runs all, 'D' gives 20 and wraps to the ghost command, and
    // '/' gives -1, which becomes 255 and then 15.
    const auto selector = static_cast<std::uint8_t>(static_cast<std::uint8_t>(line.front()) - '0') %
                          (ALL_OPERATIONS + 1);
    // With exceptions turned off, malformed text comes back as a discarded value and the line is
    // skipped. This covers a line that holds only its selector byte, since empty text is not valid
    // JSON.
    const Json body = Json::parse(line.substr(1), nullptr, false);
    if (body.is_discarded()) return;
    if (selector == ALL_OPERATIONS) {
        // All operations share one body and one state, so later ones see what earlier ones left
        // behind, such as a ban that the unban can then lift.
        for (const Run run : OPERATIONS)
            run(state, body);
    } else {
        OPERATIONS[selector](state, body);
    }
}

// One state lives through all lines of the input, which lets commands build on each other. Each
// operation queues at most one request, so room for a full round of operations is made sure of
// before each line.
void run_input(const std::uint8_t* data, std::size_t size) {
    ControlState state = initial_state();
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        // Taken out as the loop would, so the checks above never meet a full queue.
        if (state.pending_requests.size() + ALL_OPERATIONS > dartem::control::MAX_PENDING_REQUESTS)
            state.pending_requests.clear();
        run_line(state, rest.substr(0, end));
        // Without a newline the last line has just been run. Going on would add 1 to npos, which
        // wraps to 0, so nothing would be removed and the loop would not end.
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
}

}  // namespace

// On a stack of a connection thread's size, where the panel runs the commands.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Being static, the runner is created on the first call and reused for the later inputs, which
    // saves setting it up again each time.
    static dartem::fuzzing::SmallStackRunner runner;
    runner.run([&] { run_input(data, size); });
    // libFuzzer expects 0 from a normal run. Broken rules are reported by the abort in fail() and
    // not through this value.
    return 0;
}
