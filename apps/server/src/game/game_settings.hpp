// Every setting of the game service, read once at start-up by the application and handed to the
// game's constructor; nothing is assigned into the game after it is built.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace dartem::game {

inline constexpr std::uint16_t DEFAULT_GAME_PORT = 7777;

struct GameSettings {
    bool mirror_mode = false;
    std::uint16_t game_port = DEFAULT_GAME_PORT;
    std::string bind_address{};  // as composed, never as resolved
    // What a player may be sent for each byte it sends; nothing for no limit.
    std::optional<std::uint32_t> max_amplification{};
};

}  // namespace dartem::game
