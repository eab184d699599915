/*
 * Refills a token bucket from the time passed, up to one second's worth, and takes one token per
 * reply. Both queries refill first, so they test a current balance; a time earlier than the last
 * adds nothing.
 */
#include "query/reply_budget.hpp"

#include <algorithm>

namespace dartem::query {

void ReplyBudget::refill(std::chrono::steady_clock::time_point now) {
    if (started_ && now > last_) {
        const double elapsed = std::chrono::duration<double>(now - last_).count();
        tokens_ = std::min<double>(per_second_, tokens_ + elapsed * per_second_);
    }
    if (!started_ || now > last_) last_ = now;
    started_ = true;
}

bool ReplyBudget::take(std::chrono::steady_clock::time_point now, std::uint32_t keep) {
    refill(now);
    if (tokens_ < 1.0 + keep) return false;
    tokens_ -= 1.0;
    return true;
}

bool ReplyBudget::available(std::chrono::steady_clock::time_point now) {
    refill(now);
    return tokens_ >= 1.0;
}

}  // namespace dartem::query
