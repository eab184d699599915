/*
 * Admits, tracks and removes the players in a table keyed by socket address. A join passes a chain
 * of checks, then gets a number, a table entry and a session, and is introduced to the others in
 * both directions. Pings and repeated joins renew the last-seen time that the expiry run compares
 * with the time-out. Time-outs and kicks both record the event, close the session, erase the entry
 * and tell the remaining players. The functions change the game's state directly and take no lock.
 */
#include "game/players.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/text.hpp"
#include "game/bans.hpp"
#include "game/events.hpp"
#include "game/game.hpp"
#include "game/ghost.hpp"

namespace dartem::game {

namespace {

// Wraps from 65535 to 1, so 0 is skipped; messages from the server itself carry 0 as their sender.
std::uint16_t following_number(std::uint16_t number) {
    return number == 65535 ? 1 : static_cast<std::uint16_t>(number + 1);
}

bool number_in_use(const PlayerTable& players, std::uint16_t number) {
    return std::any_of(players.begin(), players.end(),
                       [&](const auto& entry) { return entry.second.id == number; });
}

// The next free number from `next_player_id` on; never 0 or the ghost's. The table holds at
// most MAX_PLAYERS, so a free number is always near.
std::uint16_t take_player_number(Game& game) {
    // With next_player_id at 98 and 98 free, this player gets 98 and 99 is stored; the next join
    // finds the ghost's number there and moves on to 100.
    std::uint16_t candidate = game.next_player_id;
    while (candidate == 0 || candidate == GHOST_ID || number_in_use(game.players, candidate)) {
        candidate = following_number(candidate);
    }
    // Moving past the number just given keeps it from going straight to the next player if its
    // owner leaves; it comes round again only after the counter wraps.
    game.next_player_id = following_number(candidate);
    return candidate;
}

std::size_t same_ip_limit(const Game& game) {
    if (game.mirror_mode) return RAISED_SAME_IP_LIMIT;
    // Read at every join, so an operator can change it without a restart.
    return game.env("DARTEM_ALLOW_SAME_IP") == "1" ? RAISED_SAME_IP_LIMIT : SAME_IP_LIMIT;
}

std::size_t players_from_ip(const PlayerTable& players, const sys::IpAddress& ip) {
    return static_cast<std::size_t>(std::count_if(
        players.begin(), players.end(), [&](const auto& entry) { return entry.first.ip() == ip; }));
}

net::Message welcome(const Game& game, std::uint16_t id) {
    return net::Welcome{id, game.world.hour, game.world.minute, game.world.weather_hash};
}

void send_player_left(Game& game, std::uint16_t id) {
    send_to_everybody(game, net::PlayerLeft{id});
}

// The refused client is sent nothing; the drop counter for the reason is what records the refusal.
AfterHandling refuse_join(Game& game, control::DropReason reason) {
    control::count_drop(game.metrics, reason);
    return AfterHandling::SkipPeriodic;
}

}  // namespace

AfterHandling handle_join(Game& game, const net::Join& join, const Sender& from, TimePoint now) {
    // A join from an address already in the table is answered with the number it holds, so a
    // client that repeats its join gets no second entry. The name in the repeat is ignored.
    if (Player* known = from.player) {
        touch(*known, now);
        send_message(game, from.address, known, welcome(game, known->id));
        return AfterHandling::SkipPeriodic;
    }
    const sys::IpAddress ip = from.address.ip();
    if (refuses_join(game.bans, ip, now))
        return refuse_join(game, control::DropReason("join_banned"));
    if (game.players.size() >= MAX_PLAYERS) {
        return refuse_join(game, control::DropReason("join_full"));
    }

    // A refusal here leaves the stored time alone, so repeated tries do not prolong the wait: it
    // runs from the last join that got past this check.
    if (const auto last = game.join_times.find(ip);
        last != game.join_times.end() && now - last->second < JOIN_COOLDOWN) {
        return refuse_join(game, control::DropReason("join_rate"));
    }
    // Renewed before the per-address count, so a refused extra client also has to wait.
    game.join_times[ip] = now;
    // After the cool-down, so an address not on the list makes one event a cool-down at most.
    if (game.private_server && !game.allowed.contains(ip)) {
        note_event(game, now, "join_refused", 0, join.name, sys::to_text(ip), "private");
        return refuse_join(game, control::DropReason("join_private"));
    }
    // The newcomer is not in the table yet, so reaching the limit already refuses it. Clients
    // behind one IP address count together, whatever their ports.
    if (players_from_ip(game.players, ip) >= same_ip_limit(game)) {
        return refuse_join(game, control::DropReason("join_same_address"));
    }

    // Taken only after every check has passed, so refused joins use up no numbers.
    const std::uint16_t id = take_player_number(game);
    game.log.out_reserved(fmt::format("[dartem-server] + player #{} '{}' from {}", id,
                                      base::escape_quoted_client_text(join.name),
                                      sys::to_text(from.address)));
    Player player;
    player.id = id;
    player.name = join.name;
    player.joined = now;
    player.last_seen = now;
    grant_join_allowance(game, player);
    Player& admitted = game.players.emplace(from.address, std::move(player)).first->second;
    control::count(game.metrics, control::Counter("dartem_joins_total"));
    // What the join event returns becomes the player's session; the same value opens the session
    // here and closes it on a time-out or kick.
    admitted.session = note_event(game, now, "join", id, join.name, sys::to_text(ip));
    open_session(game, now, admitted.session, join.name, sys::to_text(ip));

    send_message(game, from.address, &admitted, welcome(game, id));
    // With two players in the table, a third causes four messages: each of the two learns of the
    // newcomer, and the newcomer learns of each of them.
    for (auto& [address, other] : game.players) {
        if (address == from.address) continue;
        send_message(game, address, &other, net::PlayerInfo{id, join.name});
        send_message(game, from.address, &admitted, net::PlayerInfo{other.id, other.name});
    }
    // The ghost has no entry in the table, so the loop above cannot introduce it.
    if (game.mirror_mode) {
        send_message(game, from.address, &admitted,
                     net::PlayerInfo{GHOST_ID, std::string(GHOST_NAME)});
    }
    return AfterHandling::RunPeriodic;
}

// Senders that have not joined get a pong too; only a known player has its time-out renewed.
AfterHandling handle_ping(Game& game, const net::Ping& ping, const Sender& from, TimePoint now) {
    if (from.player != nullptr) touch(*from.player, now);
    send_message(game, from.address, from.player, net::Pong{ping.token});
    return AfterHandling::RunPeriodic;
}

void touch(Player& player, TimePoint now) {
    player.last_seen = now;
}

// The bound mirrors the one in handle_join: an entry dropped here is old enough that it would no
// longer refuse a join.
void forget_old_joins(JoinTimes& join_times, TimePoint tick) {
    std::erase_if(join_times,
                  [&](const auto& entry) { return tick - entry.second >= JOIN_COOLDOWN; });
}

void expire_players(Game& game, TimePoint tick) {
    // Addresses are collected first, because erasing an entry while the range-for stands on it
    // would invalidate its iterator.
    std::vector<sys::SocketAddress> expired;
    for (const auto& [address, player] : game.players) {
        if (std::chrono::duration_cast<std::chrono::seconds>(tick - player.last_seen) >=
            PLAYER_TIMEOUT) {
            expired.push_back(address);
        }
    }
    for (const sys::SocketAddress& address : expired) {
        const auto entry = game.players.find(address);
        // Moved out before the erase, since the log line, the event and the session still need its
        // data. Erasing first also keeps the departed player out of the broadcast that follows.
        const Player player = std::move(entry->second);
        game.players.erase(entry);
        control::count(game.metrics, control::Counter("dartem_timeouts_total"));
        game.log.out_reserved(fmt::format("[dartem-server] - player #{} '{}' timed out", player.id,
                                          base::escape_quoted_client_text(player.name)));
        note_event(game, tick, "timeout", player.id, player.name, sys::to_text(address.ip()));
        close_session(game, tick, player.session, "timeout");
        send_player_left(game, player.id);
    }
}

// Only tells the players and erases the entry; it writes no event and closes no session, so a
// caller has to do that beforehand, as kick_player does. Returns false for an unknown number.
bool remove_player(Game& game, std::uint16_t id, std::string_view reason) {
    const auto entry = find_entry_by_id(game.players, id);
    if (entry == game.players.end()) return false;
    // Sent while the entry still exists, as its address is needed; a blank reason sends no chat
    // line.
    if (!base::trim_white_space(reason).empty()) {
        send_message(game, entry->first, &entry->second,
                     net::Chat{0, "SERVER", std::string(reason)});
    }
    game.players.erase(entry);
    send_player_left(game, id);
    return true;
}

// "Kicked" with "spam" gives "Kicked: spam"; a reason of white space alone leaves the text as it
// is.
std::string with_reason(std::string_view text, std::string_view reason) {
    std::string line(text);
    if (!base::trim_white_space(reason).empty()) {
        line += ": ";
        line += reason;
    }
    return line;
}

void kick_player(Game& game, std::uint16_t id, TimePoint now, std::string_view reason) {
    const auto entry = find_entry_by_id(game.players, id);
    if (entry == game.players.end()) return;
    const bool has_reason = !base::trim_white_space(reason).empty();
    game.log.out_reserved(fmt::format(
        "[dartem-server] kicked player #{} '{}' ({}){}{}", id,
        base::escape_quoted_client_text(entry->second.name), sys::to_text(entry->first),
        has_reason ? ": " : "", has_reason ? base::escape_client_text(reason) : std::string()));
    // The event and the session read the entry, so they come before remove_player, which erases it
    // and leaves `entry` invalid.
    note_event(game, now, "kick", id, entry->second.name, sys::to_text(entry->first.ip()),
               std::string(reason));
    close_session(game, now, entry->second.session, "kick");
    remove_player(game, id, with_reason(KICKED_TEXT, reason));
    control::count(game.metrics, control::Counter("dartem_kicks_total"));
}

// The table is keyed by address, so finding a number means a scan; end() when nobody holds it.
PlayerTable::iterator find_entry_by_id(PlayerTable& players, std::uint16_t id) {
    return std::find_if(players.begin(), players.end(),
                        [&](const auto& candidate) { return candidate.second.id == id; });
}

// The pointer leads into the table and must not be used after that entry is erased.
Player* find_by_id(PlayerTable& players, std::uint16_t id) {
    const auto entry = find_entry_by_id(players, id);
    return entry == players.end() ? nullptr : &entry->second;
}

Player* find_player(PlayerTable& players, const sys::SocketAddress& address) {
    const auto entry = players.find(address);
    return entry == players.end() ? nullptr : &entry->second;
}

}  // namespace dartem::game
