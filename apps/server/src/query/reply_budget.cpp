#include "query/reply_budget.hpp"

#include <algorithm>

namespace dartem::query {

bool ReplyBudget::take(std::chrono::steady_clock::time_point now) {
    if (started_ && now > last_) {
        const double elapsed = std::chrono::duration<double>(now - last_).count();
        tokens_ = std::min<double>(per_second_, tokens_ + elapsed * per_second_);
    }
    if (!started_ || now > last_) last_ = now;
    started_ = true;
    if (tokens_ < 1.0) return false;
    tokens_ -= 1.0;
    return true;
}

}  // namespace dartem::query
