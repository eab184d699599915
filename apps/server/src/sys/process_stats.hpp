// The process's own figures as the kernel keeps them, for the standard process metrics.
#pragma once

#include <cstdint>
#include <optional>

namespace dartem::sys {

struct ProcessStats {
    double cpu_seconds = 0;  // user plus system
    std::uint64_t resident_bytes = 0;
    std::uint64_t open_fds = 0;
    double start_time_seconds = 0;  // since the Unix epoch
};

// From /proc/self; nothing when it cannot be read.
std::optional<ProcessStats> read_process_stats();

}  // namespace dartem::sys
