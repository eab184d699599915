// When the game loop last turned, readable from any thread without a lock, so a health check can
// tell a hung loop from a quiet one: the loop turns at least every receive time-out.
#pragma once

#include <atomic>
#include <chrono>

namespace dartem::web {

class LoopHeartbeat {
  public:
    using Clock = std::chrono::steady_clock;

    void beat(Clock::time_point now) {
        last_turn_.store(now.time_since_epoch().count(), std::memory_order_relaxed);
    }

    // False before the first beat.
    bool turned_within(Clock::time_point now, Clock::duration window) const {
        const Clock::rep last = last_turn_.load(std::memory_order_relaxed);
        if (last == NEVER) return false;
        return now - Clock::time_point(Clock::duration(last)) <= window;
    }

  private:
    static constexpr Clock::rep NEVER = Clock::duration::min().count();
    std::atomic<Clock::rep> last_turn_{NEVER};
};

}  // namespace dartem::web
