// The API commands: what each reads from its JSON body, what it changes in the control state, and
// whether it accepted the body or refuses it, and why. They run with the control-state lock held.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "control/control_state.hpp"

namespace dartem::webpanel {

using Json = nlohmann::json;

inline constexpr std::uint32_t DEFAULT_IMPACT_WEAPON = 0x362c337e;

// A refused command changes nothing in the control state.
enum class Outcome {
    Accepted,
    InvalidTarget,   // kick, ban, warn or chat: not a player's number, or nobody has it
    InvalidImpact,   // impact: any check failed
    InvalidAction,   // action: bad target, no such player, text missing, blank or too long
    InvalidChat,     // chat: text missing, not a string or too long
    InvalidWorld,    // world: clock out of range, nothing usable, or a weather that does not parse
    InvalidReason,   // kick or ban: reason not a string or too long; warn: also blank
    InvalidMinutes,  // ban: minutes not a whole number in range
    InvalidIp,       // unban: no IP address
    NotBanned,       // unban: the address is not in the ban list
    Busy,            // any command the loop carries out: its queue holds MAX_PENDING_REQUESTS
    TooManyBans,     // ban: MAX_BANS addresses are banned already, or a moderator's past its share
    RateLimited,     // ban: the moderator gave its hourly number of bans already
    InvalidNote,     // note: name missing or over 32 bytes, text missing, blank or too long
    Forbidden,       // ban: permanent or longer than the giver's role may give, or over a ban
                     // that is longer or given by a higher role
    // ban, unban, warn or note: the store holds MAX_KEPT_WRITES_WAITING kept records unwritten
    StoreUnavailable,
    // announcement: text missing, blank or too long, minutes out of range, "enabled" not a
    // boolean, or an update that changes nothing
    InvalidAnnouncement,
    UnknownAnnouncement,    // announcement update or remove: no announcement has that "id"
    TooManyAnnouncements,   // announcement: MAX_ANNOUNCEMENTS are listed already
    InvalidName,            // allowed player: the name note not a text, or over 32 bytes
    TooManyAllowedPlayers,  // allowed player: MAX_ALLOWED_PLAYERS addresses are listed already
    NotListed,              // allowed player remove: the address is not on the list
    NoRestartAsked,         // restart cancel: no restart was asked
    NoRestartScheduled,     // restart skip: no daily restart is set, or none is left to skip
};

// Who gives a command, and when, for the records it leaves.
struct Actor {
    std::string by;
    std::int64_t wall_now = 0;  // Unix seconds
    std::chrono::steady_clock::time_point now;
    // The longest ban the giver may give, in minutes; nothing: any, a permanent one too.
    std::optional<std::uint32_t> ban_minutes_max{};
    control::Role role = control::Role::Admin;
};

// Key by key; every key it cannot use is ignored, so it always accepts.
Outcome apply_ghost(control::ControlState& state, const Json& body);
Outcome apply_world(control::ControlState& state, const Json& body);
Outcome apply_action(control::ControlState& state, const Json& body);
Outcome apply_impact(control::ControlState& state, const Json& body);
// To every player, or with "target_id" to that player of the list alone (0: every player).
Outcome apply_chat(control::ControlState& state, const Json& body);
// "name" (1 to 32 bytes), "ip" an address, "text" not blank: kept in the records.
Outcome apply_note(control::ControlState& state, const Json& body, const Actor& actor);
// "target_id" a player of the list, "reason" a text that is not blank.
Outcome apply_warn(control::ControlState& state, const Json& body, const Actor& actor);
Outcome apply_kick(control::ControlState& state, const Json& body);
// By "target_id" (a player in the list) or by "ip" (anybody, a player who has left included);
// listed at once, from the queue (control/ban_listing.hpp). A ban longer than the actor's
// longest, or a permanent one when it has a longest, is forbidden, and so is one over a listed ban
// in force that ends later (a permanent one ends never) or was given by a higher role. A
// moderator's ban is refused past its hourly number, and of a new address once the list leaves
// only the admins' reserve.
Outcome apply_ban(control::ControlState& state, const Json& body, const Actor& actor);
// Unlisted at once.
Outcome apply_unban(control::ControlState& state, const Json& body);
// "text" a chat line that is not blank, "interval_minutes" in ANNOUNCEMENT_MINUTES_RANGE,
// "enabled" a boolean (absent: on); numbered here, listed at once, sent and kept by the loop.
Outcome apply_announce(control::ControlState& state, const Json& body, const Actor& actor);
// "id" a listed announcement's, and at least one of the keys above, each checked as there.
Outcome apply_announcement_update(control::ControlState& state, const Json& body,
                                  const Actor& actor);
Outcome apply_announcement_remove(control::ControlState& state, const Json& body);
// "ip" an address, "name" a note of at most 32 bytes (absent: none); an address listed already
// has its note replaced.
Outcome apply_allow(control::ControlState& state, const Json& body, const Actor& actor);
Outcome apply_disallow(control::ControlState& state, const Json& body);
// "minutes" a whole number in RESTART_MINUTES_RANGE, "reason" optional: a restart that many
// minutes from now, in place of one asked before.
Outcome apply_restart(control::ControlState& state, const Json& body, const Actor& actor);
// The asked restart called off; the body is not read.
Outcome apply_restart_cancel(control::ControlState& state, const Json& body, const Actor& actor);
// The next daily restart from now skipped, the ones after it kept; the body is not read.
Outcome apply_restart_skip(control::ControlState& state, const Json& body, const Actor& actor);

}  // namespace dartem::webpanel
