// What a query reply tells: the server's fixed identity, and the live part copied out of the
// control state under its lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "control/control_state.hpp"

namespace dartem::query {

inline constexpr std::string_view DEFAULT_SERVER_NAME = "Dartem";
inline constexpr std::string_view GAME_DESCRIPTION = "Dartem MP";
inline constexpr std::uint8_t QUERY_MAX_PLAYERS = 16;

// Fixed for the life of the process.
struct ServerIdentity {
    std::string name{DEFAULT_SERVER_NAME};
    std::string version;
    std::uint16_t game_port = 0;
    bool mirror = false;
    std::string ghost_name;  // listed as the one bot in mirror mode
};

struct ViewPlayer {
    std::string name;
    std::chrono::steady_clock::time_point joined;
};

struct QueryView {
    std::vector<ViewPlayer> players;
    std::uint32_t world_weather = 0;
    std::uint8_t world_hour = 12;
    std::uint8_t world_minute = 0;
};

// Copies only; meant to run under the control-state lock.
inline QueryView view_of(const control::ControlState& state) {
    QueryView view;
    view.players.reserve(state.players.size());
    for (const control::PlayerSnapshot& player : state.players) {
        view.players.push_back(ViewPlayer{player.name, player.joined});
    }
    view.world_weather = state.world_weather;
    view.world_hour = state.world_hour;
    view.world_minute = state.world_minute;
    return view;
}

}  // namespace dartem::query
