// What the players are told before a restart: at each warning time, at the moment, and when the
// restart they were told of is called off. Pure: the loop hands in the next restart and the wall
// time of its turn.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "control/restart.hpp"

namespace dartem::game {

// Minutes before a restart the players are warned at, besides the moment itself.
inline const std::vector<std::uint32_t> DEFAULT_RESTART_WARNINGS = {15, 5, 1};

// What has been said of the next restart.
struct WarnedRestart {
    std::optional<control::PlannedRestart> plan;  // the restart the last step looked at
    std::optional<std::int64_t> lead;  // the shortest time ahead it was announced at, in seconds
};

struct RestartStep {
    std::optional<std::string> line;  // a server chat line for every player
    bool stop = false;                // the moment has come: begin the stop, once
};

// "1 minutę", "3 minuty", "5 minut", "22 minuty": the Polish count of minutes.
std::string minutes_text(std::int64_t minutes);

// At each warning time "Restart serwera za N minut: REASON" with the minutes left to the nearest
// (the first warning of a restart asked inside a warning time comes at once), at the moment
// "Restart serwera teraz: REASON" and the stop; a restart announced and then cancelled, skipped or
// moved "Restart serwera odwołany", unless its replacement is announced in the same step.
RestartStep restart_step(std::span<const std::uint32_t> warning_minutes,
                         const std::optional<control::PlannedRestart>& next, WarnedRestart& warned,
                         std::int64_t now);

}  // namespace dartem::game
