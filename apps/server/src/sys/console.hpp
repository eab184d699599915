// Standard output and standard error, one whole line per call, behind the one line writer that
// the game and the web panel both write through.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace dartem::sys {

// Receives whole lines without their line feed; each call is one complete line.
class LineSink {
  public:
    virtual ~LineSink() = default;
    virtual void out(std::string_view line) = 0;  // standard output
    virtual void err(std::string_view line) = 0;  // standard error
    // A standard-output line about who joined, left, was kicked, banned or unbanned. A console
    // that drops lines keeps room for these, so chat cannot crowd them out.
    virtual void out_reserved(std::string_view line) { out(line); }
};

// Writes the line and a line feed with one write, unbuffered, so that lines from different threads
// never interleave and a pipe sees each line at once.
void write_stdout_line(std::string_view line);
void write_stderr_line(std::string_view line);

// The console written directly by the calling thread: for tools, which may wait for their reader.
class ConsoleLines final : public LineSink {
  public:
    void out(std::string_view line) override;
    void err(std::string_view line) override;
};

// The server's console: a caller only copies its line into a bounded queue, and one writer thread
// writes the lines, each whole and in the order they came, so a slow, stalled or closed reader
// never holds up the caller. Ordinary lines may fill `capacity` places; reserved lines may also
// take `reserved` places more. A line that finds no place is dropped and counted, as is one the
// system refuses (a closed pipe); when the queue next runs empty, one line on standard error says
// how many were lost. Should the writer thread not start, lines are written directly.
class QueuedConsole final : public LineSink {
  public:
    static constexpr std::size_t DEFAULT_CAPACITY = 1024;
    static constexpr std::size_t DEFAULT_RESERVED = 256;

    explicit QueuedConsole(std::size_t capacity = DEFAULT_CAPACITY, int out_fd = STDOUT_FILENO,
                           int err_fd = STDERR_FILENO, std::size_t reserved = DEFAULT_RESERVED);
    // Gives the writer a moment to write what is queued; a stalled reader cannot hold it longer.
    ~QueuedConsole() override;
    QueuedConsole(const QueuedConsole&) = delete;
    QueuedConsole& operator=(const QueuedConsole&) = delete;

    void out(std::string_view line) override;
    void err(std::string_view line) override;
    void out_reserved(std::string_view line) override;

    // Writes what is queued and ends the writer, as the destructor does, for a process that ends
    // without running destructors; a line after it is not written.
    void finish();

    // Lines waiting for the writer (the one it is writing not among them).
    std::size_t queued() const;

    // From now on every dropped line is also added to `counter`, which must outlive the console.
    void count_drops_in(std::atomic<std::uint64_t>& counter);

    struct State;

  private:
    std::shared_ptr<State> state_;
};

// "[dartem-server] console: N lines dropped".
std::string dropped_lines_notice(std::size_t count);

}  // namespace dartem::sys
