// A failed system call as a value, and the operating system's description of an error number for
// console lines.
#pragma once

#include <string>

namespace dartem::sys {

struct SystemError {
    int error_number = 0;
    // The call that failed ("socket", "bind", "connect"...), where the caller needs to say which.
    const char* step = nullptr;
};

std::string system_error_text(int error_number);

}  // namespace dartem::sys
