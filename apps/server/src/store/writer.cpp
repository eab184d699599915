/*
 * Drains a mutex-guarded queue into the database from one detached thread. Submitted writes land
 * in the shared state's queue; the thread moves them to a backlog of its own, releases the mutex
 * and writes from the front until one fails. One condition variable carries new work, shutdown and
 * progress, so every waiter checks its own condition. Tasks must be registered before the start,
 * because the thread walks their list without the mutex. The writer and its thread own the state
 * jointly, so a thread stuck in the database can outlive the writer.
 */
#include "store/writer.hpp"

#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "sys/thread.hpp"

namespace dartem::store {

namespace {

constexpr auto FINAL_WRITE_WAIT = std::chrono::seconds(2);

// A null counter means nobody is counting. Relaxed order is enough, since no other data is
// published through the count.
void add(std::atomic<std::uint64_t>* counter, std::uint64_t amount = 1) {
    if (counter != nullptr) counter->fetch_add(amount, std::memory_order_relaxed);
}

struct Task {
    std::chrono::milliseconds interval{0};
    std::function<void(SharedDatabase&)> run;
    std::chrono::steady_clock::time_point next;
};

}  // namespace

bool changes_bans(const Write& write) {
    return std::holds_alternative<PutBan>(write) || std::holds_alternative<DropBan>(write);
}

bool write_backlog(Backlog& backlog, SharedDatabase& database, sys::LineSink& log,
                   const WriterCounters& counters, std::chrono::steady_clock::time_point now) {
    while (!backlog.writes.empty()) {
        // The lock is taken anew for each write, so other users of the database can get in
        // between. The write leaves the queue only after it succeeded, which keeps the order
        // across retries.
        const auto failed = database.with_lock(
            [&](Database& opened) { return opened.apply(backlog.writes.front()); });
        if (!failed) {
            if (changes_bans(backlog.writes.front())) ++backlog.ban_writes_done;
            backlog.writes.pop_front();
            if (std::exchange(backlog.failure_said, false)) {
                log.err(fmt::format("[dartem-server] store: writes resumed, {} waiting",
                                    backlog.writes.size()));
            }
            continue;
        }
        add(counters.failures);
        ++backlog.failures_since_line;
        // With one failing attempt a second from 0 s, the line at 0 s reports 1 failed write and
        // the next, at 10 s, reports 10.
        if (!backlog.last_failure_line ||
            now - *backlog.last_failure_line >= FAILURE_LINE_INTERVAL) {
            backlog.last_failure_line = now;
            backlog.failure_said = true;
            log.err(fmt::format("[dartem-server] store: {} failed writes, {} waiting, retrying: {}",
                                std::exchange(backlog.failures_since_line, 0),
                                backlog.writes.size(), failed->text));
        }
        return false;
    }
    return true;
}

struct StoreWriter::State {
    State(std::shared_ptr<SharedDatabase> shared, sys::LineSink& to, WriterCounters counted,
          std::size_t limit)
        : database(std::move(shared)), log(to), counters(counted), capacity(limit) {}

    std::shared_ptr<SharedDatabase> database;
    sys::LineSink& log;
    WriterCounters counters;
    std::size_t capacity;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Write> queue;
    // Changed under the mutex; zero is what wait_idle waits for.
    std::size_t unwritten = 0;  // in the queue or the thread's backlog
    bool stopping = false;
    bool running = false;
    std::vector<Task> tasks;  // set before the thread starts
    // The thread's backlog count, published for its tasks.
    std::atomic<std::uint64_t> ban_writes_done{0};

