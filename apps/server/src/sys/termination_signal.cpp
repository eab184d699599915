#include "sys/termination_signal.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace dartem::sys {

namespace {

static_assert(std::atomic<int>::is_always_lock_free, "read and written in a signal handler");

std::atomic<int> first_signal{0};
std::atomic<int> signals_noted{0};

sigset_t termination_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

void on_termination_signal(int signal) {
    const int saved = errno;
    note_termination_signal(signal);
    errno = saved;
}

// write(2) only: the console's writer thread may hold its lock, and the process ends next.
void write_straight(const char* text) {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, text, left);
        if (written <= 0) return;
        text += written;
        left -= static_cast<std::size_t>(written);
    }
}

}  // namespace

std::optional<int> catch_termination_signals() {
    struct sigaction action {};
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART: the game loop notices the flag at its next turn, which comes within the
    // receive's time-out; no other call is to fail with EINTR for it.
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT}) {
        if (sigaction(signal, &action, nullptr) != 0) return errno;
    }
    return std::nullopt;
}

std::optional<int> block_termination_signals() {
    const sigset_t set = termination_set();
    const int error = pthread_sigmask(SIG_BLOCK, &set, nullptr);
    if (error != 0) return error;
    return std::nullopt;
}

void unblock_termination_signals() {
    const sigset_t set = termination_set();
    // Fails only for an invalid set.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

int wait_for_termination_signal() {
    const sigset_t set = termination_set();
    int taken = 0;
    // sigwait fails only for an invalid set; waiting again covers a spurious return.
    while (sigwait(&set, &taken) != 0 || (taken != SIGTERM && taken != SIGINT)) {
    }
    return taken;
}

void note_termination_signal(int signal) {
    int none = 0;
    first_signal.compare_exchange_strong(none, signal);
    if (signals_noted.fetch_add(1) == 0) return;
    write_straight("[dartem-server] ");
    write_straight(signal_name(signal));
    write_straight(" again: stopping at once\n");
    ::_exit(128 + signal);
}

int termination_signal_taken() {
    return first_signal.load();
}

const char* signal_name(int signal) {
    switch (signal) {
        case SIGTERM:
            return "SIGTERM";
        case SIGINT:
            return "SIGINT";
        default:
            return "another signal";
    }
}

}  // namespace dartem::sys
