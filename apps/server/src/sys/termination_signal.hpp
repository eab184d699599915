// SIGTERM taken as an event instead of the default death: blocked in every thread, and waited for
// by one thread that decides what to do with it.
#pragma once

#include <optional>

namespace dartem::sys {

// Blocks SIGTERM in the calling thread, and so in every thread it starts afterwards: call it
// before any other thread exists. The error number on failure.
std::optional<int> block_termination_signal();

// Returns when a SIGTERM blocked by block_termination_signal is pending, taking it.
void wait_for_termination_signal();

}  // namespace dartem::sys
