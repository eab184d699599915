// What the players' threads share: who has joined, and the counts of states sent, expected and
// received. Each cell has one writer (the thread of the player it belongs to); others only read.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>

#include "options.hpp"

namespace dartem::bot {

// Microseconds since the bot started; 0 stands for "not yet".
using Micros = std::int64_t;
inline constexpr Micros NEVER = std::numeric_limits<Micros>::max();

template <typename T>
using PerPlayer = std::array<std::atomic<T>, MAX_BOT_PLAYERS>;

struct Scoreboard {
    PerPlayer<Micros> joined_at{};  // when the player's Welcome arrived
    PerPlayer<std::uint16_t> player_id{};
    PerPlayer<std::uint64_t> states_sent{};
    PerPlayer<std::uint64_t> pongs{};
    PerPlayer<std::uint64_t> left_events{};     // PlayerLeft naming one of our own players
    PerPlayer<std::uint64_t> foreign_states{};  // relayed states from players that are not ours
    PerPlayer<std::uint64_t> late_states{};     // relayed states sent before this player joined
    PerPlayer<std::uint64_t> send_failures{};
    // [sender][receiver]: states the receiver should get, and those of them it got.
    std::array<PerPlayer<std::uint64_t>, MAX_BOT_PLAYERS> expected{};
    std::array<PerPlayer<std::uint64_t>, MAX_BOT_PLAYERS> received{};
    // Per receiver, reset by the progress line every second.
    PerPlayer<std::uint64_t> recent_latency_sum{};
    PerPlayer<std::uint64_t> recent_latency_count{};
    PerPlayer<std::uint32_t> recent_latency_max{};

    // Set by the coordinator: states are sent before `send_until`, everything ends at `stop_at`.
    std::atomic<Micros> send_until{NEVER};
    std::atomic<Micros> stop_at{NEVER};
    std::atomic<Micros> join_deadline{NEVER};
};

}  // namespace dartem::bot
