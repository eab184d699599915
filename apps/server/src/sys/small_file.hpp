// The text of a small file read whole at start-up, such as a secret handed over as a file (the
// panel's token from a systemd credential), with the reason when it cannot be read.
#pragma once

#include <cstddef>
#include <string>
#include <variant>

#include "sys/system_error.hpp"

namespace dartem::sys {

// At most `limit` bytes of the file from its start: the caller sees a longer file as one that
// fills the limit, and no read waits for the end of an endless one (a FIFO, /dev/zero).
std::variant<std::string, SystemError> read_small_file(const std::string& path, std::size_t limit);

}  // namespace dartem::sys
