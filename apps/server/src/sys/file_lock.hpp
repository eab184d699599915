// An exclusive lock on a file (flock), which names the process holding it: the file is made if
// missing, and the kernel lets the lock go when its holder closes the file or ends, however it
// ends, so a killed holder leaves nothing to clean up.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <variant>

#include "sys/system_error.hpp"
#include "sys/unique_fd.hpp"

namespace dartem::sys {

class FileLock {
  public:
    // Another holds the lock; its pid, as the file names it, when it does.
    struct Held {
        std::optional<pid_t> holder;
    };

    // Taken without waiting, and this process's pid written into the file for whoever finds it
    // held; or who holds it; or why the file cannot be opened.
    static std::variant<FileLock, Held, SystemError> take(const std::string& path);

  private:
    explicit FileLock(UniqueFd file) : file_(std::move(file)) {}
    UniqueFd file_;
};

}  // namespace dartem::sys
