/*
 * Starts a child with both outputs on pipes and gathers them into lines, all on the caller's
 * thread. Nothing is read in the background: the pipes are drained only inside read_until(), which
 * the waits, lines_during() and wait_for_exit() call. Each stream keeps all its lines, and `next`
 * marks where the following wait begins. reap() alone sets exit_status_, after which the pid is no
 * longer signalled or waited for.
 */
#include "support/server_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

extern char** environ;

namespace dartem::e2e {

namespace {

std::vector<std::string> child_environment(const std::map<std::string, std::string>& added) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        // 7 is the length of "DARTEM_", so the comparison covers just the prefix.
        if (std::strncmp(*entry, "DARTEM_", 7) != 0) entries.emplace_back(*entry);
    }
    for (const auto& [name, value] : added)
        entries.push_back(name + "=" + value);
    return entries;
}

}  // namespace

// The pointers hold only while `texts` and its strings stay alive and unchanged, so fill the
// vector completely before calling this.
std::vector<char*> exec_pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& text : texts)
        result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

ServerProcess::ServerProcess(ServerOptions options) {
    int out_pipe[2];
    int err_pipe[2];
    // Close-on-exec keeps the original pipe ends out of the new program; the copies dup2 makes on
    // standard output and error do not carry the flag and stay open.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return;
    }
    // The parent's copy of the write end closes when the constructor returns. If it stayed open,
    // reading would never meet the end of the stream.
    OwnedFd out_write(out_pipe[1]);
    out_.fd = OwnedFd(out_pipe[0]);
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return;
    }
    OwnedFd err_write(err_pipe[1]);
    err_.fd = OwnedFd(err_pipe[0]);

    // Everything the child needs is prepared before the fork: after it only async-signal-safe
    // calls are allowed.
    std::vector<std::string> argument_texts{options.binary};
    argument_texts.insert(argument_texts.end(), options.arguments.begin(), options.arguments.end());
    std::vector<std::string> environment_texts = child_environment(options.environment);
    std::vector<char*> argv = exec_pointers(argument_texts);
    std::vector<char*> envp = exec_pointers(environment_texts);

    const pid_t pid = ::fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return;
    }
    if (pid == 0) {
        ::dup2(out_write.get(), STDOUT_FILENO);
        ::dup2(err_write.get(), STDERR_FILENO);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    // A binary that cannot be executed also gets this far: the child then exits with 127, which
    // wait_for_exit() reports.
    pid_ = pid;
    ::fcntl(out_.fd.get(), F_SETFL, O_NONBLOCK);
    ::fcntl(err_.fd.get(), F_SETFL, O_NONBLOCK);
}

ServerProcess::~ServerProcess() {
    // Once the status is known the process has been reaped and its pid may belong to another one,
    // so it must not be killed.
    if (pid_ > 0 && !exit_status_) {
        ::kill(pid_, SIGKILL);
        reap(true);
    }
}

void ServerProcess::read_until(std::chrono::steady_clock::time_point deadline, bool stop_at_line) {
    for (;;) {
        // Both pipes are polled whichever stream the caller wants, so the server does not block on
        // a full pipe nobody asked about. poll skips a descriptor of -1, which is how paused and
        // ended streams drop out.
        pollfd fds[2] = {{out_.paused ? -1 : out_.fd.get(), POLLIN, 0},
                         {err_.paused ? -1 : err_.fd.get(), POLLIN, 0}};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (!out_.fd.valid() && !err_.fd.valid()) return;
        // A deadline already past becomes a timeout of 0, so output that is already waiting is
        // still picked up.
        const int ready = ::poll(fds, 2, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return;
        bool new_line = false;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0) continue;
            Output& stream = i == 0 ? out_ : err_;
            char chunk[4096];
            const ssize_t count = ::read(stream.fd.get(), chunk, sizeof chunk);
            if (count < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (count <= 0) {
                // The end of the stream: a last line without a line feed still counts.
                if (!stream.partial.empty()) stream.lines.push_back(std::move(stream.partial));
                stream.partial.clear();
                stream.fd.reset();
                // Set even when no text was left over, so that wait_for_line() wakes and sees that
                // the stream has ended.
                new_line = true;
                continue;
            }
            stream.partial.append(chunk, static_cast<std::size_t>(count));
            // One chunk may hold several lines or part of one: "ab\ncd" yields the line "ab" and
            // leaves "cd" in `partial` for the next read.
            for (std::size_t end; (end = stream.partial.find('\n')) != std::string::npos;) {
                stream.lines.push_back(stream.partial.substr(0, end));
                stream.partial.erase(0, end + 1);
                new_line = true;
            }
        }
        if (stop_at_line && new_line) return;
        // With a server that writes without pause poll would never time out, so the deadline is
        // checked here as well.
        if (std::chrono::steady_clock::now() >= deadline) return;
    }
}

