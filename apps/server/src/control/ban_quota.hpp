// How many bans each moderator account has given in the last hour, so one account cannot ban
// without end: past its limit its bans are refused until the oldest of the hour ages out. The
// panel checks and counts it under the control-state lock; admins are not counted.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

#include "control/clock.hpp"

namespace dartem::control {

inline constexpr std::uint32_t DEFAULT_MODERATOR_BANS_PER_HOUR = 100;
inline constexpr std::chrono::hours BAN_QUOTA_WINDOW{1};

struct BanQuota {
    std::uint32_t per_hour = DEFAULT_MODERATOR_BANS_PER_HOUR;
    // When each account's bans of the last hour were given, oldest first; at most `per_hour`.
    std::unordered_map<std::string, std::deque<TimePoint>> given{};
};

// Whether the account may give one more ban at `now`: fewer than `per_hour` (at least 1) in the
// hour before. Forgets what has aged out, and an account with nothing left.
inline bool may_ban(BanQuota& quota, const std::string& by, TimePoint now) {
    const auto found = quota.given.find(by);
    if (found == quota.given.end()) return true;
    std::deque<TimePoint>& times = found->second;
    while (!times.empty() && times.front() + BAN_QUOTA_WINDOW <= now)
        times.pop_front();
    if (times.empty()) {
        quota.given.erase(found);
        return true;
    }
    return times.size() < quota.per_hour;
}

// Counts a ban the account gave at `now`.
inline void note_ban(BanQuota& quota, const std::string& by, TimePoint now) {
    quota.given[by].push_back(now);
}

}  // namespace dartem::control
