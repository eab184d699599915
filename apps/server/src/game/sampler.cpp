/*
 * Turns running totals into figures for one interval. `due_sample` subtracts the totals saved in
 * the `Sampler` from the current ones, hands the histogram's differences to
 * `handling_quantile_us`, then saves the current totals as the next baseline.
 */
#include "game/sampler.hpp"

#include <cstddef>

namespace dartem::game {

namespace {

constexpr std::size_t PLAYER_STATE_KIND = 2;  // type code 3, as MESSAGE_KINDS orders them

// Relaxed order is enough for single counters, but values read one after another need not belong
// to the same instant.
std::uint64_t read(const std::atomic<std::uint64_t>& count) {
    return count.load(std::memory_order_relaxed);
}

}  // namespace

std::optional<double> handling_quantile_us(
    const std::array<std::uint64_t, control::HANDLING_BUCKETS_NS.size() + 1>& buckets,
    double quantile) {
    std::uint64_t total = 0;
    for (std::uint64_t count : buckets)
        total += count;
    if (total == 0) return std::nullopt;
    const double rank = quantile * static_cast<double>(total);
    double below = 0.0;
    for (std::size_t i = 0; i < control::HANDLING_BUCKETS_NS.size(); ++i) {
        const auto count = static_cast<double>(buckets[i]);
        // With 90 counts below and 10 in a bucket from 1000 to 2000 ns, quantile 0.95 gives rank
        // 95 and 1000 + 1000 * 5 / 10 = 1500 ns, returned as 1.5. Skipping empty buckets also
        // avoids dividing by zero.
        if (count > 0 && below + count >= rank) {
            const double lower =
                i == 0 ? 0.0 : static_cast<double>(control::HANDLING_BUCKETS_NS[i - 1]);
            const auto upper = static_cast<double>(control::HANDLING_BUCKETS_NS[i]);
            return (lower + (upper - lower) * (rank - below) / count) / 1000.0;
        }
        below += count;
    }
    return static_cast<double>(control::HANDLING_BUCKETS_NS.back()) / 1000.0;
}

std::optional<control::Sample> due_sample(Sampler& sampler, const control::Metrics& metrics,
                                          TimePoint started, TimePoint tick) {
    // A default `last` means that no sample was taken yet.
    const TimePoint since = sampler.last == TimePoint{} ? started : sampler.last;
    if (tick - since < control::SAMPLE_INTERVAL) return std::nullopt;
    static_assert(control::MESSAGE_KINDS[PLAYER_STATE_KIND] == "player_state");

    const std::uint64_t states = read(metrics.received[PLAYER_STATE_KIND]);
    std::array<std::uint64_t, control::HANDLING_BUCKETS_NS.size() + 1> handling{};
    std::array<std::uint64_t, control::HANDLING_BUCKETS_NS.size() + 1> interval{};
    for (std::size_t i = 0; i < handling.size(); ++i) {
        handling[i] = read(metrics.handling.buckets[i]);
        interval[i] = handling[i] - sampler.handling[i];
    }
    const double seconds = std::chrono::duration<double>(tick - since).count();

    control::Sample sample;
    sample.uptime_secs = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(tick - started).count());
    sample.players = metrics.players.load(std::memory_order_relaxed);
    sample.states_per_sec = static_cast<double>(states - sampler.states_received) / seconds;
    sample.handling_p99_us = handling_quantile_us(interval, 0.99);

    // Saves the values read above instead of reading again, so counts arriving meanwhile fall into
    // the next sample.
    sampler.last = tick;
    sampler.states_received = states;
    sampler.handling = handling;
    return sample;
}

}  // namespace dartem::game
