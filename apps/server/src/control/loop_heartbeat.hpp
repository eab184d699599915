// When the game loop last turned, readable from any thread without a lock, so a health check can
// tell a hung loop from a quiet one: the loop turns at least every receive time-out.
#pragma once

#include <atomic>
#include <chrono>

#include "control/clock.hpp"

namespace dartem::control {

class LoopHeartbeat {
  public:
    // A gap between two turns longer than this is a stall.
    static constexpr Clock::duration STALL = std::chrono::seconds(2);

    // Only the loop beats.
    void beat(Clock::time_point now) {
        const Clock::rep count = now.time_since_epoch().count();
        const Clock::rep last = last_turn_.load(std::memory_order_relaxed);
        if (last != NEVER && now - Clock::time_point(Clock::duration(last)) > STALL) {
            stall_ended_.store(count, std::memory_order_relaxed);
        }
        last_turn_.store(count, std::memory_order_relaxed);
    }

    // False before the first beat.
    bool turned_within(Clock::time_point now, Clock::duration window) const {
        const Clock::rep last = last_turn_.load(std::memory_order_relaxed);
        if (last == NEVER) return false;
        return now - Clock::time_point(Clock::duration(last)) <= window;
    }

    // Turned within STALL of `now`, and no stall ended within STALL of it either: a loop that
    // has just come back from standing still (a stopped process, a long hang) counts as healthy
    // only once it has kept turning for that long, so the answer does not depend on whether the
    // loop or the asking thread wakes first.
    bool turning_steadily(Clock::time_point now) const {
        if (!turned_within(now, STALL)) return false;
        const Clock::rep ended = stall_ended_.load(std::memory_order_relaxed);
        return ended == NEVER || now - Clock::time_point(Clock::duration(ended)) > STALL;
    }

  private:
    static constexpr Clock::rep NEVER = Clock::duration::min().count();
    std::atomic<Clock::rep> last_turn_{NEVER};
    std::atomic<Clock::rep> stall_ended_{NEVER};
};

}  // namespace dartem::control