std::optional<std::string> ServerProcess::wait_for_line(
    Stream stream, const std::function<bool(std::string_view)>& matches,
    std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    Output& source = output(stream);
    for (;;) {
        for (std::size_t i = source.next; i < source.lines.size(); ++i) {
            if (matches(source.lines[i])) {
                source.next = i + 1;
                return source.lines[i];
            }
        }
        // Checked after the scan, so lines that came in with the end of the stream are still
        // considered.
        if (!source.fd.valid() || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        read_until(deadline, true);
    }
}

std::optional<std::string> ServerProcess::wait_for_line_starting(
    Stream stream, std::string_view prefix, std::chrono::milliseconds timeout) {
    return wait_for_line(
        stream, [prefix](std::string_view line) { return line.starts_with(prefix); }, timeout);
}

std::vector<std::string> ServerProcess::lines_during(Stream stream,
                                                     std::chrono::milliseconds duration) {
    read_until(std::chrono::steady_clock::now() + duration, false);
    Output& source = output(stream);
    std::vector<std::string> fresh(source.lines.begin() + static_cast<long>(source.next),
                                   source.lines.end());
    source.next = source.lines.size();
    return fresh;
}

std::chrono::milliseconds ServerProcess::cpu_time() const {
    std::ifstream file("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The command name, in parentheses, may hold spaces: the fields are counted after it.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return std::chrono::milliseconds(0);
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long long user = 0;
    long long system = 0;
    // The text after ") " begins with field 3, the state; fields 14 and 15 are user and system
    // time in clock ticks.
    for (int index = 3; fields >> field; ++index) {
        if (index == 14) user = std::stoll(field);
        if (index == 15) {
            system = std::stoll(field);
            break;
        }
    }
    const long ticks = ::sysconf(_SC_CLK_TCK);
    // At 100 ticks a second, 7 user and 5 system ticks give 12 * 1000 / 100 = 120 ms.
    return std::chrono::milliseconds((user + system) * 1000 / (ticks > 0 ? ticks : 100));
}

std::optional<int> ServerProcess::wait_for_exit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!exit_status_ && pid_ > 0) {
        reap(false);
        if (exit_status_ || std::chrono::steady_clock::now() >= deadline) break;
        // Waits in slices of at most 20 ms and keeps draining the pipes, because a process blocked
        // on a full pipe could not exit.
        read_until(
            std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)),
            false);
    }
    if (exit_status_) {
        // Whatever the process wrote before it ended is still in the pipes.
        read_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(200), false);
    }
    return exit_status_;
}

const std::vector<std::string>& ServerProcess::lines(Stream stream) const {
    return stream == Stream::Out ? out_.lines : err_.lines;
}

void ServerProcess::reap(bool block) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    // With WNOHANG, 0 means the child still runs, and the status stays unset.
    if (done != pid_) return;
    // A process killed by SIGKILL, signal 9, gives 137.
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace dartem::e2e
