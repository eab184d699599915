// Warnings: a server chat line to one player, kept in the records by the player's name and
// address.
#pragma once

#include <string_view>

#include "control/control_state.hpp"
#include "game/clock.hpp"

namespace dartem::game {

inline constexpr std::string_view WARNING_TEXT = "Ostrzeżenie";

struct Game;

// Tells the player "Ostrzeżenie: reason" and hands the warning to the records; nothing when
// nobody has the number.
void warn_player(Game& game, const control::WarnRequest& request, TimePoint now);

}  // namespace dartem::game
