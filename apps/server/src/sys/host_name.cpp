/*
 * Reads the name into a zero-filled buffer, with a fallback for failure or an empty name.
 */
#include "sys/host_name.hpp"

#include <limits.h>
#include <unistd.h>

#include <array>

namespace dartem::sys {

std::string host_name() {
    std::array<char, HOST_NAME_MAX + 1> name{};
    // The last byte is withheld and stays zero, so the name is terminated.
    if (gethostname(name.data(), name.size() - 1) != 0 || name[0] == '\0') return "localhost";
    return std::string(name.data());
}

}  // namespace dartem::sys
