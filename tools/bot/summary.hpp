// What the bot prints: the progress line, the final table and the JSON summary.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "latency_histogram.hpp"
#include "scoreboard.hpp"

namespace dartem::bot {

struct PlayerSummary {
    std::string name;
    std::uint16_t id = 0;
    bool joined = false;
    std::uint64_t sent = 0;
    std::uint64_t expected = 0;  // states it should have been relayed
    std::uint64_t received = 0;  // of those, the ones that arrived
    std::uint64_t left_events = 0;
    LatencyHistogram latency;
};

struct RunSummary {
    std::string server;
    double rate_hz = 0;
    double seconds = 0;  // play time, from the last join to the end of sending
    std::vector<PlayerSummary> players;
    std::uint64_t late = 0;     // relayed states sent before their receiver had joined
    std::uint64_t foreign = 0;  // states of players that are not the bot's
    std::uint64_t pongs = 0;
    std::uint64_t send_failures = 0;
    LatencyHistogram latency;

    std::size_t joined() const;
    std::uint64_t sent() const;
    std::uint64_t expected() const;
    std::uint64_t received() const;
    std::uint64_t left_events() const;
};

// Reads the scoreboard once the players' threads have ended; `latency[i]` is player i's.
RunSummary summarize(const Scoreboard& board, std::vector<PlayerSummary> players,
                     std::string server, double rate_hz, double seconds);

// The counts at this moment, and the latency of the states received since the last call.
std::string progress_line(Scoreboard& board, std::size_t players, double elapsed_seconds);

std::vector<std::string> summary_table(const RunSummary& run);
std::string summary_json(const RunSummary& run);

}  // namespace dartem::bot
