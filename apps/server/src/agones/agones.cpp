/*
 * Keeps two detached threads beside the server: one posts whatever call the pure schedule finds
 * due to the local SDK server, the other waits for termination signals. They share the flag
 * shutting_down, which the signal thread or tell_shutdown sets and the SDK thread reads before it
 * posts. prepare_agones comes first because a new thread inherits the signal mask of the thread
 * that starts it; start_agones follows, and tell_shutdown belongs at the end of the stop.
 */
#include "agones/agones.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "agones/sdk_client.hpp"
#include "agones/sdk_schedule.hpp"
#include "sys/system_error.hpp"
#include "sys/termination_signal.hpp"
#include "sys/thread.hpp"

namespace dartem::agones {

namespace {

// How often the SDK thread looks at the binds and the clock while nothing is due.
constexpr auto IDLE_STEP = std::chrono::milliseconds(50);

// Set by the signal thread: once the shutdown is told, no ready or health call may follow it.
std::atomic<bool> shutting_down{false};

[[noreturn]] void keep_sdk_informed(std::uint16_t port,
                                    const std::shared_ptr<const std::atomic<bool>>& binds_done,
                                    const control::SharedControl& control, sys::LineSink& console) {
    SdkSchedule schedule;
    for (;;) {
        const TimePoint now = Clock::now();
        const SdkCall call = due_call(schedule, now, binds_done->load(std::memory_order_acquire),
                                      control.heartbeat().turned_within(now, LOOP_TURN_WINDOW));
        if (call == SdkCall::None || shutting_down.load(std::memory_order_acquire)) {
            std::this_thread::sleep_for(std::clamp<Clock::duration>(schedule.next_attempt - now,
                                                                    Clock::duration(0), IDLE_STEP));
            continue;
        }
        // A passed-over ping sends nothing and leaves `taken` false; record_call handles that case
        // before it looks at `taken`, so the backoff does not grow.
        const bool taken = call != SdkCall::HealthPassed && post_to_sdk(port, path_of(call));
        if (call == SdkCall::Ready && taken) console.out("[dartem-agones] ready");
        // The clock is read again because the post may have blocked for a while: the next pause
        // counts from its end, not from `now`.
        record_call(schedule, call, taken, Clock::now());
    }
}

// The first signal begins the server's stop, whose end tells the SDK (`tell_shutdown`); a second
// one ends the process at once (sys::note_termination_signal).
[[noreturn]] void note_termination_signals(sys::LineSink& console) {
    for (;;) {
        const int signal = sys::wait_for_termination_signal();
        // Asked before the signal is noted below, so that the first signal still finds 0 here; a
        // repeated one prints no second line.
        if (sys::termination_signal_taken() == 0) {
            shutting_down.store(true, std::memory_order_release);
            console.out(fmt::format("[dartem-agones] {}: shutting down", sys::signal_name(signal)));
        }
        sys::note_termination_signal(signal);
    }
}

}  // namespace

bool prepare_agones(sys::LineSink& console) {
    if (const auto error = sys::block_termination_signals()) {
        console.err(fmt::format("[dartem-agones] cannot block SIGTERM and SIGINT: {}",
                                sys::system_error_text(*error)));
        return false;
    }
    return true;
}

void start_agones(const AgonesSettings& settings,
                  std::shared_ptr<const std::atomic<bool>> binds_done,
                  control::SharedControl control, sys::LineSink& console) {
    const std::uint16_t port = settings.sdk_http_port;
    const auto report = [&console](const char* what, const sys::SystemError& failure) {
        console.err(fmt::format("[dartem-agones] no {} thread: {}", what,
                                sys::system_error_text(failure.error_number)));
    };
    if (const auto failed = sys::start_detached_thread(
            "dartem-signals", [&console] { note_termination_signals(console); })) {
        report("signal", *failed);
    }
    // The thread outlives this call, so it owns its port, flag and control; only the console is
    // borrowed.
    if (const auto failed = sys::start_detached_thread(
            "dartem-agones",
            [port, binds_done = std::move(binds_done), control = std::move(control), &console] {
                keep_sdk_informed(port, binds_done, control, console);
            })) {
        report("SDK", *failed);
    }
}

void tell_shutdown(const AgonesSettings& settings) {
    shutting_down.store(true, std::memory_order_release);
    Backoff backoff;
    const TimePoint give_up = Clock::now() + SHUTDOWN_PATIENCE;
    // The post comes before the clock check, so there is at least one try; the pauses between
    // tries run 100, 200, 400, 800 and 1600 ms, then 2 s each.
    while (!post_to_sdk(settings.sdk_http_port, "/shutdown") && Clock::now() < give_up) {
        std::this_thread::sleep_for(backoff.take());
    }
}

}  // namespace dartem::agones
