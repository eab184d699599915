// A player's states per second over the last few seconds, from counts sampled at each snapshot.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "game/clock.hpp"

namespace dartem::game {

class PacketRate {
  public:
    // Samples a fixed ring, so a long-lived player costs no more than a new one: with one sample
    // per 200 ms snapshot the window spans about three seconds.
    static constexpr std::size_t SAMPLES = 16;

    void sample(TimePoint now, std::uint64_t count);
    // 0 until two samples lie apart in time.
    float per_second() const;

  private:
    struct Sample {
        TimePoint at;
        std::uint64_t count = 0;
    };
    std::array<Sample, SAMPLES> ring_{};
    std::size_t next_ = 0;
    std::size_t size_ = 0;
};

}  // namespace dartem::game
