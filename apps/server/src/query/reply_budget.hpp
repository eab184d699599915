// A bound on the query responder's work: at most so many replies a second, with a burst of as
// many, whoever asks. Requests past it get nothing.
#pragma once

#include <cstdint>

#include "control/clock.hpp"
#include "control/token_bucket.hpp"

namespace dartem::query {

inline constexpr std::uint32_t QUERY_REPLIES_PER_SECOND = 500;

class ReplyBudget {
  public:
    explicit ReplyBudget(std::uint32_t per_second = QUERY_REPLIES_PER_SECOND)
        : limit_{static_cast<double>(per_second), static_cast<double>(per_second)} {}

    // Takes one reply from the budget; false when it is spent for now.
    bool take(control::TimePoint now) { return bucket_.take(limit_, now); }

  private:
    control::RateLimit limit_;
    control::TokenBucket bucket_;
};

}  // namespace dartem::query
