// The event list: what happened in the game, numbered in order, shown by the panel and kept in
// the records.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "game/clock.hpp"
#include "store/records.hpp"

namespace dartem::game {

struct Game;

// `now` on the wall clock, in Unix seconds.
store::UnixSeconds wall_time(const Game& game, TimePoint now);

// Numbers the event, hands it to the records and holds it for the next periodic run; its number.
// `now` is the time of the turn it happened in.
std::uint64_t note_event(Game& game, TimePoint now, std::string_view kind,
                         std::uint16_t player_id = 0, std::string name = {}, std::string ip = {},
                         std::string text = {});

// How often the open sessions' last-seen times are written: what a crash may cost of a stay.
inline constexpr auto SESSIONS_SEEN_INTERVAL = std::chrono::seconds(60);

// Hands the records the start and the end ("timeout", "kick", "ban", "server_stop") of a
// player's stay.
void open_session(Game& game, TimePoint now, std::uint64_t session, const std::string& name,
                  const std::string& ip);
void close_session(Game& game, TimePoint now, std::uint64_t session, std::string_view why);
// Once SESSIONS_SEEN_INTERVAL has passed since the last time: every player's last-seen time, in
// one write.
void note_sessions_seen(Game& game, TimePoint tick);

}  // namespace dartem::game
