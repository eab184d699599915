#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fake_database.hpp"
#include "store/drop_policy.hpp"
#include "store/writer.hpp"
#include "sys/console.hpp"

namespace dartem::store {
namespace {

using namespace std::chrono_literals;
using testing::FakeDatabase;
using testing::write_label;

Write chat(std::string text) {
    return AddEvent{EventRecord{0, 0, "chat", 1, "ana", "127.0.0.2", std::move(text)}};
}
Write event(std::string kind, std::string text = "") {
    return AddEvent{EventRecord{0, 0, std::move(kind), 1, "ana", "127.0.0.2", std::move(text)}};
}
Write ban(std::string ip) {
    return PutBan{BanRecord{std::move(ip), "ana", "spam", "panel", 1'700'000'000, std::nullopt}};
}
Write unban(std::string ip) {
    return DropBan{std::move(ip)};
}
Write audit(std::string route) {
    return AddAudit{
        AuditRecord{1, 1'700'000'000, "panel", "127.0.0.1", std::move(route), "{}", "ok"}};
}
Write note(std::string text) {
    return AddNote{"ana", "127.0.0.2", std::move(text), "panel", 1'700'000'000};
}
Write warning(std::string reason) {
    return AddWarning{WarningRecord{"ana", "127.0.0.2", std::move(reason), "panel", 1'700'000'000}};
}
Write session(std::string name) {
    return OpenSession{1, std::move(name), "127.0.0.2", 1'700'000'000};
}
Write session_end(std::string reason) {
    return CloseSession{1, 1'700'000'000, std::move(reason)};
}

std::vector<std::string> labels(const std::deque<Write>& writes) {
    std::vector<std::string> out;
    for (const Write& write : writes)
        out.push_back(write_label(write));
    return out;
}

// The store thread writes its lines while the test reads them.
class LockedLog final : public sys::LineSink {
  public:
    void out(std::string_view line) override { keep(line); }
    void err(std::string_view line) override { keep(line); }
    void out_reserved(std::string_view line) override { keep(line); }
    // The lines that say writes were dropped, in order.
    std::vector<std::string> drop_lines() {
        const std::lock_guard guard(mutex_);
        std::vector<std::string> found;
        for (const std::string& line : lines_) {
            if (line.find(" writes dropped ") != std::string::npos) found.push_back(line);
        }
        return found;
    }

  private:
    void keep(std::string_view line) {
        const std::lock_guard guard(mutex_);
        lines_.emplace_back(line);
    }
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

std::string drop_line(int chat, int other) {
    return fmt::format(
        "[dartem-server] store: {} writes dropped ({} chat events, {} other), the database is not "
        "keeping up",
        chat + other, chat, other);
}

struct Counted {
    std::atomic<std::uint64_t> failures{0};
    std::atomic<std::uint64_t> dropped{0};
    std::atomic<std::uint64_t> dropped_chat{0};
    std::atomic<std::uint64_t> dropped_other{0};
    std::atomic<std::uint64_t> kept_waiting{0};
    WriterCounters counters() {
        return WriterCounters{&failures, &dropped, &dropped_chat, &dropped_other, &kept_waiting};
    }
};

bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// A queue of three, full before the store thread starts: what each new write finds room by.
TEST(StoreWriter, AFullQueueGivesUpChatEventsFirstAndNeverAKeptWrite) {
    struct Case {
        const char* name;
        std::vector<Write> submitted;
        std::vector<std::string> refused;
        std::vector<std::string> written;
        int dropped_chat;
        int dropped_other;
        std::uint64_t kept;  // kept writes waiting before the thread starts
    };
    const std::vector<Case> cases = {
        {"a chat event finding the queue full is given up",
         {chat("a"), chat("b"), chat("c"), chat("d")},
         {"chat d"},
         {"chat a", "chat b", "chat c"},
         1,
         0,
         0},
        {"a join takes the place of the oldest chat event",
         {event("join", "x"), chat("a"), chat("b"), event("join", "y")},
         {},
         {"join x", "chat b", "join y"},
         1,
         0,
         0},
        {"a ban takes the place of the oldest chat event",
         {session("ana"), chat("a"), chat("b"), ban("127.0.0.2")},
         {},
         {"open ana", "chat b", "ban 127.0.0.2"},
         1,
         0,
         1},
        {"with no chat event waiting, a new event is given up",
         {event("join", "x"), session("ana"), session_end("timeout"), event("join", "y")},
         {"join y"},
         {"join x", "open ana", "close timeout"},
         0,
         1,
         0},
        {"with no chat event waiting, an unban takes the place of the oldest other write",
         {ban("127.0.0.2"), event("join", "x"), session("ana"), unban("127.0.0.2")},
         {},
         {"ban 127.0.0.2", "open ana", "unban 127.0.0.2"},
         0,
         1,
         2},
        {"kept writes go past the capacity when nothing else may go",
         {ban("127.0.0.2"), unban("127.0.0.2"), audit("POST /api/ban"), note("n"), warning("w")},
         {},
         {"ban 127.0.0.2", "unban 127.0.0.2", "audit POST /api/ban", "note n", "warn w"},
         0,
         0,
         5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto fake = std::make_unique<FakeDatabase>();
        FakeDatabase& database = *fake;
        auto shared = std::make_shared<SharedDatabase>(std::move(fake));
        LockedLog log;
        Counted counted;
        StoreWriter writer(shared, log, counted.counters(), 3);
        std::vector<std::string> refused;
        for (const Write& write : c.submitted) {
            if (!writer.submit(write)) refused.push_back(write_label(write));
        }
        EXPECT_EQ(refused, c.refused);
        EXPECT_EQ(counted.kept_waiting.load(), c.kept);
        ASSERT_EQ(writer.start(), std::nullopt);
        ASSERT_TRUE(writer.wait_idle(5s));
        EXPECT_EQ(shared->with_lock([&](Database&) { return database.written; }), c.written);
        EXPECT_EQ(counted.dropped_chat.load(), static_cast<std::uint64_t>(c.dropped_chat));
        EXPECT_EQ(counted.dropped_other.load(), static_cast<std::uint64_t>(c.dropped_other));
        EXPECT_EQ(counted.dropped.load(),
                  static_cast<std::uint64_t>(c.dropped_chat + c.dropped_other));
        EXPECT_EQ(counted.kept_waiting.load(), 0u);
        // The first drop is said at once.
        const std::vector<std::string> said =
            c.dropped_chat + c.dropped_other == 0
                ? std::vector<std::string>{}
                : std::vector<std::string>{drop_line(c.dropped_chat, c.dropped_other)};
        EXPECT_EQ(log.drop_lines(), said);
    }
}

// While the database refuses the first write, the store thread holds a chat event in its
// backlog: a join finding the queue full is taken in its place, and that chat event is what goes.
TEST(StoreWriter, AChatEventOfTheBacklogGoesBeforeAnyOtherWrite) {
    auto fake = std::make_unique<FakeDatabase>(1);
    FakeDatabase& database = *fake;
    auto shared = std::make_shared<SharedDatabase>(std::move(fake));
    LockedLog log;
    Counted counted;
    StoreWriter writer(shared, log, counted.counters(), 2);
    ASSERT_EQ(writer.start(), std::nullopt);
    EXPECT_TRUE(writer.submit(chat("c")));
    // Refused once; the next try is a second away.
    ASSERT_TRUE(eventually([&] { return counted.failures.load() == 1; }));
    EXPECT_TRUE(writer.submit(event("join", "1")));
    EXPECT_TRUE(writer.submit(event("join", "2")));
    EXPECT_TRUE(writer.submit(event("join", "3")));
    // The chat event is spoken for: now a join goes, and a ban takes the oldest join's place.
    EXPECT_FALSE(writer.submit(event("join", "4")));
    EXPECT_TRUE(writer.submit(ban("127.0.0.2")));
    EXPECT_EQ(counted.kept_waiting.load(), 1u);
    ASSERT_TRUE(writer.wait_idle(5s));
    EXPECT_EQ(shared->with_lock([&](Database&) { return database.written; }),
              (std::vector<std::string>{"join 2", "join 3", "ban 127.0.0.2"}));
    EXPECT_EQ(counted.dropped_chat.load(), 1u);
    EXPECT_EQ(counted.dropped_other.load(), 2u);
    EXPECT_EQ(counted.dropped.load(), 3u);
    EXPECT_EQ(counted.kept_waiting.load(), 0u);
    // Said at the first; the two after it wait for the line's interval.
    EXPECT_EQ(log.drop_lines(), std::vector<std::string>{drop_line(0, 1)});
}

// A database that refuses every write: the kept writes wait, counted, however long it lasts.
TEST(StoreWriter, KeptWritesWaitWhileTheDatabaseRefusesThem) {
    auto fake = std::make_unique<FakeDatabase>(-1);
    auto shared = std::make_shared<SharedDatabase>(std::move(fake));
    LockedLog log;
    Counted counted;
    StoreWriter writer(shared, log, counted.counters(), 2);
    ASSERT_EQ(writer.start(), std::nullopt);
    for (const Write& write : {ban("127.0.0.2"), chat("a"), audit("POST /api/ban"), chat("b"),
                               unban("127.0.0.2"), note("n"), warning("w")}) {
        EXPECT_TRUE(writer.submit(write) || is_chat(write)) << write_label(write);
    }
    ASSERT_TRUE(eventually([&] { return counted.failures.load() >= 2; }));
    EXPECT_EQ(counted.kept_waiting.load(), 5u);
    EXPECT_EQ(counted.dropped_other.load(), 0u);
    EXPECT_EQ(writer.ban_writes_done(), 0u);
}

TEST(DropPolicy, GivesUpChatEventsOldestFirstThenOtherWritesNeverKeptOnes) {
    struct Case {
        const char* name;
        std::vector<Write> writes;
        std::size_t count;
        bool chat_only;
        std::vector<std::string> left;
        std::uint64_t chat;
        std::uint64_t other;
    };
    const std::vector<Case> cases = {
        {"chat events first, the oldest first",
         {event("join", "x"), chat("a"), ban("127.0.0.2"), chat("b"), chat("c")},
         2,
         false,
         {"join x", "ban 127.0.0.2", "chat c"},
         2,
         0},
        {"then the other events and sessions, the oldest first",
         {session("ana"), chat("a"), event("join", "x"), event("kick", "y")},
         3,
         false,
         {"kick y"},
         1,
         2},
        {"never a kept write, however many are asked for",
         {ban("127.0.0.2"), unban("127.0.0.3"), audit("POST /api/note"), note("n"), warning("w"),
          session_end("kick")},
         6,
         false,
         {"ban 127.0.0.2", "unban 127.0.0.3", "audit POST /api/note", "note n", "warn w"},
         0,
         1},
        {"chat events only",
         {event("join", "x"), chat("a"), session("ana")},
         2,
         true,
         {"join x", "open ana"},
         1,
         0},
        {"nothing asked, nothing given up",
         {chat("a"), event("join", "x")},
         0,
         false,
         {"chat a", "join x"},
         0,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::deque<Write> writes(c.writes.begin(), c.writes.end());
        const Dropped dropped = give_up(writes, c.count, c.chat_only);
        EXPECT_EQ(labels(writes), c.left);
        EXPECT_EQ(dropped.chat, c.chat);
        EXPECT_EQ(dropped.other, c.other);
    }
}

// The drops are said at most once per interval, each line with the count since the one before.
TEST(DropPolicy, TheLineIsSaidAtMostEveryTenSecondsWithTheDropsSinceTheLast) {
    struct Step {
        std::chrono::milliseconds at;
        Dropped more;
        std::optional<std::string> said;
    };
    const std::vector<Step> steps = {
        {0ms, {2, 1}, drop_line(2, 1)}, {5s, {1, 0}, std::nullopt}, {9999ms, {0, 1}, std::nullopt},
        {10s, {}, drop_line(1, 1)},     {12s, {}, std::nullopt},    {15s, {0, 4}, std::nullopt},
        {40s, {1, 0}, drop_line(1, 4)}, {60s, {}, std::nullopt},
    };
    DropLine line;
    const auto start = std::chrono::steady_clock::time_point{} + 1h;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.at.count());
        line.unsaid += step.more;
        EXPECT_EQ(due_drop_line(line, start + step.at), step.said);
    }
}

}  // namespace
}  // namespace dartem::store
