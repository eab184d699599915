// Every setting of the game service, read once at start-up by the application and handed to the
// game's constructor; nothing is assigned into the game after it is built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "control/restart.hpp"
#include "game/rate_limit.hpp"
#include "game/restart_warnings.hpp"

namespace dartem::game {

inline constexpr std::uint16_t DEFAULT_GAME_PORT = 7777;
// Room for about a second of 16 players at 60 Hz with a flood of junk beside them; Linux caps it
// at net.core.rmem_max.
inline constexpr std::size_t DEFAULT_RECEIVE_BUFFER_KIB = 4096;

struct GameSettings {
    bool mirror_mode = false;
    std::uint16_t game_port = DEFAULT_GAME_PORT;
    std::string bind_address{};  // as composed, never as resolved
    // What a player may be sent for each byte it sends; nothing for no limit.
    std::optional<std::uint32_t> max_amplification{};
    // Per player and message kind; chat's alone unless DARTEM_RATE_LIMITS says more.
    RateLimits rate_limits = default_rate_limits();
    // What the game socket asks the kernel to queue; 0 leaves the system's default.
    std::size_t receive_buffer_kib = DEFAULT_RECEIVE_BUFFER_KIB;
    // DARTEM_PRIVATE: only the addresses of the allowed players' list may join.
    bool private_server = false;
    // The host's times of day to restart at; none: no restart is scheduled.
    std::vector<control::DailyTime> restart_at{};
    // Minutes before a restart the players are warned at, the moment itself besides.
    std::vector<std::uint32_t> restart_warnings = DEFAULT_RESTART_WARNINGS;
};

}  // namespace dartem::game
