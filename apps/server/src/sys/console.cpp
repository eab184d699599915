#include "sys/console.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "sys/thread.hpp"

namespace dartem::sys {

namespace {

// How long the console's owner waits at exit for the queued lines to be written.
constexpr std::chrono::seconds FINAL_WRITE_WAIT{2};

// False when the system refused the bytes (a closed pipe gives EPIPE: SIGPIPE is ignored).
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

void write_line(int fd, std::string_view line) {
    std::string whole;
    whole.reserve(line.size() + 1);
    whole.append(line);
    whole.push_back('\n');
    write_all(fd, whole);  // nowhere to report a console failure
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

std::string dropped_lines_notice(std::size_t count) {
    return fmt::format("[dartem-server] console: {} lines dropped", count);
}

// Shared by the console and its writer thread, which may outlive the console at exit.
struct QueuedConsole::State {
    struct Line {
        std::string text;  // keeps the capacity it grew to, so a warm queue allocates nothing
        bool to_err = false;
    };

    int out_fd;
    int err_fd;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<Line> ring;
    std::size_t ordinary_places;  // the rest of the ring is kept for reserved lines
    std::size_t head = 0;
    std::size_t count = 0;
    std::size_t dropped = 0;
    bool stopping = false;
    bool writer_running = false;
    // Set once before any line comes: without a writer thread, callers write themselves.
    bool direct = false;
    // Where every dropped line is counted as well, once the process has such a counter.
    std::atomic<std::atomic<std::uint64_t>*> drop_counter{nullptr};

    void count_drop() {
        ++dropped;
        if (auto* counter = drop_counter.load(std::memory_order_acquire)) {
            counter->fetch_add(1, std::memory_order_relaxed);
        }
    }

    State(std::size_t capacity, std::size_t reserved, int out, int err)
        : out_fd(out), err_fd(err), ring(capacity + reserved), ordinary_places(capacity) {}

    void push(std::string_view text, bool to_err, bool reserved) {
        {
            const std::lock_guard lock(mutex);
            if (count >= (reserved ? ring.size() : ordinary_places)) {
                count_drop();
                return;
            }
            Line& slot = ring[(head + count) % ring.size()];
            slot.text.assign(text);
            slot.to_err = to_err;
            ++count;
        }
        changed.notify_all();
    }

    bool write_whole(Line& line) const {
        line.text.push_back('\n');
        const bool written = write_all(line.to_err ? err_fd : out_fd, line.text);
        line.text.pop_back();
        return written;
    }

    void run_writer() {
        Line line;
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return count > 0 || dropped > 0 || stopping; });
            if (count > 0) {
                std::swap(line.text, ring[head].text);
                line.to_err = ring[head].to_err;
                head = (head + 1) % ring.size();
                --count;
                lock.unlock();
                const bool written = write_whole(line);
                lock.lock();
                if (!written) count_drop();
            } else if (dropped > 0) {
                Line notice{dropped_lines_notice(dropped), true};
                dropped = 0;
                lock.unlock();
                write_whole(notice);  // a notice that cannot be written is not counted again
                lock.lock();
            } else {
                break;  // stopping, and everything written
            }
            changed.notify_all();
        }
        writer_running = false;
        changed.notify_all();
    }
};

QueuedConsole::QueuedConsole(std::size_t capacity, int out_fd, int err_fd, std::size_t reserved)
    : state_(std::make_shared<State>(capacity == 0 ? 1 : capacity, reserved, out_fd, err_fd)) {
    state_->writer_running = true;
    const auto failure = start_detached_thread(
        "dartem-console", [state = state_] { state->run_writer(); }, SMALL_STACK_BYTES);
    if (failure) {
        state_->writer_running = false;
        state_->direct = true;
    }
}

QueuedConsole::~QueuedConsole() {
    finish();
}

void QueuedConsole::finish() {
    std::unique_lock lock(state_->mutex);
    state_->stopping = true;
    state_->changed.notify_all();
    state_->changed.wait_for(lock, FINAL_WRITE_WAIT, [&] { return !state_->writer_running; });
}

void QueuedConsole::out(std::string_view line) {
    if (state_->direct) return write_line(state_->out_fd, line);
    state_->push(line, false, false);
}

void QueuedConsole::err(std::string_view line) {
    if (state_->direct) return write_line(state_->err_fd, line);
    state_->push(line, true, false);
}

void QueuedConsole::out_reserved(std::string_view line) {
    if (state_->direct) return write_line(state_->out_fd, line);
    state_->push(line, false, true);
}

void QueuedConsole::count_drops_in(std::atomic<std::uint64_t>& counter) {
    state_->drop_counter.store(&counter, std::memory_order_release);
}

std::size_t QueuedConsole::queued() const {
    const std::lock_guard lock(state_->mutex);
    return state_->count;
}

}  // namespace dartem::sys
