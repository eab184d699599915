// Detached threads, optionally named, with a failure to start reported as a value.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "sys/system_error.hpp"

namespace dartem::sys {

// Runs `body` on a new detached thread. A non-empty name (at most 15 bytes on Linux) is given to
// the thread for debuggers and process listings.
std::optional<SystemError> start_detached_thread(const std::string& name,
                                                 std::function<void()> body);

}  // namespace dartem::sys
