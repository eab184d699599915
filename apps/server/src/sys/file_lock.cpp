#include "sys/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace dartem::sys {

namespace {

std::optional<pid_t> holder_named_in(int file) {
    char text[32] = {};
    const ssize_t read = ::pread(file, text, sizeof text - 1, 0);
    if (read <= 0) return std::nullopt;
    pid_t pid = 0;
    const char* end = text + read;
    const auto [stop, failed] = std::from_chars(text, end, pid);
    if (failed != std::errc() || pid <= 0 || (stop != end && *stop != '\n')) return std::nullopt;
    return pid;
}

}  // namespace

std::variant<FileLock, FileLock::Held, SystemError> FileLock::take(const std::string& path) {
    UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!file.valid()) return SystemError{errno, "open"};
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return Held{holder_named_in(file.get())};
        return SystemError{errno, "flock"};
    }
    // The pid only names the holder in another's message; the lock keeps the others off. So a
    // file that takes no write (a full disk) leaves the lock taken all the same, unnamed.
    const std::string pid = fmt::format("{}\n", ::getpid());
    if (::ftruncate(file.get(), 0) == 0) {
        [[maybe_unused]] const ssize_t written = ::pwrite(file.get(), pid.data(), pid.size(), 0);
    }
    return FileLock(std::move(file));
}

}  // namespace dartem::sys
