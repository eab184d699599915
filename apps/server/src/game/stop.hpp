// The game's part of a graceful stop: asked for from anywhere in the game (a signal noted by the
// loop, a scheduled restart), carried out by the loop before it returns.
#pragma once

#include <string>
#include <string_view>

#include "game/clock.hpp"

namespace dartem::game {

struct Game;

struct StopRequest {
    std::string reason;  // told to the players; may be empty
    int exit_status = 0;
};

// What every player is told, followed by ": reason" when there is one.
inline constexpr std::string_view STOPPING_TEXT = "Serwer zostaje zatrzymany";

// The text of the "crash" event a start notes when the run before it ended without a stop.
inline constexpr std::string_view ENDED_WITHOUT_STOP_TEXT =
    "Poprzednie uruchomienie zakończyło się bez zatrzymania";

// Asks the loop to stop after the turn it is in; no join is admitted after that. The first request
// holds: a later one changes neither the reason nor the exit status.
void begin_stop(Game& game, StopRequest request);

// The stop's steps in the game, at `now`: a last periodic run (the panel's queued requests and
// audit entries go to the store), every player told in a server chat line and its session closed
// as "server_stop", the player table emptied, and a "stop" event, which tells the next start that
// this run ended in order.
void finish_stop(Game& game, TimePoint now);

}  // namespace dartem::game
