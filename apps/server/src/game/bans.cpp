/*
 * Keeps the ban list by address and carries each change to the places that must hear of it. Giving
 * or lifting a ban edits the map, sets `changed`, and goes to the log, the event list and the
 * store. A timed ban carries two ends: `expires` on the loop's clock, which the checks here use,
 * and `expires_unix`, which is what gets stored. `next_expiry` lets drop_expired return early
 * while no ban can have ended.
 */
#include "game/bans.hpp"

#include <algorithm>
#include <chrono>
#include <tuple>

#include <fmt/format.h>

#include "base/text.hpp"
#include "game/events.hpp"
#include "game/game.hpp"
#include "records/ip_address.hpp"

namespace dartem::game {

namespace {

// The end itself is outside the ban: at now == expires it is over. A ban without an end stays in
// force.
bool in_force(const Ban& ban, TimePoint now) {
    return !ban.expires || now < *ban.expires;
}

std::string duration_text(const std::optional<std::uint32_t>& minutes) {
    return minutes ? fmt::format("for {} min", *minutes) : std::string("permanently");
}

// What the banned player is told.
std::string banned_text(const std::optional<std::uint32_t>& minutes, std::string_view reason) {
    return with_reason(
        minutes ? fmt::format("Zbanowano na {} min", *minutes) : std::string("Zbanowano na stałe"),
        reason);
}

// Only ever lowers `next_expiry`. Lifting or replacing a ban may leave it earlier than any end
// still in the list; that costs drop_expired one pass that removes nothing and sets the right
// value.
void note_expiry(BanList& list, const Ban& ban) {
    if (ban.expires && (!list.next_expiry || *ban.expires < *list.next_expiry)) {
        list.next_expiry = ban.expires;
    }
}

// Counts a write only when the sink accepted it, so `stored_writes` does not run ahead of what was
// handed over.
void record(Game& game, store::Write write) {
    if (game.records != nullptr && game.records->submit(std::move(write))) {
        ++game.bans.stored_writes;
    }
}

// Returns numbers, not references into the table, so the caller can remove players while going
// through them. `first` moves to the front if it is on the address; the others keep table order.
std::vector<std::uint16_t> players_on(const PlayerTable& players, const sys::IpAddress& ip,
                                      std::uint16_t first) {
    std::vector<std::uint16_t> ids;
    for (const auto& [address, player] : players) {
        if (address.ip() == ip) ids.push_back(player.id);
    }
    std::stable_partition(ids.begin(), ids.end(), [&](std::uint16_t id) { return id == first; });
    return ids;
}

}  // namespace

bool refuses_join(const BanList& list, const sys::IpAddress& ip, TimePoint now) {
    const auto found = list.bans.find(ip);
    return found != list.bans.end() && in_force(found->second, now);
}

void drop_expired(BanList& list, TimePoint now) {
    if (!list.next_expiry || now < *list.next_expiry) return;
    // Cleared before the rebuild below, because note_expiry cannot raise an old value. With ends
    // at 10:00 and 10:30, a run at 10:05 removes the first and leaves 10:30 here.
    list.next_expiry.reset();
    const auto removed =
        std::erase_if(list.bans, [&](const auto& entry) { return !in_force(entry.second, now); });
    for (const auto& [ip, ban] : list.bans)
        note_expiry(list, ban);
    if (removed > 0) list.changed = true;
}

std::vector<control::BanEntry> published_bans(const BanList& list) {
    // Ordered by the address's text after the time given, as the panel has always listed them.
    struct Keyed {
        // Made once per ban, so the sort does not format addresses again at each comparison.
        std::string ip_text;
        control::BanEntry entry;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(list.bans.size());
    for (const auto& [ip, ban] : list.bans) {
        keyed.push_back(
            Keyed{sys::to_text(ip), control::BanEntry{ip, ban.name, ban.reason, ban.expires, ban.by,
                                                      ban.created, ban.by_role}});
    }
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& left, const Keyed& right) {
        return std::tie(left.entry.created, left.ip_text) <
               std::tie(right.entry.created, right.ip_text);
    });
    std::vector<control::BanEntry> entries;
    entries.reserve(keyed.size());
    for (Keyed& ban : keyed)
        entries.push_back(std::move(ban.entry));
    return entries;
}

