// The periodic half of the loop: time-outs, the world broadcast, the exchange with the control
// state and the administrator's requests.
#pragma once

#include <chrono>
#include <cstdint>

#include "game/players.hpp"

namespace dartem::game {

inline constexpr auto WORLD_BROADCAST_INTERVAL = std::chrono::seconds(2);
inline constexpr auto SNAPSHOT_INTERVAL = std::chrono::milliseconds(200);
inline constexpr std::uint8_t MAX_WORLD_LEVEL = 6;
// The longest the periodic tasks wait while datagrams keep coming, whatever they are.
inline constexpr auto PERIODIC_INTERVAL = std::chrono::milliseconds(200);

struct Game;

// `tick` is the periodic run's own time, taken at its start.
void run_periodic_tasks(Game& game, TimePoint tick);

}  // namespace dartem::game
