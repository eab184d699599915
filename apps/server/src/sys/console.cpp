#include "sys/console.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace dartem::sys {

namespace {

void write_line(int fd, std::string_view line) {
    std::string whole;
    whole.reserve(line.size() + 1);
    whole.append(line);
    whole.push_back('\n');
    std::string_view rest = whole;
    while (!rest.empty()) {
        const ssize_t written = ::write(fd, rest.data(), rest.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;  // nowhere to report a console failure
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace

void write_stdout_line(std::string_view line) {
    write_line(STDOUT_FILENO, line);
}

void write_stderr_line(std::string_view line) {
    write_line(STDERR_FILENO, line);
}

void ConsoleLines::out(std::string_view line) {
    write_stdout_line(line);
}

void ConsoleLines::err(std::string_view line) {
    write_stderr_line(line);
}

}  // namespace dartem::sys
