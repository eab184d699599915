/*
 * Takes the offset localtime_r finds for that very moment, so summer time counts: UTC+2 gives
 * 7200.
 */
#include "sys/local_time.hpp"

#include <time.h>

namespace dartem::sys {

std::int64_t utc_offset_at(std::int64_t unix_seconds) {
    const time_t time = static_cast<time_t>(unix_seconds);
    tm local{};
    if (localtime_r(&time, &local) == nullptr) return 0;
    return local.tm_gmtoff;
}

}  // namespace dartem::sys
