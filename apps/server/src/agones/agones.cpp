#include "agones/agones.hpp"

#include <algorithm>
#include <cstdlib>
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
        const bool taken = call != SdkCall::HealthPassed && post_to_sdk(port, path_of(call));
        if (call == SdkCall::Ready && taken) console.out("[dartem-agones] ready");
        record_call(schedule, call, taken, Clock::now());
    }
}

[[noreturn]] void shut_down_on_termination(std::uint16_t port, sys::LineSink& console) {
    sys::wait_for_termination_signal();
    shutting_down.store(true, std::memory_order_release);
    console.out("[dartem-agones] SIGTERM: shutting down");
    Backoff backoff;
    const TimePoint give_up = Clock::now() + SHUTDOWN_PATIENCE;
    while (!post_to_sdk(port, "/shutdown") && Clock::now() < give_up) {
        std::this_thread::sleep_for(backoff.take());
    }
    // At once, as a kill would: the writes still queued for the store thread are given up (the
    // database keeps what it has committed), and the panel's threads hold nothing worth
    // finishing.
    std::_Exit(0);
}

}  // namespace

bool prepare_agones(sys::LineSink& console) {
    if (const auto error = sys::block_termination_signal()) {
        console.err(fmt::format("[dartem-agones] cannot block SIGTERM: {}",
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
            "dartem-signals", [port, &console] { shut_down_on_termination(port, console); })) {
        report("signal", *failed);
    }
    if (const auto failed = sys::start_detached_thread(
            "dartem-agones",
            [port, binds_done = std::move(binds_done), control = std::move(control), &console] {
                keep_sdk_informed(port, binds_done, control, console);
            })) {
        report("SDK", *failed);
    }
}

}  // namespace dartem::agones
