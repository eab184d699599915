// A bound on the query responder's work: at most so many replies a second, with a burst of as
// many. Requests past it get nothing. The responder has one for everybody and one per source.
#pragma once

#include <cstdint>

#include "control/clock.hpp"
#include "control/token_bucket.hpp"

namespace dartem::query {

inline constexpr std::uint32_t QUERY_REPLIES_PER_SECOND = 500;
// Of the global budget, what requests without their challenge may never take: a flood of those,
// from forged addresses as many as it likes, leaves this much to the clients that hold one.
inline constexpr std::uint32_t QUERY_CHALLENGED_RESERVE = 100;

class ReplyBudget {
  public:
    explicit ReplyBudget(std::uint32_t per_second = QUERY_REPLIES_PER_SECOND)
        : limit_{static_cast<double>(per_second), static_cast<double>(per_second)} {}

    // Takes one reply from the budget unless that would leave fewer than `keep`; false then.
    bool take(control::TimePoint now, std::uint32_t keep = 0) {
        return bucket_.take(limit_, now, keep);
    }
    // Whether one reply is there to take, taking none.
    bool available(control::TimePoint now) { return bucket_.available(limit_, now); }

  private:
    control::RateLimit limit_;
    control::TokenBucket bucket_;
};

}  // namespace dartem::query
