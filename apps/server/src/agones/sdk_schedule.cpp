#include "agones/sdk_schedule.hpp"

#include <algorithm>

namespace dartem::agones {

std::string_view path_of(SdkCall call) {
    switch (call) {
        case SdkCall::Ready:
            return "/ready";
        case SdkCall::Health:
            return "/health";
        case SdkCall::None:
        case SdkCall::HealthPassed:
            break;
    }
    return "";
}

Clock::duration Backoff::take() {
    const Clock::duration pause = next;
    next = std::min<Clock::duration>(next * 2, LONGEST_RETRY);
    return pause;
}

SdkCall due_call(const SdkSchedule& schedule, TimePoint now, bool binds_done, bool loop_turning) {
    if (now < schedule.next_attempt) return SdkCall::None;
    if (!schedule.ready_taken) return binds_done ? SdkCall::Ready : SdkCall::None;
    return loop_turning ? SdkCall::Health : SdkCall::HealthPassed;
}

void record_call(SdkSchedule& schedule, SdkCall call, bool taken, TimePoint now) {
    if (call == SdkCall::None) return;
    if (call == SdkCall::HealthPassed) {
        // A hung loop earns no ping; look again soon, so pings resume as soon as it turns.
        schedule.next_attempt = now + FIRST_RETRY;
        return;
    }
    if (!taken) {
        schedule.next_attempt = now + schedule.backoff.take();
        return;
    }
    schedule.backoff.reset();
    schedule.ready_taken = true;
    // The first ping follows the ready call at once, so health starts with readiness.
    schedule.next_attempt = call == SdkCall::Ready ? now : now + HEALTH_INTERVAL;
}

}  // namespace dartem::agones
