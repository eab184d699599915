// The player table and admission: who may join, their numbers, their introductions, keep-alives,
// time-outs and kicks.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dartem/net/message.hpp"
#include "game/after_handling.hpp"
#include "game/amplification.hpp"
#include "game/clock.hpp"
#include "game/packet_rate.hpp"
#include "game/rate_limit.hpp"
#include "sys/socket_address.hpp"

namespace dartem::game {

inline constexpr std::size_t MAX_PLAYERS = 16;
inline constexpr auto PLAYER_TIMEOUT = std::chrono::seconds(5);
inline constexpr auto JOIN_COOLDOWN = std::chrono::seconds(1);
inline constexpr std::size_t SAME_IP_LIMIT = 2;
inline constexpr std::size_t RAISED_SAME_IP_LIMIT = 4;  // mirror mode or DARTEM_ALLOW_SAME_IP=1

struct Player {
    std::uint16_t id = 0;
    std::string name;
    std::optional<net::PlayerState> state;  // the last one received, stamped with `id`
    std::vector<std::uint32_t> value_list;
    std::vector<net::Pair> pair_list;
    TimePoint joined;
    TimePoint last_seen;
    std::uint64_t rx_packets = 0;
    SendCredit credit;           // spent only under DARTEM_MAX_AMPLIFICATION
    StateReserve state_reserve;  // the same
    PacketRate rate;             // sampled by the periodic run, not per state
    std::uint64_t session = 0;   // its join event's number, which names the stay in the records
    RateBuckets buckets;         // per kind, taken only for the kinds with a limit
};

using PlayerTable = std::unordered_map<sys::SocketAddress, Player, sys::SocketAddressHash>;
using JoinTimes = std::unordered_map<sys::IpAddress, TimePoint, sys::IpAddressHash>;

struct Game;

// Where a datagram came from, and the sender's entry in the player table when it is a player:
// looked up once per datagram and handed to its handler.
struct Sender {
    const sys::SocketAddress& address;
    Player* player;  // nothing when the address is no player's
};

// The periodic tasks run afterwards only when a new player was admitted.
AfterHandling handle_join(Game& game, const net::Join& join, const Sender& from, TimePoint now);
// Answers everybody, players or not; the periodic tasks always run afterwards.
AfterHandling handle_ping(Game& game, const net::Ping& ping, const Sender& from, TimePoint now);

void touch(Player& player, TimePoint now);
// Join times older than the cooldown refuse nothing; without this the map would keep every
// address that ever got past the capacity check.
void forget_old_joins(JoinTimes& join_times, TimePoint tick);
void expire_players(Game& game, TimePoint tick);
// Sends a reason that is not blank to the player as a server chat line, then removes the player
// and tells the others; false when nobody has the number. Writes no line.
bool remove_player(Game& game, std::uint16_t id, std::string_view reason);
// What a kicked player is told, followed by ": reason" when there is one.
inline constexpr std::string_view KICKED_TEXT = "Wyrzucono z serwera";
// `text`, then ": " and the reason unless the reason is blank.
std::string with_reason(std::string_view text, std::string_view reason);
// remove_player with the kick line (and the reason, when there is one) and the kick text. Does
// nothing when nobody has the number.
void kick_player(Game& game, std::uint16_t id, TimePoint now, std::string_view reason = {});

PlayerTable::iterator find_entry_by_id(PlayerTable& players, std::uint16_t id);
Player* find_by_id(PlayerTable& players, std::uint16_t id);
Player* find_player(PlayerTable& players, const sys::SocketAddress& address);

}  // namespace dartem::game
