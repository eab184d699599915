// When the server calls the Agones SDK server: "/ready" once the binds are done, retried with a
// growing pause until it is taken; then "/health" every HEALTH_INTERVAL while the game loop turns,
// a failed ping retried the same way. Pure: the time and the loop's state come in as values.
#pragma once

#include <chrono>
#include <string_view>

#include "control/clock.hpp"

namespace dartem::agones {

using control::Clock;
using control::TimePoint;

inline constexpr auto HEALTH_INTERVAL = std::chrono::seconds(2);
// The loop turns at least every receive time-out (200 ms); a loop silent this long is hung.
inline constexpr auto LOOP_TURN_WINDOW = std::chrono::seconds(1);
inline constexpr auto FIRST_RETRY = std::chrono::milliseconds(100);
inline constexpr auto LONGEST_RETRY = std::chrono::seconds(2);
// The shutdown call may wait this long for the SDK server before the process exits anyway.
inline constexpr auto SHUTDOWN_PATIENCE = std::chrono::seconds(10);

// HealthPassed: a ping is due but the loop does not turn, so none is sent.
enum class SdkCall { None, Ready, Health, HealthPassed };

std::string_view path_of(SdkCall call);

// A pause that doubles from FIRST_RETRY up to LONGEST_RETRY, and starts over after a success.
struct Backoff {
    Clock::duration next = FIRST_RETRY;
    Clock::duration take();
    void reset() { next = FIRST_RETRY; }
};

struct SdkSchedule {
    bool ready_taken = false;
    TimePoint next_attempt{};  // nothing is called before it
    Backoff backoff;
};

// The call due at `now`; None before the next attempt's time or while the binds are not done.
SdkCall due_call(const SdkSchedule& schedule, TimePoint now, bool binds_done, bool loop_turning);

// After the due call was made (`taken`: the SDK server answered 2xx) or passed over.
void record_call(SdkSchedule& schedule, SdkCall call, bool taken, TimePoint now);

}  // namespace dartem::agones
