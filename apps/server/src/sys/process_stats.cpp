/*
 * Gathers the process figures from several /proc files in one pass. read_process_stats needs
 * /proc/self/stat and two sysconf values first and returns nothing without them. The memory,
 * descriptor and boot time readings come after that and are optional: one that fails leaves its
 * field at zero and the others still count.
 */
#include "sys/process_stats.hpp"

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace dartem::sys {

namespace {

// The boot time, from the "btime" line of /proc/stat.
std::optional<double> boot_time_seconds() {
    std::ifstream stat("/proc/stat");
    std::string key;
    while (stat >> key) {
        if (key == "btime") {
            double value = 0;
            if (stat >> value) return value;
            return std::nullopt;
        }
        // Skip the values after a key instead of comparing each of them with the name.
        stat.ignore(1 << 16, '\n');
    }
    return std::nullopt;
}

std::uint64_t count_open_fds() {
    DIR* directory = ::opendir("/proc/self/fd");
    if (directory == nullptr) return 0;
    std::uint64_t count = 0;
    while (const dirent* entry = ::readdir(directory)) {
        // Descriptors are listed by number, so this leaves out only "." and "..".
        if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(directory);
    // The directory's own handle was open while counting.
    return count > 0 ? count - 1 : 0;
}

}  // namespace

std::optional<ProcessStats> read_process_stats() {
    std::ifstream stat_file("/proc/self/stat");
    std::string line;
    if (!std::getline(stat_file, line)) return std::nullopt;
    // The command name in field 2 may hold blanks and parentheses: count from the last ")".
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    // In "7 (a) b) S 1" the last ")" is followed by a blank, so close + 2 lands on "S", which is
    // field 3.
    std::istringstream fields(line.substr(close + 2));
    // Fields 3 .. 22 of proc(5); utime and stime are 14 and 15, starttime 22.
    std::string skip;
    unsigned long long utime = 0, stime = 0, starttime = 0;
    for (int field = 3; field <= 13; ++field)
        fields >> skip;
    fields >> utime >> stime;
    for (int field = 16; field <= 21; ++field)
        fields >> skip;
    fields >> starttime;
    // A stream that has failed stays failed, so this one check covers all three numbers.
    if (!fields) return std::nullopt;

    const long ticks = ::sysconf(_SC_CLK_TCK);
    const long page = ::sysconf(_SC_PAGESIZE);
    if (ticks <= 0 || page <= 0) return std::nullopt;
    ProcessStats stats;
    stats.cpu_seconds = static_cast<double>(utime + stime) / static_cast<double>(ticks);
    std::ifstream statm("/proc/self/statm");
    unsigned long long size = 0, resident = 0;
    if (statm >> size >> resident)
        stats.resident_bytes = resident * static_cast<std::uint64_t>(page);
    stats.open_fds = count_open_fds();
    // starttime counts ticks since boot: at 100 ticks a second, 500 ticks after a boot at 1000 s
    // give 1005 s.
    if (const auto boot = boot_time_seconds()) {
        stats.start_time_seconds =
            *boot + static_cast<double>(starttime) / static_cast<double>(ticks);
    }
    return stats;
}

}  // namespace dartem::sys
