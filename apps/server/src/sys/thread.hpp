// Detached threads, optionally named and with a chosen stack size, with a failure to start
// reported as a value.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "sys/system_error.hpp"

namespace dartem::sys {

// Enough for the threads that move bytes or records (the panel's listener and connections, the
// console writer, the store thread); the system's default reserves 8 MiB of address space per
// thread.
inline constexpr std::size_t SMALL_STACK_BYTES = 256 * 1024;

// Runs `body` on a new detached thread. A non-empty name (at most 15 bytes on Linux) is given to
// the thread for debuggers and process listings. `stack_bytes` 0 keeps the system's default.
std::optional<SystemError> start_detached_thread(const std::string& name,
                                                 std::function<void()> body,
                                                 std::size_t stack_bytes = 0);

}  // namespace dartem::sys
