// SIGTERM and SIGINT taken as a request to stop instead of the default death. Either the loop's
// thread catches them with a handler that only notes the signal (blocked in every other thread;
// the loop looks at every turn), or, under Agones, they are blocked in every thread and waited
// for by one thread that notes them the same way. A second signal while the first is being
// carried out ends the process at once.
#pragma once

#include <optional>

namespace dartem::sys {

// Installs the handler for SIGTERM and SIGINT. The error number on failure.
std::optional<int> catch_termination_signals();

// Blocks SIGTERM and SIGINT in the calling thread, and so in every thread it starts afterwards:
// call it before any other thread exists. The error number on failure.
std::optional<int> block_termination_signals();

// Lets them in again in the calling thread; one pending meanwhile is handled at once.
void unblock_termination_signals();

// Returns the signal when one blocked by block_termination_signals is pending, taking it.
int wait_for_termination_signal();

// Notes a signal taken; the second one noted writes "[dartem-server] <SIGNAL> again: stopping at
// once" straight to standard error and ends the process with 128 + the signal, as the default
// action would. Safe in a signal handler.
void note_termination_signal(int signal);

// The first signal noted, 0 while none was.
int termination_signal_taken();

// "SIGTERM", "SIGINT", else "another signal".
const char* signal_name(int signal);

}  // namespace dartem::sys
