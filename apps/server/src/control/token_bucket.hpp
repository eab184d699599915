// A rate limit on the driven clock, for every layer that bounds what strangers may make it do:
// a burst at once after a quiet spell, then `per_second`. Logic only; `now` is a value.
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>

#include "control/clock.hpp"

namespace dartem::control {

struct RateLimit {
    double per_second = 0;
    double burst = 0;  // what may come at once after a quiet spell
};

class TokenBucket {
  public:
    // Takes one token; false, and nothing taken, when the bucket is empty or taking one would
    // leave fewer than `keep`. A bucket not used before starts full. A clock that reads earlier
    // than the last take adds nothing.
    bool take(const RateLimit& limit, TimePoint now, double keep = 0) {
        refill(limit, now);
        if (tokens_ < 1 + keep) return false;
        tokens_ -= 1;
        return true;
    }

    // Whether a token is there to take, taking none.
    bool available(const RateLimit& limit, TimePoint now) {
        refill(limit, now);
        return tokens_ >= 1;
    }

  private:
    void refill(const RateLimit& limit, TimePoint now) {
        if (!last_) {
            tokens_ = limit.burst;
        } else if (now > *last_) {
            const std::chrono::duration<double> since = now - *last_;
            tokens_ = std::min(limit.burst, tokens_ + since.count() * limit.per_second);
        }
        if (!last_ || now > *last_) last_ = now;
    }

    double tokens_ = 0;
    std::optional<TimePoint> last_;
};

}  // namespace dartem::control
