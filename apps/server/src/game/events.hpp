// The event list: what happened in the game, numbered in order, shown by the panel and kept in
// the records.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "store/records.hpp"

namespace dartem::game {

struct Game;

// The loop's latest time on the wall clock, in Unix seconds.
store::UnixSeconds wall_now(const Game& game);

// Numbers the event, hands it to the records and holds it for the next periodic run.
void note_event(Game& game, std::string_view kind, std::uint16_t player_id = 0,
                std::string name = {}, std::string ip = {}, std::string text = {});

}  // namespace dartem::game
