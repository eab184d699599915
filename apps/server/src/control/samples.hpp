// What happened while nobody watched: one sample of the server every 10 s, the last hour of them,
// kept in the control state for the panel. The game takes a sample in its periodic run, which
// turns whether or not anybody is looking; the panel only reads them.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace dartem::control {

inline constexpr auto SAMPLE_INTERVAL = std::chrono::seconds(10);
inline constexpr std::size_t SAMPLES_KEPT = 360;  // one hour

struct Sample {
    std::uint64_t uptime_secs = 0;  // when it was taken, from the process start
    std::uint32_t players = 0;
    double states_per_sec = 0.0;            // player states received, over the interval
    std::optional<double> handling_p99_us;  // absent when no datagram was handled
};

// A fixed ring: the oldest sample makes room for the newest, nothing is allocated.
struct SampleRing {
    std::array<Sample, SAMPLES_KEPT> slots{};
    std::size_t next = 0;
    std::size_t count = 0;

    void push(const Sample& sample) {
        slots[next] = sample;
        next = (next + 1) % SAMPLES_KEPT;
        if (count < SAMPLES_KEPT) ++count;
    }

    // Oldest first.
    template <class Visit>
    void for_each(Visit&& visit) const {
        const std::size_t first = (next + SAMPLES_KEPT - count) % SAMPLES_KEPT;
        for (std::size_t i = 0; i < count; ++i)
            visit(slots[(first + i) % SAMPLES_KEPT]);
    }
};

}  // namespace dartem::control
