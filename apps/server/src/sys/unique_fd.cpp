/*
 * Closes the descriptor held, if any, before taking the next one.
 */
#include "sys/unique_fd.hpp"

#include <unistd.h>

namespace dartem::sys {

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
}

}  // namespace dartem::sys
