#include "sys/small_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "sys/unique_fd.hpp"

namespace dartem::sys {

std::variant<std::string, SystemError> read_small_file(const std::string& path, std::size_t limit) {
    // Without O_NONBLOCK a FIFO nobody writes into would hold the start up for ever.
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file.valid()) return SystemError{errno, "open"};
    std::string text(limit, '\0');
    std::size_t filled = 0;
    while (filled < limit) {
        const ssize_t got = ::read(file.get(), text.data() + filled, limit - filled);
        if (got < 0 && errno == EINTR) continue;
        // A directory opens and only its read fails (EISDIR), for root as for anybody.
        if (got < 0) return SystemError{errno, "read"};
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    text.resize(filled);
    return text;
}

}  // namespace dartem::sys
