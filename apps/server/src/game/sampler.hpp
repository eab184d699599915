// Takes the server's samples from the metrics record: the players, the player states received
// per second and the 99th percentile of the loop's handling time over the last interval.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "control/metrics.hpp"
#include "control/samples.hpp"
#include "game/clock.hpp"

namespace dartem::game {

// The counters as they stood at the last sample, so that each sample covers its own interval.
struct Sampler {
    TimePoint last{};
    std::uint64_t states_received = 0;
    std::array<std::uint64_t, control::HANDLING_BUCKETS_NS.size() + 1> handling{};
};

// A sample once `SAMPLE_INTERVAL` has passed since the last one (or since `started`).
std::optional<control::Sample> due_sample(Sampler& sampler, const control::Metrics& metrics,
                                          TimePoint started, TimePoint tick);

// The quantile of the handling times counted in `buckets` (each its own range, as in the
// histogram), in microseconds, read linearly inside its bucket; absent for no count at all.
// The bucket beyond the last bound gives that bound.
std::optional<double> handling_quantile_us(
    const std::array<std::uint64_t, control::HANDLING_BUCKETS_NS.size() + 1>& buckets,
    double quantile);

}  // namespace dartem::game
