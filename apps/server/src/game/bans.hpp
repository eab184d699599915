// The game loop's own ban list: joins from a banned IP address are refused silently. The loop
// checks it at every join without any lock, by one hash lookup; the panel sees the copy the loop
// publishes, and the store keeps every change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "control/control_state.hpp"
#include "game/players.hpp"
#include "store/records.hpp"
#include "sys/socket_address.hpp"

namespace dartem::game {

struct Ban {
    std::string name;  // the banned player's, for the operator
    std::string reason;
    std::string by;
    store::UnixSeconds created = 0;
    std::optional<TimePoint> expires;  // absent: permanent
    std::optional<store::UnixSeconds> expires_unix;
    // The giver's; not stored, so a ban read from the records counts as an admin's.
    control::Role by_role = control::Role::Admin;
};

struct BanList {
    std::unordered_map<sys::IpAddress, Ban, sys::IpAddressHash> bans;
    // The earliest end of a timed ban, so expiry costs nothing until then.
    std::optional<TimePoint> next_expiry;
    // Set by every change; the periodic run publishes the list and clears it.
    bool changed = false;
    // Bans and unbans handed to the store so far, to tell a read of a shared database that
    // predates one of them.
    std::uint64_t stored_writes = 0;
};

// True when a ban in force covers the address.
bool refuses_join(const BanList& list, const sys::IpAddress& ip, TimePoint now);
// Ends the bans whose time is up.
void drop_expired(BanList& list, TimePoint now);
// Ordered by when they were given, then by address.
std::vector<control::BanEntry> published_bans(const BanList& list);
// The stored bans at start: `now` on the loop's clock is `wall_now` in Unix seconds. A record's
// address is read here, from its text; records whose address does not parse are skipped.
void load_bans(BanList& list, const std::vector<store::BanRecord>& rows, TimePoint now,
               store::UnixSeconds wall_now);

struct Game;

// Bans the address (replacing an earlier ban of it), writes the ban line and removes the players
// on it, the target first, each told as a server chat line ("Zbanowano na 15 min: reason"). A ban
// by target alone does nothing when nobody has the number.
void ban_player(Game& game, const control::BanRequest& request, TimePoint now);
// Writes the unban line; nothing when the address is not banned.
void unban_ip(Game& game, const sys::IpAddress& ip, TimePoint now);

}  // namespace dartem::game
