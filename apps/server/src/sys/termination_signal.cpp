#include "sys/termination_signal.hpp"

#include <pthread.h>
#include <signal.h>

namespace dartem::sys {

namespace {

sigset_t termination_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

std::optional<int> block_termination_signal() {
    const sigset_t set = termination_set();
    const int error = pthread_sigmask(SIG_BLOCK, &set, nullptr);
    if (error != 0) return error;
    return std::nullopt;
}

void wait_for_termination_signal() {
    const sigset_t set = termination_set();
    int taken = 0;
    // sigwait fails only for an invalid set; waiting again covers a spurious return.
    while (sigwait(&set, &taken) != 0 || taken != SIGTERM) {
    }
}

}  // namespace dartem::sys
