// Process-wide signal dispositions.
#pragma once

namespace dartem::sys {

// A write to a closed pipe or socket then fails with EPIPE instead of killing the process: the
// console reader going away (`| head -n 1`) must not take the server down.
void ignore_broken_pipe();

}  // namespace dartem::sys
