// A bound on the query responder's work: at most so many replies a second, with a burst of as
// many, whoever asks. Requests past it get nothing.
#pragma once

#include <chrono>
#include <cstdint>

namespace dartem::query {

inline constexpr std::uint32_t QUERY_REPLIES_PER_SECOND = 500;

class ReplyBudget {
  public:
    explicit ReplyBudget(std::uint32_t per_second = QUERY_REPLIES_PER_SECOND)
        : per_second_(per_second), tokens_(per_second) {}

    // Takes one reply from the budget; false when it is spent for now.
    bool take(std::chrono::steady_clock::time_point now);

  private:
    std::uint32_t per_second_;
    double tokens_;
    std::chrono::steady_clock::time_point last_{};
    bool started_ = false;
};

}  // namespace dartem::query
