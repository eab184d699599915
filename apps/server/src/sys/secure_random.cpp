/*
 * Repeats getrandom on the unfilled rest, since a call may be interrupted or deliver fewer bytes;
 * after false, the span may be partly filled.
 */
#include "sys/secure_random.hpp"

#include <sys/random.h>

#include <cerrno>

namespace dartem::sys {

bool fill_secure_random(std::span<std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t got = ::getrandom(bytes.data(), bytes.size(), 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(got));
    }
    return true;
}

}  // namespace dartem::sys
