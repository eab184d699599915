// The game loop's own ban list: joins from a banned IP address are refused silently. The loop
// checks it at every join without any lock; the panel sees the copy the loop publishes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "control/control_state.hpp"
#include "game/players.hpp"
#include "sys/socket_address.hpp"

namespace dartem::game {

struct Ban {
    sys::IpAddress ip;
    std::string name;  // the banned player's, for the operator
    std::string reason;
    std::optional<TimePoint> expires;  // absent: as long as the process runs
};

struct BanList {
    std::vector<Ban> bans;
    // Set by every change; the periodic run publishes the list and clears it.
    bool changed = false;
};

// True when a ban in force covers the address.
bool refuses_join(const BanList& list, const sys::IpAddress& ip, TimePoint now);
// Ends the bans whose time is up.
void drop_expired(BanList& list, TimePoint now);
std::vector<control::BanEntry> published_bans(const BanList& list);

struct Game;

// Bans the player's IP address (replacing an earlier ban of it), writes the ban line and removes
// the player, who first gets the reason as a server chat line. Nothing when nobody has the number.
void ban_player(Game& game, const control::BanRequest& request, TimePoint now);
// Writes the unban line; nothing when the address is not banned.
void unban_ip(Game& game, const std::string& ip_text);

}  // namespace dartem::game
