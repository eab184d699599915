// Latency samples in microseconds, kept in log-linear buckets (64 per power of two, so a
// percentile is off by less than 1.6 %); the maximum is kept exactly.
#pragma once

#include <array>
#include <cstdint>

namespace dartem::bot {

class LatencyHistogram {
  public:
    void add(std::uint32_t micros);
    void merge(const LatencyHistogram& other);

    std::uint64_t count() const { return count_; }
    std::uint32_t max() const { return max_; }
    // The smallest bucket value at or below which the fraction `q` (0..1) of the samples lie;
    // 0 when there are none.
    std::uint32_t percentile(double q) const;

  private:
    static constexpr std::size_t BUCKETS = 27 * 64;
    std::array<std::uint64_t, BUCKETS> buckets_{};
    std::uint64_t count_ = 0;
    std::uint32_t max_ = 0;
};

}  // namespace dartem::bot
