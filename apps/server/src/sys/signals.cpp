/*
 * Replaces the SIGPIPE action with SIG_IGN for every thread.
 */
#include "sys/signals.hpp"

#include <csignal>

namespace dartem::sys {

void ignore_broken_pipe() {
    std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace dartem::sys
