/*
 * Carries writes from any submitting thread to the database on one background thread. `submit`
 * puts a write in a bounded queue under the mutex; the thread's loop moves the queue into its own
 * backlog, releases the mutex, and applies the backlog in order through `write_backlog`, so
 * submitters do not wait for SQLite. A failed write stays at the front and is retried later, while
 * periodic tasks run on the same thread between passes. Register tasks first, then call `start`;
 * `finish` or the destructor asks the thread to stop and waits a limited time for it.
 */
#include "store/writer.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "sys/thread.hpp"

namespace dartem::store {

namespace {

constexpr auto FINAL_WRITE_WAIT = std::chrono::seconds(2);
constexpr auto FINISH_MARGIN = std::chrono::milliseconds(200);

// A null counter means nobody counts this. Relaxed order is enough because no other data is
// published through these numbers.
void add(std::atomic<std::uint64_t>* counter, std::uint64_t amount = 1) {
    if (counter != nullptr) counter->fetch_add(amount, std::memory_order_relaxed);
}

void subtract_one(std::atomic<std::uint64_t>* counter) {
    if (counter != nullptr) counter->fetch_sub(1, std::memory_order_relaxed);
}

std::size_t chats_in(const Backlog& backlog) {
    return static_cast<std::size_t>(
        std::count_if(backlog.writes.begin(), backlog.writes.end(), is_chat));
}

// `next` is the earliest time the task may run again; `run` in the writer's state sets it when the
// thread begins.
struct Task {
    std::chrono::milliseconds interval{0};
    std::function<void(SharedDatabase&)> run;
    std::chrono::steady_clock::time_point next;
};

}  // namespace

bool changes_bans(const Write& write) {
    return std::holds_alternative<PutBan>(write) || std::holds_alternative<DropBan>(write);
}

// Applies writes from the front until the backlog is empty (true) or one fails (false). The failed
// write is not removed, so later writes cannot overtake it. `now` is the start of the pass and
// serves only to space the failure lines; the time left is measured afresh for each write.
bool write_backlog(Backlog& backlog, SharedDatabase& database, sys::LineSink& log,
                   const WriterCounters& counters, std::chrono::steady_clock::time_point now,
                   std::optional<std::chrono::steady_clock::time_point> deadline) {
    const auto apply_front = [&](Database& opened) { return opened.apply(backlog.writes.front()); };
    while (!backlog.writes.empty()) {
        std::optional<StoreError> failed;
        if (!deadline) {
            failed = database.with_lock(apply_front);
        } else if (auto done =
                       database.within(*deadline - std::chrono::steady_clock::now(), apply_front)) {
            failed = std::move(*done);
        } else {
            failed = StoreError{"no turn at the database before the deadline"};
        }
        if (!failed) {
            // The front write is inspected before `pop_front`, since both counts depend on its
            // kind.
            if (changes_bans(backlog.writes.front())) ++backlog.ban_writes_done;
            if (is_kept(backlog.writes.front())) subtract_one(counters.kept_waiting);
            backlog.writes.pop_front();
            // A recovery is announced only if a failure line was logged since the last one, so a
            // brief failure that stayed silent also ends silently.
            if (std::exchange(backlog.failure_said, false)) {
                log.err(fmt::format("[dartem-server] store: writes resumed, {} waiting",
                                    backlog.writes.size()));
            }
            continue;
        }
        add(counters.failures);
        ++backlog.failures_since_line;
        // Failures between two lines are added up and reported together: if four pass unsaid and
        // the fifth is due, the line says 5 and the count restarts at 0.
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

// Owned jointly by the `StoreWriter` and its detached thread, so it stays valid for a thread that
// outlives the writer. The mutex guards the queue, the counts and the stop flags; `changed` serves
// both the thread and those waiting for it.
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
    // Chat events in the thread's backlog at its last pass, and how many of them writes taken
    // past the full queue stand for: the thread gives those up when it next takes the queue, so
    // no other write goes while a chat event waits.
    std::size_t backlog_chats = 0;
    std::size_t owed_chats = 0;
    DropLine drop_line;
    bool stopping = false;
    // With `stopping`: the writes are tried until then, each statement bounded by it; nothing is
    // one pass.
    std::optional<std::chrono::steady_clock::time_point> drain_by;
    bool running = false;
    std::vector<Task> tasks;  // set before the thread starts
    // The thread's backlog count, published for its tasks.
    std::atomic<std::uint64_t> ban_writes_done{0};

    // Under the lock.
    void count_drops(const Dropped& dropped, std::chrono::steady_clock::time_point now) {
        if (dropped.total() == 0) return;
        add(counters.dropped, dropped.total());
        add(counters.dropped_chat, dropped.chat);
        add(counters.dropped_other, dropped.other);
        // Counters are updated at once, but the log line may not be due yet. The unsaid amount is
        // kept, and the thread asks again after each pass, so it can be reported without a further
        // drop.
        drop_line.unsaid += dropped;
        say_drops(now);
    }

    void say_drops(std::chrono::steady_clock::time_point now) {
        if (auto line = due_drop_line(drop_line, now)) log.err(*line);
    }

    // Under the lock, before `write` joins the queue: false when it is the one given up. A kept
    // write always finds room, past the capacity when nothing else may go: the commands that make
    // them are refused before the kept writes waiting pass their bound.
    bool make_room_for(const Write& write) {
        // When the queue is full, an arriving chat event is refused; any other write first
        // displaces a queued chat event, then claims one in the backlog, and only a kept write may
        // go on to displace something else.
        if (queue.size() < capacity) return true;
        const auto now = std::chrono::steady_clock::now();
        if (is_chat(write)) {
            count_drops(Dropped{1, 0}, now);
            return false;
        }
        Dropped dropped = give_up(queue, 1, true);
        // The backlog belongs to the thread, so its chat events can only be promised here, not
        // removed. With 3 in the backlog and 2 owed, one more write is taken past the capacity;
        // the next finds 3 owed and moves on to the checks below.
        if (dropped.total() == 0 && owed_chats < backlog_chats) {
            ++owed_chats;
            return true;
        }
        if (dropped.total() == 0) {
            if (!is_kept(write)) {
                count_drops(Dropped{0, 1}, now);
                return false;
            }
            dropped = give_up(queue, 1);
        }
        // `submit` adds one for the newcomer, so displacing one write leaves the total unchanged.
        // The refusals above return earlier because their write was never counted.
        unwritten -= dropped.total();
        count_drops(dropped, now);
        return true;
    }

    void run() {
        Backlog backlog;
        std::optional<std::chrono::steady_clock::time_point> next_retry;
        // Every task is due at once, so each runs in the first pass unless that pass is already
        // draining.
        for (Task& task : tasks)
            task.next = std::chrono::steady_clock::now();
        std::unique_lock lock(mutex);
        for (;;) {
            // The thread sleeps until the retry or the earliest task, whichever comes first.
            std::optional<std::chrono::steady_clock::time_point> wake = next_retry;
            for (const Task& task : tasks) {
                if (!wake || task.next < *wake) wake = task.next;
            }
            if (stopping) {
                // Draining: straight on, or to the next retry within the drain.
                if (next_retry && drain_by)
                    changed.wait_until(lock, std::min(*next_retry, *drain_by));
            } else if (next_retry) {
                // While a retry is pending, new writes do not end the wait; otherwise every
                // `submit` would hit a failing database again.
                changed.wait_until(lock, *wake, [&] { return stopping; });
            } else if (wake) {
                changed.wait_until(lock, *wake, [&] { return !queue.empty() || stopping; });
            } else {
                changed.wait(lock, [&] { return !queue.empty() || stopping; });
            }
            for (Write& write : queue)
                backlog.writes.push_back(std::move(write));
            queue.clear();
            const auto now = std::chrono::steady_clock::now();
            // The debt is settled after the queue has joined the backlog and is reset to zero in
            // the same step, so that no promise is paid twice.
            Dropped dropped = give_up(backlog.writes, std::exchange(owed_chats, 0), true);
            if (backlog.writes.size() > BACKLOG_LIMIT)
                dropped += give_up(backlog.writes, backlog.writes.size() - BACKLOG_LIMIT);
            count_drops(dropped, now);
            backlog_chats = chats_in(backlog);
            // Read once per pass, under the lock. A stop that arrives during the pass takes effect
            // in the next round, which collects the queue again before ending.
            const bool draining = stopping;
            const auto deadline = draining ? drain_by : std::nullopt;
            lock.unlock();
            const bool done = write_backlog(backlog, *database, log, counters, now, deadline);
            // Published before the tasks run, so a task that reads the count sees the ban writes
            // of this very pass.
            ban_writes_done.store(backlog.ban_writes_done, std::memory_order_relaxed);
            for (Task& task : tasks) {
                if (draining || now < task.next) continue;
                task.run(*database);
                // Counted from the start of this pass, so missed runs are not made up: with an
                // interval of 10 s, a task due at 10 but reached at 25 runs once and is next due
                // at 35.
                task.next = now + task.interval;
            }
            lock.lock();
            backlog_chats = chats_in(backlog);
            say_drops(now);
            // Counted anew because writes may have arrived meanwhile and the thread's own drops
            // were not subtracted. If 5 were taken, 3 written and 2 arrived, it becomes 2 + 2 = 4.
            unwritten = queue.size() + backlog.writes.size();
            next_retry = done ? std::nullopt : std::optional(now + RETRY_INTERVAL);
            // A draining thread ends when its backlog is written, when no drain time was given, or
            // when that time has passed.
            if (draining && (done || !drain_by || std::chrono::steady_clock::now() >= *drain_by)) {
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

// Without an earlier `finish` there is no drain time, so the thread makes a single last pass. If
// it never started or has already ended, the wait returns immediately.
StoreWriter::~StoreWriter() {
    std::unique_lock lock(state_->mutex);
    state_->stopping = true;
    state_->changed.notify_all();
    // The thread writes what is queued and ends; a database that hangs cannot hold the exit long.
    state_->changed.wait_for(lock, FINAL_WRITE_WAIT, [&] { return !state_->running; });
}

std::string drained_line(const Drained& drained) {
    std::string line =
        fmt::format("[dartem-server] store: {} writes went through at the stop", drained.written);
    if (drained.lost > 0) line += fmt::format(", {} lost", drained.lost);
    return line;
}

// Reports on the writes waiting at the moment of the call: with 10 then and 3 still unwritten at
// the end, 7 went through and 3 are lost.
Drained StoreWriter::finish(std::chrono::milliseconds limit) {
    std::unique_lock lock(state_->mutex);
    const std::uint64_t waiting = state_->unwritten;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    state_->stopping = true;
    state_->drain_by = deadline;
    state_->changed.notify_all();
    // Each statement ends by the deadline; the margin is the thread's last bookkeeping.
    state_->changed.wait_until(lock, deadline + FINISH_MARGIN, [&] { return !state_->running; });
    // Later submissions can raise `unwritten` above `waiting`; without the minimum the unsigned
    // subtraction below would wrap.
    const std::uint64_t left = std::min<std::uint64_t>(state_->unwritten, waiting);
    return Drained{waiting - left, left};
}

// Call before `start`: the thread walks the task list without the lock while it runs them.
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
        // Set before the thread exists, so a thread that ends quickly cannot have its own `false`
        // overwritten. A failed start resets it, or the destructor would wait its full time for
        // nothing.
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
        if (!state_->make_room_for(write)) return false;
        // Counted under the lock and before the move: the thread cannot take the write and
        // subtract it first, and `write` still holds its value when inspected.
        if (is_kept(write)) add(state_->counters.kept_waiting);
        state_->queue.push_back(std::move(write));
        ++state_->unwritten;
    }
    state_->changed.notify_all();
    return true;
}

bool StoreWriter::wait_idle(std::chrono::milliseconds limit) {
    std::unique_lock lock(state_->mutex);
    // `unwritten` includes the thread's backlog, so an empty queue alone does not count as idle.
    return state_->changed.wait_for(lock, limit, [&] { return state_->unwritten == 0; });
}

}  // namespace dartem::store
