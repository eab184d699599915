// A bound on the query responder's work: at most so many replies a second, with a burst of as
// many. Requests past it get nothing. The responder has one for everybody and one per source.
#pragma once

#include <chrono>
#include <cstdint>

namespace dartem::query {

inline constexpr std::uint32_t QUERY_REPLIES_PER_SECOND = 500;
// Of the global budget, what requests without their challenge may never take: a flood of those,
// from forged addresses as many as it likes, leaves this much to the clients that hold one.
inline constexpr std::uint32_t QUERY_CHALLENGED_RESERVE = 100;

class ReplyBudget {
  public:
    explicit ReplyBudget(std::uint32_t per_second = QUERY_REPLIES_PER_SECOND)
        : per_second_(per_second), tokens_(per_second) {}

    // Takes one reply from the budget unless no more than `keep` are left; false then.
    bool take(std::chrono::steady_clock::time_point now, std::uint32_t keep = 0);
    // Whether one reply is there to take, taking none.
    bool available(std::chrono::steady_clock::time_point now);

  private:
    void refill(std::chrono::steady_clock::time_point now);

    std::uint32_t per_second_;
    double tokens_;
    std::chrono::steady_clock::time_point last_{};
    bool started_ = false;
};

}  // namespace dartem::query
