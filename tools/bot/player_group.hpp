// The loop of one thread: it owns the sockets of a few players and the clock, and drives their
// logic until the scoreboard's stop time.
#pragma once

#include <chrono>
#include <vector>

#include "latency_histogram.hpp"
#include "player.hpp"
#include "scoreboard.hpp"
#include "sys/connected_udp.hpp"
#include "sys/poller.hpp"

namespace dartem::bot {

struct Seat {
    PlayerPlan plan;
    sys::ConnectedUdp socket;
};

struct BotClock {
    std::chrono::steady_clock::time_point epoch;
    Micros now() const;  // microseconds since `epoch`, at least 1
};

struct PlayerGroup {
    sys::Poller poller;
    std::vector<Seat> seats;
};

struct PlayerLatency {
    std::size_t index = 0;
    LatencyHistogram latency;  // of the states this player received
};

std::vector<PlayerLatency> run_player_group(PlayerGroup group, Scoreboard& board, BotClock clock);

}  // namespace dartem::bot
