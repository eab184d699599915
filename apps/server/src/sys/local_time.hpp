// The host's time zone, for the times an operator writes on the host's clock.
#pragma once

#include <cstdint>

namespace dartem::sys {

// Seconds the host's local time stands ahead of UTC at a Unix time, by the zone the process
// started with (TZ, else /etc/localtime); 0 when the time cannot be converted.
std::int64_t utc_offset_at(std::int64_t unix_seconds);

}  // namespace dartem::sys
