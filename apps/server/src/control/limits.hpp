// The ranges the panel checks before it queues a request and the game loop checks again before it
// sends: written once, so the two sides cannot drift apart.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dartem/net/message.hpp"

namespace dartem::control {

// Inclusive at both ends.
struct Range {
    std::int64_t low;
    std::int64_t high;
    constexpr bool contains(std::int64_t value) const { return value >= low && value <= high; }
};

inline constexpr Range HOUR_RANGE{0, 23};
inline constexpr Range MINUTE_RANGE{0, 59};
inline constexpr Range IMPACT_DAMAGE_RANGE{0, 1000};
// -1: no particular bone.
inline constexpr Range BONE_RANGE{-1, 255};
// 0 names every player at once; a single player is 1 to 65535.
inline constexpr Range TARGET_RANGE{0, 65535};
inline constexpr Range PLAYER_NUMBER_RANGE{1, 65535};
// A ban of at most a year; without minutes a ban is permanent.
inline constexpr Range BAN_MINUTES_RANGE{1, 525600};
// A restart asked on the panel: at once (0) up to a day ahead, in minutes.
inline constexpr Range RESTART_MINUTES_RANGE{0, 1440};
// The players are warned of a restart at most a day ahead.
inline constexpr Range RESTART_WARNING_MINUTES_RANGE{1, 1440};
// Bans held at once; a ban of a new address past it is refused. The join check is a hash lookup,
// so the cap bounds memory and the size of the published list, not the check's cost.
inline constexpr std::size_t MAX_BANS = 10000;
// The last part of the cap only an admin's ban of a new address fills: a moderator's is refused
// once MAX_BANS - ADMIN_BAN_RESERVE addresses are listed, whoever banned them, so however many bans
// moderators give, an admin still has room for this many.
inline constexpr std::size_t ADMIN_BAN_RESERVE = 1000;

// An announcement goes out every minute at most and every day at least.
inline constexpr Range ANNOUNCEMENT_MINUTES_RANGE{1, 1440};
// Announcements held at once, on and off; each is a chat line to every player at its interval.
inline constexpr std::size_t MAX_ANNOUNCEMENTS = 50;
// Addresses a private server admits; the join check is a hash lookup, so the cap bounds memory,
// the list the panel shows and what a fleet's server reads again every few seconds.
inline constexpr std::size_t MAX_ALLOWED_PLAYERS = 1000;

// Requests queued for the loop's next periodic run; a command past it is refused as busy, so a
// flood of commands while the loop is held up cannot grow the queue without end.
inline constexpr std::size_t MAX_PENDING_REQUESTS = 1024;

// Kept records (bans, unbans, warnings, notes, announcements, allowed players, audit entries) the
// store holds before the database has taken them. While this many wait, a ban, an unban, a warning
// or a note is refused as the store being unavailable, so what the panel accepts is never given up;
// the audit entry of every command, a refused one's too, is still kept.
inline constexpr std::size_t MAX_KEPT_WRITES_WAITING = 4096;

// Chat lines, action texts and kick or ban reasons, in bytes.
inline constexpr std::size_t MAX_TEXT_BYTES = net::MAX_TEXT_BYTES;

}  // namespace dartem::control