void load_bans(BanList& list, const std::vector<store::BanRecord>& rows, TimePoint now,
               store::UnixSeconds wall_now) {
    for (const store::BanRecord& stored : rows) {
        // The players' addresses are unmapped (SocketAddress::ip), and so is a stored one.
        const auto ip = records::parse_ip(stored.ip);
        if (!ip) continue;
        Ban ban{stored.name,    stored.reason, stored.by,
                stored.created, std::nullopt,  stored.expires};
        // Moves the end from wall time to the loop's clock: expires 1000 at wall_now 940 is now +
        // 60 s. An end already past lands before `now`, so the ban refuses nobody and the next
        // drop_expired removes it.
        if (stored.expires) ban.expires = now + std::chrono::seconds(*stored.expires - wall_now);
        note_expiry(list, ban);
        list.bans.insert_or_assign(*ip, std::move(ban));
    }
    list.changed = true;
}

void ban_player(Game& game, const control::BanRequest& request, TimePoint now) {
    const auto target = request.target_id == 0 ? game.players.end()
                                               : find_entry_by_id(game.players, request.target_id);
    auto ip = request.ip;
    if (!ip && target != game.players.end()) ip = target->first.ip();
    if (!ip) return;
    // The request may name both an address and a player who is on another one. The ban then
    // follows the address, takes its name from the request, and is logged without a player number.
    const bool target_here = target != game.players.end() && target->first.ip() == *ip;

    Ban ban{target_here ? target->second.name : request.name,
            request.reason,
            request.by,
            request.created,
            std::nullopt,
            std::nullopt,
            request.by_role};
    // The loop's end counts from `now`, the stored one from `created`: 15 minutes from 1000 is
    // 1900. The 64-bit 60 keeps the product from wrapping in 32 bits.
    if (request.minutes) {
        ban.expires = now + std::chrono::minutes(*request.minutes);
        ban.expires_unix = request.created + std::int64_t{60} * *request.minutes;
    }
    const std::string ip_text = sys::to_text(*ip);
    const std::string reason_part =
        ban.reason.empty() ? std::string() : ": " + base::escape_client_text(ban.reason);
    if (target_here) {
        game.log.out_reserved(fmt::format("[dartem-server] banned {} (player #{} '{}') {}{}",
                                          ip_text, request.target_id,
                                          base::escape_quoted_client_text(ban.name),
                                          duration_text(request.minutes), reason_part));
    } else {
        game.log.out_reserved(fmt::format("[dartem-server] banned {} {}{}", ip_text,
                                          duration_text(request.minutes), reason_part));
    }
    note_event(game, now, "ban", target_here ? request.target_id : std::uint16_t{0}, ban.name,
               ip_text, with_reason(duration_text(request.minutes), ban.reason));
    record(game, store::PutBan{store::BanRecord{ip_text, ban.name, ban.reason, ban.by, ban.created,
                                                ban.expires_unix}});
    // This and the record above read `ban`, so they come before it is moved into the map.
    note_expiry(game.bans, ban);
    game.bans.bans.insert_or_assign(*ip, std::move(ban));
    game.bans.changed = true;
    const std::string told = banned_text(request.minutes, request.reason);
    for (const std::uint16_t id : players_on(game.players, *ip, request.target_id)) {
        // The session number is read from the player's entry, so this must come before
        // remove_player.
        close_session(game, now, find_by_id(game.players, id)->session, "ban");
        remove_player(game, id, told);
    }
}

void unban_ip(Game& game, const sys::IpAddress& ip, TimePoint now) {
    // An address that is not in the map ends here, with no write, event or log line.
    if (game.bans.bans.erase(ip) == 0) return;
    game.bans.changed = true;
    const std::string canonical = sys::to_text(ip);
    record(game, store::DropBan{canonical});
    note_event(game, now, "unban", 0, {}, canonical);
    game.log.out_reserved(fmt::format("[dartem-server] unbanned {}", canonical));
}

}  // namespace dartem::game
