/*
 * Stamps what happens in the game with wall time and hands it to the records. Events are also
 * queued in `new_events`, with or without records; session starts, ends and last-seen times go to
 * the records alone.
 */
#include "game/events.hpp"

#include <chrono>
#include <utility>

#include "game/game.hpp"

namespace dartem::game {

// Adds the loop time elapsed since the start, cut to whole seconds: a start at 1000 and a turn
// 90.7 s later give 1090.
store::UnixSeconds wall_time(const Game& game, TimePoint now) {
    return game.wall_at_start +
           std::chrono::duration_cast<std::chrono::seconds>(now - game.server_start).count();
}

std::uint64_t note_event(Game& game, TimePoint now, std::string_view kind, std::uint16_t player_id,
                         std::string name, std::string ip, std::string text) {
    records::EventRecord event{
        game.next_event_seq++, wall_time(game, now), std::string(kind), player_id,
        std::move(name),       std::move(ip),        std::move(text)};
    // The store gets a copy, since the event itself is moved into the queue next.
    if (game.records != nullptr) game.records->submit(store::AddEvent{event});
    game.new_events.push_back(std::move(event));
    return game.new_events.back().seq;
}

void open_session(Game& game, TimePoint now, std::uint64_t session, const std::string& name,
                  const std::string& ip) {
    if (game.records == nullptr) return;
    game.records->submit(store::OpenSession{session, name, ip, wall_time(game, now)});
}

void close_session(Game& game, TimePoint now, std::uint64_t session, std::string_view why) {
    if (game.records == nullptr) return;
    game.records->submit(store::CloseSession{session, wall_time(game, now), std::string(why)});
}

void note_sessions_seen(Game& game, TimePoint tick) {
    if (tick - game.sessions_seen_timer < SESSIONS_SEEN_INTERVAL) return;
    // Restarted even when nothing is written, so after a run with no players the next attempt is a
    // full interval away.
    game.sessions_seen_timer = tick;
    if (game.records == nullptr || game.players.empty()) return;
    store::SessionsSeen seen;
    // Each time is the player's own `last_seen`, not `tick`, so a silent player's stay is not
    // stretched.
    for (const auto& [address, player] : game.players)
        seen.sessions.push_back(
            store::SessionSeen{player.session, wall_time(game, player.last_seen)});
    game.records->submit(std::move(seen));
}

}  // namespace dartem::game
