// The store thread and its bounded queue. The game loop hands writes over with `submit` (the
// panel's audit entries among them, taken at its periodic run), which only copies into the queue
// and never waits for the database; the thread writes
// them in order. A write that fails (disk full, database gone) stays first in line and is tried
// again every RETRY_INTERVAL; failures are counted, and one console line says so at most every
// FAILURE_LINE_INTERVAL. When the queue or the backlog is full, writes are given up as
// store/drop_policy.hpp orders it, never a kept one; those are counted and said in a bounded line
// too. The same thread also runs tasks, each at its own steady interval (reading
// what other processes changed in the database), so those need no thread of their own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "store/database.hpp"
#include "store/drop_policy.hpp"
#include "store/write_sink.hpp"
#include "sys/console.hpp"
#include "sys/system_error.hpp"

namespace dartem::store {

inline constexpr std::size_t WRITE_QUEUE_CAPACITY = 4096;
// Writes held while the database refuses them; past this the oldest that may go are given up and
// counted (kept writes stay).
inline constexpr std::size_t BACKLOG_LIMIT = 100000;
inline constexpr auto RETRY_INTERVAL = std::chrono::seconds(1);
inline constexpr auto FAILURE_LINE_INTERVAL = std::chrono::seconds(10);
// How long a stop waits for the writes still waiting.
inline constexpr auto STOP_DRAIN_LIMIT = std::chrono::seconds(10);

// Where the store's troubles are counted; the metrics record's atomics in the server.
struct WriterCounters {
    std::atomic<std::uint64_t>* failures = nullptr;       // each failed attempt
    std::atomic<std::uint64_t>* dropped = nullptr;        // writes given up: queue or backlog full
    std::atomic<std::uint64_t>* dropped_chat = nullptr;   // of those, the chat events
    std::atomic<std::uint64_t>* dropped_other = nullptr;  // and the others
    // Kept writes submitted and not yet written, which the panel holds to its bound before it
    // accepts a command that makes one.
    std::atomic<std::uint64_t>* kept_waiting = nullptr;
};

// The writes not yet done and the failure line's bound; the thread's own, kept apart from the
// thread so a pass can be run with a driven clock.
struct Backlog {
    std::deque<Write> writes;
    std::optional<std::chrono::steady_clock::time_point> last_failure_line;
    std::uint64_t failures_since_line = 0;
    // A failure line was written and no line yet said the writes go through again; so the
    // resumed line is bounded by the failure lines.
    bool failure_said = false;
    // Ban writes written (they are never given up): a read made now holds every one of them.
    std::uint64_t ban_writes_done = 0;
};

// A ban given or lifted, which a read of the bans shows once it is written.
bool changes_bans(const Write& write);

// Writes from the front until one fails; true when the backlog is empty afterwards. The first
// write that goes through after a failure line says so; a kept one written leaves the count of
// those waiting.
// With a deadline, every turn at the database and every statement ends by then (a stalled database
// fails the write as timed out).
bool write_backlog(Backlog& backlog, SharedDatabase& database, sys::LineSink& log,
                   const WriterCounters& counters, std::chrono::steady_clock::time_point now,
                   std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// What a stop's drain did with the writes waiting when it began (those the store thread wrote
// before are not among them).
struct Drained {
    std::uint64_t written = 0;
    std::uint64_t lost = 0;
};

// "[dartem-server] store: N writes went through at the stop", and ", M lost" when some were.
std::string drained_line(const Drained& drained);

class StoreWriter final : public WriteSink {
  public:
    StoreWriter(std::shared_ptr<SharedDatabase> database, sys::LineSink& log,
                WriterCounters counters, std::size_t capacity = WRITE_QUEUE_CAPACITY);
    ~StoreWriter() override;
    StoreWriter(const StoreWriter&) = delete;
    StoreWriter& operator=(const StoreWriter&) = delete;

    // Before start: `task` runs on the store thread at the start and then every `interval`,
    // between writes; each task keeps its own interval.
    void run_every(std::chrono::milliseconds interval, std::function<void(SharedDatabase&)> task);
    // The ban writes the store thread has finished with so far. Read in a task, on that thread,
    // it says exactly which of them a read of the database made there holds.
    std::uint64_t ban_writes_done() const;
    // Starts the store thread; until then writes wait in the queue.
    std::optional<sys::SystemError> start();
    // False when the write was given up at once; a kept write is always taken.
    bool submit(Write write) override;
    // Writes what waits, trying again after failures, until all is written or `limit` has passed
    // (every statement is bounded by it), and ends the thread; no task runs meanwhile. Call it
    // once, when nothing more is submitted.
    Drained finish(std::chrono::milliseconds limit);
    // True once everything submitted so far has been written (for tests).
    bool wait_idle(std::chrono::milliseconds limit);

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace dartem::store
