// Life under Agones: tell the local SDK server when the server is ready, keep telling it that the
// game loop turns, and once the server has stopped (on SIGTERM or SIGINT, or from inside) tell it
// the server shuts down.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "control/control_state.hpp"
#include "sys/console.hpp"

namespace dartem::agones {

struct AgonesSettings {
    std::uint16_t sdk_http_port = 0;  // AGONES_SDK_HTTP_PORT
};

// Call first, before any other thread starts: blocks SIGTERM and SIGINT, so that only the signal
// thread of start_agones takes them. False, with a line on `console`, when that fails.
bool prepare_agones(sys::LineSink& console);

// Starts the SDK thread (ready once `binds_done` is set, then health pings from `control`'s
// heartbeat) and the signal thread (the stop begun on SIGTERM or SIGINT, and no more SDK calls).
// `console` must outlive the process's threads.
void start_agones(const AgonesSettings& settings,
                  std::shared_ptr<const std::atomic<bool>> binds_done,
                  control::SharedControl control, sys::LineSink& console);

// Tells the SDK server the server shuts down, trying again for SHUTDOWN_PATIENCE; no SDK call
// follows it.
void tell_shutdown(const AgonesSettings& settings);

}  // namespace dartem::agones
