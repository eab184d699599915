// The real server binary as a child process: its environment and arguments chosen by the test,
// its standard output and standard error read line by line with deadlines, killed at the end.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/owned_fd.hpp"

namespace dartem::e2e {

// The null-ended array of C strings that execve takes, pointing into `texts`.
std::vector<char*> exec_pointers(std::vector<std::string>& texts);

enum class Stream { Out, Err };

struct ServerOptions {
    std::vector<std::string> arguments;  // after the program name
    // Added to the test's own environment, from which every DARTEM_ variable is removed first,
    // so the developer's shell settings never leak into a test.
    std::map<std::string, std::string> environment;
    std::string binary = DARTEM_SERVER_BINARY;
};

class ServerProcess {
  public:
    // Starts the binary; a failure to start is recorded as a test failure and leaves `running()`
    // false.
    explicit ServerProcess(ServerOptions options);
    ~ServerProcess();  // kills the process if it still runs
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    bool running() const { return pid_ > 0 && !exit_status_; }
    pid_t pid() const { return pid_; }  // for signals such as SIGSTOP

    // The next line of the stream, after those already returned, that satisfies the predicate;
    // lines passed over stay in `lines()`. Nothing when the time runs out or the stream ends.
    std::optional<std::string> wait_for_line(Stream stream,
                                             const std::function<bool(std::string_view)>& matches,
                                             std::chrono::milliseconds timeout);
    std::optional<std::string> wait_for_line_starting(Stream stream, std::string_view prefix,
                                                      std::chrono::milliseconds timeout);

    // Reads for the whole duration, then returns the lines not yet returned by a wait.
    std::vector<std::string> lines_during(Stream stream, std::chrono::milliseconds duration);

    // The exit status (128 + signal for a signal), or nothing if it still runs at the deadline.
    std::optional<int> wait_for_exit(std::chrono::milliseconds timeout);

    // Leaves the stream's pipe open and unread, as a stalled reader would, until reading resumes.
    void stop_reading(Stream stream) { output(stream).paused = true; }
    void resume_reading(Stream stream) { output(stream).paused = false; }

    // The process's CPU time (user and system) so far, from /proc.
    std::chrono::milliseconds cpu_time() const;

    // Every complete line read so far.
    const std::vector<std::string>& lines(Stream stream) const;

  private:
    struct Output {
        OwnedFd fd;
        std::string partial;
        std::vector<std::string> lines;
        std::size_t next = 0;  // first line not yet returned
        bool paused = false;
    };

    Output& output(Stream stream) { return stream == Stream::Out ? out_ : err_; }
    // Reads whatever arrives until the deadline or until a new line is complete.
    void read_until(std::chrono::steady_clock::time_point deadline, bool stop_at_line);
    void reap(bool block);

    pid_t pid_ = -1;
    std::optional<int> exit_status_;
    Output out_;
    Output err_;
};

}  // namespace dartem::e2e
