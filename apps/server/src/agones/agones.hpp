// Life under Agones: tell the local SDK server when the server is ready, keep telling it that the
// game loop turns, and on SIGTERM tell it the server shuts down, then exit 0.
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

// Call first, before any other thread starts: blocks SIGTERM, so that only the signal thread of
// start_agones takes it. False, with a line on `console`, when that fails.
bool prepare_agones(sys::LineSink& console);

// Starts the SDK thread (ready once `binds_done` is set, then health pings from `control`'s
// heartbeat) and the signal thread (shutdown on SIGTERM, then exit 0). `console` must outlive the
// process's threads.
void start_agones(const AgonesSettings& settings,
                  std::shared_ptr<const std::atomic<bool>> binds_done,
                  control::SharedControl control, sys::LineSink& console);

}  // namespace dartem::agones
