// Standard output and standard error, one whole line per call, behind the one line writer that
// the game and the web panel both write through.
#pragma once

#include <string_view>

namespace dartem::sys {

// Receives whole lines without their line feed; each call is one complete line.
class LineSink {
  public:
    virtual ~LineSink() = default;
    virtual void out(std::string_view line) = 0;  // standard output
    virtual void err(std::string_view line) = 0;  // standard error
};

// Writes the line and a line feed with one write, unbuffered, so that lines from different threads
// never interleave and a pipe sees each line at once.
void write_stdout_line(std::string_view line);
void write_stderr_line(std::string_view line);

// The process's console as a line sink.
class ConsoleLines final : public LineSink {
  public:
    void out(std::string_view line) override;
    void err(std::string_view line) override;
};

}  // namespace dartem::sys
