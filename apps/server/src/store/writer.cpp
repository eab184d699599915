#include "store/writer.hpp"

#include <condition_variable>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "sys/thread.hpp"

namespace dartem::store {

namespace {

constexpr auto FINAL_WRITE_WAIT = std::chrono::seconds(2);

void add(std::atomic<std::uint64_t>* counter, std::uint64_t amount = 1) {
    if (counter != nullptr) counter->fetch_add(amount, std::memory_order_relaxed);
}

}  // namespace

bool write_backlog(Backlog& backlog, SharedDatabase& database, sys::LineSink& log,
                   const WriterCounters& counters, std::chrono::steady_clock::time_point now) {
    while (!backlog.writes.empty()) {
        const auto failed = database.with_lock(
            [&](Database& opened) { return opened.apply(backlog.writes.front()); });
        if (!failed) {
            backlog.writes.pop_front();
            continue;
        }
        add(counters.failures);
        ++backlog.failures_since_line;
        if (!backlog.last_failure_line ||
            now - *backlog.last_failure_line >= FAILURE_LINE_INTERVAL) {
            backlog.last_failure_line = now;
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
    std::size_t unwritten = 0;  // in the queue or the thread's backlog
    bool stopping = false;
    bool running = false;
    std::chrono::milliseconds task_interval{0};
    std::function<void(SharedDatabase&)> task;  // set before the thread starts

    void run() {
        Backlog backlog;
        std::optional<std::chrono::steady_clock::time_point> next_retry;
        std::optional<std::chrono::steady_clock::time_point> next_task;
        if (task) next_task = std::chrono::steady_clock::now();
        std::unique_lock lock(mutex);
        for (;;) {
            std::optional<std::chrono::steady_clock::time_point> wake = next_retry;
            if (next_task && (!wake || *next_task < *wake)) wake = next_task;
            if (next_retry) {
                changed.wait_until(lock, *wake, [&] { return stopping; });
            } else if (wake) {
                changed.wait_until(lock, *wake, [&] { return !queue.empty() || stopping; });
            } else {
                changed.wait(lock, [&] { return !queue.empty() || stopping; });
            }
            for (Write& write : queue)
                backlog.writes.push_back(std::move(write));
            queue.clear();
            while (backlog.writes.size() > BACKLOG_LIMIT) {
                backlog.writes.pop_front();
                add(counters.dropped);
            }
            lock.unlock();
            const auto now = std::chrono::steady_clock::now();
            const bool done = write_backlog(backlog, *database, log, counters, now);
            if (next_task && now >= *next_task) {
                task(*database);
                next_task = now + task_interval;
            }
            lock.lock();
            unwritten = queue.size() + backlog.writes.size();
            next_retry = done ? std::nullopt : std::optional(now + RETRY_INTERVAL);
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
    state_->changed.notify_all();
    // The thread writes what is queued and ends; a database that hangs cannot hold the exit long.
    state_->changed.wait_for(lock, FINAL_WRITE_WAIT, [&] { return !state_->running; });
}

void StoreWriter::run_every(std::chrono::milliseconds interval,
                            std::function<void(SharedDatabase&)> task) {
    const std::lock_guard lock(state_->mutex);
    state_->task_interval = interval;
    state_->task = std::move(task);
}

std::optional<sys::SystemError> StoreWriter::start() {
    {
        const std::lock_guard lock(state_->mutex);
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
        if (state_->queue.size() >= state_->capacity) {
            add(state_->counters.dropped);
            return false;
        }
        state_->queue.push_back(std::move(write));
        ++state_->unwritten;
    }
    state_->changed.notify_all();
    return true;
}

bool StoreWriter::wait_idle(std::chrono::milliseconds limit) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, limit, [&] { return state_->unwritten == 0; });
}

}  // namespace dartem::store