    void run() {
        Backlog backlog;
        std::optional<std::chrono::steady_clock::time_point> next_retry;
        // Due at once, so the first pass runs every task.
        for (Task& task : tasks)
            task.next = std::chrono::steady_clock::now();
        std::unique_lock lock(mutex);
        for (;;) {
            // The earliest of the retry and the task times wins: with a retry due in 1 s and a
            // task in 300 ms, the thread wakes after 300 ms and that pass tries the backlog too.
            std::optional<std::chrono::steady_clock::time_point> wake = next_retry;
            for (const Task& task : tasks) {
                if (!wake || task.next < *wake) wake = task.next;
            }
            if (next_retry) {
                // New writes do not end this wait; otherwise each submit during an outage would
                // cause another attempt at once.
                changed.wait_until(lock, *wake, [&] { return stopping; });
            } else if (wake) {
                changed.wait_until(lock, *wake, [&] { return !queue.empty() || stopping; });
            } else {
                changed.wait(lock, [&] { return !queue.empty() || stopping; });
            }
            for (Write& write : queue)
                backlog.writes.push_back(std::move(write));
            queue.clear();
            // A ban write given up here still counts as finished, or a reader comparing counts
            // would wait for it forever.
            while (backlog.writes.size() > BACKLOG_LIMIT) {
                if (changes_bans(backlog.writes.front())) ++backlog.ban_writes_done;
                backlog.writes.pop_front();
                add(counters.dropped);
            }
            // The database work runs without the mutex, so submit is not held up by a slow write.
            lock.unlock();
            const auto now = std::chrono::steady_clock::now();
            const bool done = write_backlog(backlog, *database, log, counters, now);
            // Published before the tasks run, so a task sees the count that matches the database
            // it is about to read.
            ban_writes_done.store(backlog.ban_writes_done, std::memory_order_relaxed);
            for (Task& task : tasks) {
                if (now < task.next) continue;
                task.run(*database);
                // Counted from this pass, so missed turns are not made up: a 5 s task due at 10 s
                // but run at 12 s is next due at 17 s.
                task.next = now + task.interval;
            }
            lock.lock();
            // Counted afresh, because writes may have been queued during the pass and others
            // written or given up.
            unwritten = queue.size() + backlog.writes.size();
            next_retry = done ? std::nullopt : std::optional(now + RETRY_INTERVAL);
            // Checked after the pass, so a stop gets one last attempt, and a failing database does
            // not keep the thread alive for retries.
            if (stopping) {
                running = false;
                changed.notify_all();
                return;
            }
            changed.notify_all();
        }
    }
};

StoreWriter::StoreWriter(std::shared_ptr<SharedDatabase> database, sys::LineSink& log,
                         WriterCounters counters, std::size_t capacity)
    : state_(std::make_shared<State>(std::move(database), log, counters, capacity)) {}

StoreWriter::~StoreWriter() {
    std::unique_lock lock(state_->mutex);
    state_->stopping = true;
    // The wait below releases the mutex, which the thread needs to finish. If it never started,
    // running is false and the wait ends at once.
    state_->changed.notify_all();
    // The thread writes what is queued and ends; a database that hangs cannot hold the exit long.
    state_->changed.wait_for(lock, FINAL_WRITE_WAIT, [&] { return !state_->running; });
}

void StoreWriter::run_every(std::chrono::milliseconds interval,
                            std::function<void(SharedDatabase&)> task) {
    const std::lock_guard lock(state_->mutex);
    state_->tasks.push_back(Task{interval, std::move(task), {}});
}

std::uint64_t StoreWriter::ban_writes_done() const {
    return state_->ban_writes_done.load(std::memory_order_relaxed);
}

std::optional<sys::SystemError> StoreWriter::start() {
    {
        const std::lock_guard lock(state_->mutex);
        // Set before the thread exists, so a destructor that follows immediately still waits for
        // it; a failed start takes it back.
        state_->running = true;
    }
    auto failed = sys::start_detached_thread(
        "dartem-store", [state = state_] { state->run(); }, sys::SMALL_STACK_BYTES);
    if (failed) {
        const std::lock_guard lock(state_->mutex);
        state_->running = false;
    }
    return failed;
}

bool StoreWriter::submit(Write write) {
    {
        const std::lock_guard lock(state_->mutex);
        // The capacity bounds just the queue; writes already moved to the backlog have their own
        // limit.
        if (state_->queue.size() >= state_->capacity) {
            add(state_->counters.dropped);
            return false;
        }
        state_->queue.push_back(std::move(write));
        ++state_->unwritten;
    }
    // Wakes all, since wait_idle callers share this condition variable and a single wake-up could
    // go to one of them instead of the thread.
    state_->changed.notify_all();
    return true;
}

bool StoreWriter::wait_idle(std::chrono::milliseconds limit) {
    std::unique_lock lock(state_->mutex);
    // Writes given up from the backlog also leave the count, so true does not prove that each one
    // reached the database.
    return state_->changed.wait_for(lock, limit, [&] { return state_->unwritten == 0; });
}

}  // namespace dartem::store
