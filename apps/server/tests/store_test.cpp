/*
 * Checks the store in layers: the SQLite database in memory and in a data folder, SharedDatabase,
 * through which threads take turns on it, and StoreWriter, which queues writes and applies them on
 * its own thread. Records go in as Write values through apply, come back through the read calls
 * and are turned into text for comparing. Tests that need failures on demand put FlakyDatabase in
 * the place of SQLite. A folder held by a server refuses a second one, so the inner scopes that
 * close a database before the next opening matter.
 */
#include "store/database.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "game_fixture.hpp"
#include "store/checkpoint.hpp"
#include "store/size_gauge.hpp"
#include "store/writer.hpp"
#include "sys/unique_fd.hpp"

namespace dartem::store {
namespace {

using namespace std::chrono_literals;

// Each ban ends with a semicolon, so no bans at all give an empty string. A ban without an end is
// written as "until ever".
std::string describe(const std::vector<BanRecord>& bans) {
    std::string text;
    for (const BanRecord& ban : bans) {
        text +=
            fmt::format("{} '{}' '{}' by {} at {} until {};", ban.ip, ban.name, ban.reason, ban.by,
                        ban.created, ban.expires ? std::to_string(*ban.expires) : "ever");
    }
    return text;
}

// If loading fails, the EXPECT records it and std::get then throws, which ends the test; no empty
// list is passed off as an answer.
std::vector<BanRecord> bans_of(Database& database, UnixSeconds now) {
    auto loaded = database.bans_in_force(now);
    EXPECT_TRUE(std::holds_alternative<std::vector<BanRecord>>(loaded));
    return std::get<std::vector<BanRecord>>(std::move(loaded));
}

// ASSERT macros cannot be used in a function that returns a value, so a failed opening is recorded
// with its text and null is returned. Callers check for null before using the result. Settings
// left empty name no data folder and open a database in memory.
OpenedDatabase opened(const StoreSettings& settings) {
    auto result = open_database(settings);
    if (const auto* error = std::get_if<StoreError>(&result)) {
        ADD_FAILURE() << error->text;
        return nullptr;
    }
    return std::get<OpenedDatabase>(std::move(result));
}

// A fresh folder under the system's temporary folder, removed with everything in it.
class DataFolder {
  public:
    DataFolder() {
        // mkdtemp writes the name it chose over the X's, so the pattern has to be a string that
        // can be changed. The pointer it returns leads into that string and is copied into path
        // before the string goes.
        std::string pattern = (std::filesystem::temp_directory_path() / "dartem-store-XXXXXX");
        path = ::mkdtemp(pattern.data());
    }
    ~DataFolder() {
        // A test may have taken away the right to write, as the one that sets a folder to 0500
        // does; without giving it back, the contents could not be removed.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        std::filesystem::remove_all(path);
    }
    std::string path;
};

// Given at 1000 and over at 1600: still loaded at 1599 and gone at 1600.
const BanRecord TIMED{"127.0.0.2", "Ala", "spam", "ola", 1000, 1600};
const BanRecord PERMANENT{"::1", "", "", "panel", 1200, std::nullopt};

TEST(SqliteStore, KeepsBansByAddressReplacesAndDropsThemAndLoadsThoseInForce) {
    const auto database = opened({});
    ASSERT_NE(database, nullptr);
    EXPECT_EQ(database->apply(PutBan{TIMED}), std::nullopt);
    EXPECT_EQ(database->apply(PutBan{PERMANENT}), std::nullopt);
    // 1599 is the last second in which the timed ban is in force, so both are expected.
    EXPECT_EQ(describe(bans_of(*database, 1599)),
              "127.0.0.2 'Ala' 'spam' by ola at 1000 until 1600;::1 '' '' by panel at 1200 until "
              "ever;");
    // Over at its end.
    EXPECT_EQ(describe(bans_of(*database, 1600)), "::1 '' '' by panel at 1200 until ever;");
    // A new ban of the same address replaces the old one.
    BanRecord renewed = TIMED;
    renewed.reason = "again";
    renewed.created = 1300;
    // The new ban has no end. At 5000, long past the old 1600, it must still load, which shows
    // that the old end was replaced along with the reason.
    renewed.expires.reset();
    EXPECT_EQ(database->apply(PutBan{renewed}), std::nullopt);
    EXPECT_EQ(database->apply(DropBan{"::1"}), std::nullopt);
    EXPECT_EQ(describe(bans_of(*database, 5000)),
              "127.0.0.2 'Ala' 'again' by ola at 1300 until ever;");
}

TEST(SqliteStore, GivesTheLatestEventsAndAuditEntriesOldestFirst) {
    const auto database = opened({});
    ASSERT_NE(database, nullptr);
    for (std::uint64_t seq = 1; seq <= 5; ++seq) {
        EXPECT_EQ(
            database->apply(AddEvent{EventRecord{seq, 100 + static_cast<UnixSeconds>(seq), "chat",
                                                 3, "Ala", "127.0.0.2", std::to_string(seq)}}),
            std::nullopt);
        EXPECT_EQ(database->apply(AddAudit{
                      AuditRecord{seq, 200, "panel", "127.0.0.1", "POST /api/chat", "{}", "ok"}}),
                  std::nullopt);
    }
    // Five events are written and three asked for. The limit picks the newest, 3 to 5, and the
    // result then runs upwards, so the first is number 3 with time 103.
    const auto events = std::get<std::vector<EventRecord>>(database->recent_events(3));
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(
        fmt::format("{} {} {} {}", events[0].seq, events[0].time, events[0].text, events[2].seq),
        "3 103 3 5");
    // A limit above what is stored gives all that is there, here five.
    const auto audit = std::get<std::vector<AuditRecord>>(database->recent_audit(10));
    ASSERT_EQ(audit.size(), 5u);
    EXPECT_EQ(audit.front().seq, 1u);
    EXPECT_EQ(audit.back().route, "POST /api/chat");
}

// One line for each player: name, address, first and last time seen, number of sessions, seconds
// played, warnings, then the notes in brackets in the order they come.
std::string describe(const std::vector<PlayerRecord>& players) {
    std::string text;
    for (const PlayerRecord& player : players) {
        text += fmt::format("{} {} {}..{} x{} {}s w{} {}", player.name, player.ip,
                            player.first_seen, player.last_seen, player.sessions, player.play_secs,
                            player.warnings, player.banned ? "banned" : "-");
        for (const NoteRecord& note : player.notes)
            text += fmt::format(" [{} by {} at {}]", note.text, note.by, note.created);
        text += ";";
    }
    return text;
}

TEST(SqliteStore, FindsPlayersByNameOrAddressWithTheirTotals) {
    const auto database = opened({});
    ASSERT_NE(database, nullptr);
    const std::vector<Write> writes = {
        OpenSession{1, "Ala", "127.0.0.2", 1000},
        CloseSession{1, 1100, "timeout"},
        OpenSession{2, "Ala", "127.0.0.2", 2000},
        CloseSession{2, 2050, "kick"},
        OpenSession{3, "Bob", "127.0.0.3", 3000},  // still here
        OpenSession{4, "Ala", "127.0.0.9", 500},
        CloseSession{4, 600, "ban"},
        AddWarning{WarningRecord{"Ala", "127.0.0.2", "spam", "ola", 1050}},
        AddNote{"Ala", "127.0.0.2", "watch", "ola", 1060},
        AddNote{"Ala", "127.0.0.2", "again", "panel", 2060},
        PutBan{BanRecord{"127.0.0.9", "Ala", "", "ola", 600, std::nullopt}},
    };
    for (const Write& write : writes)
        ASSERT_EQ(database->apply(write), std::nullopt);
    // The search is made as if it were 3500, so Bob, who joined at 3000, has 500 seconds. The 10
    // is the most players to return, more than there are here.
    const auto found = [&](std::string_view text) {
        return describe(
            std::get<std::vector<PlayerRecord>>(database->find_players(text, 3500, 10)));
    };
    // The latest seen first; an open session counts up to now.
    EXPECT_EQ(found(""),
              "Bob 127.0.0.3 3000..3500 x1 500s w0 -;"
              "Ala 127.0.0.2 1000..2050 x2 150s w1 - [watch by ola at 1060] [again by panel at "
              "2060];"
              "Ala 127.0.0.9 500..600 x1 100s w0 banned;");
    // The text may stand in the middle of an address; the next search finds a name by its
    // beginning.
    EXPECT_EQ(found("0.0.9"), "Ala 127.0.0.9 500..600 x1 100s w0 banned;");
    EXPECT_EQ(found("Bo"), "Bob 127.0.0.3 3000..3500 x1 500s w0 -;");
    EXPECT_EQ(found("zzz"), "");
    // A process that ended without closing its sessions, and without a last-seen time written
    // for them: they close as they began.
    ASSERT_EQ(database->close_lost_sessions(), std::nullopt);
    // Closed at its own start, Bob's session loses the 500 seconds that were counted while it was
    // open.
    EXPECT_EQ(found("Bo"), "Bob 127.0.0.3 3000..3000 x1 0s w0 -;");
}

// Every value of `sql`'s rows on the data folder's file, NULL as "-", each row ended by ";".
std::string rows_of(const std::string& data_dir, const std::string& sql) {
    sqlite3* raw = nullptr;
    EXPECT_EQ(sqlite3_open_v2(database_path(data_dir).c_str(), &raw, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    // SQLite usually hands out a connection even when opening fails, and it has to be closed then
    // too, so the pointer takes it over before it is used.
    const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> connection(raw, &sqlite3_close);
    std::string text;
    // SQLite calls this through a plain function pointer, so the lambda can capture nothing; the
    // text to add to comes in through the first argument.
    const auto add_row = [](void* into, int columns, char** values, char**) {
        auto& rows = *static_cast<std::string*>(into);
        for (int i = 0; i < columns; ++i)
            rows += std::string(i == 0 ? "" : " ") + (values[i] != nullptr ? values[i] : "-");
        rows += ";";
        // Any other value would make sqlite3_exec stop after this row and report an error.
        return 0;
    };
    EXPECT_EQ(sqlite3_exec(connection.get(), sql.c_str(), add_row, &text, nullptr), SQLITE_OK);
    return text;
}

// The run that left sessions open wrote when each player was last seen: a crash closes them
// there, the ones it wrote no time for as they began, and a session closed before keeps its end.
TEST(SqliteStore, SessionsLeftOpenCloseAsACrashAtTheLastSeenTimeWritten) {
    const DataFolder data;
    {
        // The scope closes the database, so the rows are read from the file after the writing
        // connection is gone.
        const auto database = opened({data.path});
        ASSERT_NE(database, nullptr);
        // Session 1 is reported twice and ends at the later time, 1120. Session 2 is closed at
        // 1075 and keeps that although 1130 is reported afterwards. Session 3 has no time written
        // and ends at 1020, where it began; session 4 ends at 1125.
        const std::vector<Write> writes = {
            OpenSession{1, "Ala", "127.0.0.2", 1000},
            OpenSession{2, "Bob", "127.0.0.3", 1010},
            OpenSession{3, "Cyd", "127.0.0.4", 1020},
            SessionsSeen{{{1, 1060}, {2, 1070}}},
            CloseSession{2, 1075, "timeout"},
            OpenSession{4, "Dan", "127.0.0.5", 1080},
            // Later than the close of 2, which it must not move.
            SessionsSeen{{{1, 1120}, {2, 1130}, {4, 1125}}},
        };
        for (const Write& write : writes)
            ASSERT_EQ(database->apply(write), std::nullopt);
        ASSERT_EQ(database->close_lost_sessions(), std::nullopt);
    }
    EXPECT_EQ(rows_of(data.path, "SELECT id, joined, left_at, reason FROM sessions ORDER BY id"),
              "1 1000 1120 crash;2 1010 1075 timeout;3 1020 1020 crash;4 1080 1125 crash;");
}

TEST(SqliteStore, InMemoryOnlyTheLatestEventsAndAuditEntriesAreKept) {
    const auto database = opened({});
    ASSERT_NE(database, nullptr);
    // Five more than the limit are written and all of them asked for, so it is the list that is
    // cut and not the answer. Numbers 1 to 5 are gone and 6 is the first left.
    const std::uint64_t written = MEMORY_LIST_LIMIT + 5;
    for (std::uint64_t seq = 1; seq <= written; ++seq) {
        ASSERT_EQ(database->apply(AddEvent{EventRecord{seq, 0, "chat", 0, "", "", ""}}),
                  std::nullopt);
        ASSERT_EQ(database->apply(AddAudit{AuditRecord{seq, 0, "", "", "", "", ""}}), std::nullopt);
    }
    const auto events = std::get<std::vector<EventRecord>>(database->recent_events(written));
    ASSERT_EQ(events.size(), MEMORY_LIST_LIMIT);
    EXPECT_EQ(events.front().seq, 6u);
    EXPECT_EQ(std::get<std::vector<AuditRecord>>(database->recent_audit(written)).size(),
              MEMORY_LIST_LIMIT);
}

TEST(SqliteStore, AFileInTheDataFolderKeepsTheBansAcrossOpeningsInWalMode) {
    const DataFolder folder;
    {
        const auto database = opened({folder.path});
        ASSERT_NE(database, nullptr);
        EXPECT_EQ(database->apply(PutBan{TIMED}), std::nullopt);
    }
    const auto again = opened({folder.path});
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(describe(bans_of(*again, 1000)), "127.0.0.2 'Ala' 'spam' by ola at 1000 until 1600;");
    // Checked while the database is open, as SQLite normally removes the log when its last
    // connection closes.
    EXPECT_TRUE(std::filesystem::exists(database_path(folder.path) + "-wal"));
}

TEST(SqliteStore, RefusesWritesWhileItsFileIsAwayAndTakesThemWhenItIsBack) {
    const DataFolder folder;
    const std::string file = database_path(folder.path);
    const auto database = opened({folder.path});
    ASSERT_NE(database, nullptr);
    // Tries the same ban each time and gives the error's text, or "written", so that each step can
    // be compared in one line.
    const auto outcome = [&] {
        const auto error = database->apply(PutBan{TIMED});
        return error ? error->text : "written";
    };
    // An open file stays usable after it is renamed, so the write itself would succeed, into a
    // file that the next start would not find. The refusal has to come from looking at the name.
    std::filesystem::rename(file, folder.path + "/away");
    EXPECT_EQ(outcome(), "the database file was moved or deleted");
    // With the same file back under its name the open database goes on; nothing is opened again.
    std::filesystem::rename(folder.path + "/away", file);
    EXPECT_EQ(outcome(), "written");
    std::filesystem::remove(file);
    EXPECT_EQ(outcome(), "the database file was moved or deleted");
}

// The bans the database file holds alone, without its log: a copy of the file opened in a folder
// of its own, as a start after a lost log would open it.
std::string bans_without_the_log(const std::string& folder) {
    const DataFolder copy;
    // Only the main file is copied. A ban that is still in the -wal file alone is therefore
    // missing from the answer.
    std::filesystem::copy_file(database_path(folder), database_path(copy.path));
    const auto database = opened({copy.path});
    // "not opened" keeps a failed opening apart from a file without bans, which gives an empty
    // string.
    return database ? describe(bans_of(*database, 1000)) : "not opened";
}

const std::string TIMED_TEXT = "127.0.0.2 'Ala' 'spam' by ola at 1000 until 1600;";
const std::string PERMANENT_TEXT = "::1 '' '' by panel at 1200 until ever;";

TEST(SqliteStore, ALogFileGoneIsSaidAtTheNextWriteWithWhatItHeldKeptAndANewLogBegun) {
    struct Case {
        std::string what;
        std::string suffix;
        bool replaced;  // another file put under its name, or none left there
    };
    const std::vector<Case> cases = {
        {"the log deleted", "-wal", false},
        {"its index deleted", "-shm", false},
        {"the log replaced by a copy of itself", "-wal", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DataFolder folder;
        const std::string file = database_path(folder.path) + c.suffix;
        const auto database = opened({folder.path});
        ASSERT_NE(database, nullptr);
        EXPECT_EQ(database->apply(PutBan{TIMED}), std::nullopt);
        if (c.replaced) {
            // The copy has the same bytes but is another file, and the rename puts it in place in
            // one step. Looking only at whether the name exists, or at its contents, would notice
            // nothing.
            std::filesystem::copy_file(file, file + ".copy");
            std::filesystem::rename(file + ".copy", file);
        } else {
            std::filesystem::remove(file);
        }
        // The first write after the loss is refused, and the message names the missing file by its
        // suffix. The ban it carried is not kept; the caller has to submit it again.
        const auto refused = database->apply(PutBan{PERMANENT});
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->text, "the database's " + c.suffix + " file was moved or deleted");
        // What the lost log held is in the database file itself; the next try goes into a new
        // log, under the name a start looks for.
        EXPECT_EQ(bans_without_the_log(folder.path), TIMED_TEXT);
        EXPECT_EQ(database->apply(PutBan{PERMANENT}), std::nullopt);
        EXPECT_TRUE(std::filesystem::exists(file));
        // The ban from before the loss and the one tried again are both there, each once.
        EXPECT_EQ(describe(bans_of(*database, 1000)), TIMED_TEXT + PERMANENT_TEXT);
    }
}

TEST(CheckpointTask, FromItsSecondRunPutsWhatTheLogHoldsIntoTheDatabaseFile) {
    const DataFolder folder;
    SharedDatabase shared(opened({folder.path}));
    // The ban goes into the log; nothing has moved it into the main file yet.
    shared.with_lock([](Database& database) { return database.apply(PutBan{TIMED}); });
    const auto task = checkpoint_task();
    // The run at the store thread's start.
    task(shared);
    // The first run leaves the log alone, so the copy of the main file has no ban. The second run,
    // below, moves it over.
    EXPECT_EQ(bans_without_the_log(folder.path), "");
    task(shared);
    EXPECT_EQ(bans_without_the_log(folder.path), TIMED_TEXT);
}

TEST(SqliteStore, ADatabaseOfTheFirstSchemaIsMigratedForwardWithItsRecords) {
    const DataFolder folder;
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(database_path(folder.path).c_str(), &raw), SQLITE_OK);
        // A database as the first schema had it: bans are its only table, and the version stands
        // in user_version, the number SQLite keeps in the file for the application.
        EXPECT_EQ(sqlite3_exec(raw,
                               "CREATE TABLE bans (ip TEXT PRIMARY KEY, name TEXT NOT NULL, reason "
                               "TEXT NOT NULL, given_by TEXT NOT NULL, created INTEGER NOT NULL, "
                               "expires INTEGER);"
                               "INSERT INTO bans VALUES ('127.0.0.2', 'Ala', 'spam', 'ola', 1000, "
                               "1600);"
                               "PRAGMA user_version = 1;",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        // Closed before the server's opening, so that the migration does not meet another
        // connection.
        sqlite3_close(raw);
    }
    const auto database = opened({folder.path});
    ASSERT_NE(database, nullptr);
    EXPECT_EQ(describe(bans_of(*database, 1000)),
              "127.0.0.2 'Ala' 'spam' by ola at 1000 until 1600;");
    // The first schema has no table for warnings or for accounts. That both writes succeed shows
    // that the opening added them, beside the ban it kept.
    EXPECT_EQ(database->apply(AddWarning{WarningRecord{"Ala", "127.0.0.2", "spam", "ola", 1100}}),
              std::nullopt);
    EXPECT_EQ(std::get<bool>(database->add_account({"ola", "admin", "ab12", 1200})), true);
}

std::string describe(const std::vector<AccountRecord>& accounts) {
    std::string text;
    for (const AccountRecord& account : accounts)
        text += fmt::format("{} {} {} {};", account.name, account.role, account.token_sha256,
                            account.created);
    return text;
}

TEST(SqliteStore, KeepsAccountsByNameRefusingATakenNameAndAnUnknownOne) {
    const DataFolder folder;
    {
        const auto database = opened({folder.path});
        ASSERT_NE(database, nullptr);
        // The result has three outcomes: true for added, false for a name already taken, and a
        // StoreError for a failure, on which std::get<bool> would throw.
        EXPECT_EQ(std::get<bool>(database->add_account({"ola", "moderator", "ab12", 1000})), true);
        EXPECT_EQ(std::get<bool>(database->add_account({"ala", "viewer", "cd34", 1100})), true);
        // The name is taken: refused, and the first account stays as it was.
        EXPECT_EQ(std::get<bool>(database->add_account({"ola", "admin", "ef56", 1200})), false);
        EXPECT_EQ(std::get<bool>(database->remove_account("nobody")), false);
    }
    // Another opening of the file, as the running server reads what the command line wrote.
    const auto again = opened({folder.path});
    ASSERT_NE(again, nullptr);
    // The accounts come sorted by name, ala before ola although she was added later. Ola still has
    // the role and token of the first adding.
    EXPECT_EQ(describe(std::get<std::vector<AccountRecord>>(again->accounts())),
              "ala viewer cd34 1100;ola moderator ab12 1000;");
    EXPECT_EQ(std::get<bool>(again->remove_account("ola")), true);
    // Removing the name a second time is no error; false says that there was nothing to remove.
    EXPECT_EQ(std::get<bool>(again->remove_account("ola")), false);
    EXPECT_EQ(describe(std::get<std::vector<AccountRecord>>(again->accounts())),
              "ala viewer cd34 1100;");
}

TEST(SqliteStore, AServerHoldsItsDataFolderWhileAnAdminCommandOpensItBeside) {
    const DataFolder folder;
    {
        const auto server = opened({folder.path});
        ASSERT_NE(server, nullptr);
        // The holder is this very process, and the opening is refused all the same. That is why
        // the expected text has this process's own pid.
        const auto second = open_database({folder.path});
        ASSERT_TRUE(std::holds_alternative<StoreError>(second));
        EXPECT_EQ(
            std::get<StoreError>(second).text,
            fmt::format("{} is in use by another dartem-server (pid {})", folder.path, ::getpid()));
        // Share opens the folder although a server holds it; the default use, as in the opening
        // above, is refused.
        auto beside = open_database({folder.path}, DataFolderUse::Share);
        ASSERT_TRUE(std::holds_alternative<OpenedDatabase>(beside));
        // Written through the second connection and read back through the server's, which shows
        // that both work on the same file.
        EXPECT_EQ(std::get<bool>(std::get<OpenedDatabase>(beside)->add_account(
                      {"ola", "admin", "ab12", 1000})),
                  true);
        EXPECT_EQ(describe(std::get<std::vector<AccountRecord>>(server->accounts())),
                  "ola admin ab12 1000;");
    }
    // Closed, the folder is free for the next server.
    EXPECT_NE(opened({folder.path}), nullptr);
}

// A read with a deadline (the panel's) ends by it whatever holds it up: a search that runs long
// on the file's read connection is interrupted, and another thread's turn on the one connection of
// a database in memory is not waited out. Afterwards the deadline is gone: a read made later,
// past it, is not interrupted.
TEST(SharedDatabase, AReadWithinALimitEndsByItAndLeavesNoDeadlineBehind) {
    const DataFolder folder;
    const auto server = opened({folder.path});
    ASSERT_NE(server, nullptr);
    // A history long enough that searching all of it takes far longer than the limit.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(database_path(folder.path).c_str(), &raw), SQLITE_OK);
    const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> other(raw, &sqlite3_close);
    // Counts i from 1 to 1000000 and adds a session for each, named p1, p2 and so on. They go in
    // by one statement on a plain connection, without passing through apply a million times.
    ASSERT_EQ(sqlite3_exec(other.get(),
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n"
                           " WHERE i < 1000000) INSERT INTO sessions (id, name, ip, joined)"
                           " SELECT i, 'p' || i, '127.0.0.2', i FROM n",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // The server above already holds the folder, so the reading side has to open it as Share.
    auto beside = open_database({folder.path}, DataFolderUse::Share);
    ASSERT_TRUE(std::holds_alternative<OpenedDatabase>(beside));
    SharedDatabase file_reads(std::get<OpenedDatabase>(std::move(beside)));
    SharedDatabase in_memory(opened({}));

    // holding tells the test that the other thread has its turn, and read_done tells that thread
    // to let go. Both are atomic because two threads use them.
    std::atomic<bool> holding{false};
    std::atomic<bool> read_done{false};
    struct Case {
        std::string name;
        SharedDatabase& reads;
        std::function<void()> hold;  // until the read has ended
        bool turn_comes;             // false: the read never starts
    };
    // In the first case nobody holds the connection: the search starts and is cut off, so there is
    // a result and it is an error. In the second the turn is held until the read is over: the
    // search does not start and there is no result at all.
    const std::vector<Case> cases = {
        {"a long search on the file's read connection", file_reads, [&] { holding = true; }, true},
        {"another thread's turn on the connection in memory", in_memory,
         [&] {
             in_memory.with_lock([&](Database&) {
                 holding = true;
                 while (!read_done)
                     std::this_thread::sleep_for(1ms);
             });
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both flags are still set from the case before. Left so, the test would not wait for the
        // holder, and the holder would let go at once.
        holding = false;
        read_done = false;
        std::thread holder(c.hold);
        // The read may begin only when the holder has its turn; otherwise it could get in first
        // and succeed.
        while (!holding)
            std::this_thread::sleep_for(1ms);
        const auto began = std::chrono::steady_clock::now();
        const auto found = c.reads.within(
            100ms, [](Database& database) { return database.find_players("p", 1000, 10); });
        const auto took = std::chrono::steady_clock::now() - began;
        // This has to come before the join, as the holder in the second case loops until it is
        // set.
        read_done = true;
        holder.join();
        // Five times the limit leaves room for a slow machine, while the full search should take
        // far longer.
        EXPECT_LT(took, 500ms);
        EXPECT_EQ(found.has_value(), c.turn_comes);
        // An interrupted search gives an error and not the players found so far.
        EXPECT_TRUE(!found || std::holds_alternative<StoreError>(*found));
        // Past the deadline of the read above, so a deadline left set would interrupt this one.
        std::this_thread::sleep_until(began + 200ms);
        // A search through the same million sessions, now with no limit. Whether it finds anybody
        // does not matter, as the database in memory has nobody; it only has to end without an
        // error.
        const auto later = c.reads.with_lock(
            [](Database& database) { return database.find_players("p999999", 1000, 10); });
        ASSERT_TRUE(std::holds_alternative<std::vector<PlayerRecord>>(later))
            << std::get<StoreError>(later).text;
    }
}

TEST(SqliteStore, RefusesToOpenWithThePlaceAndTheReason) {
    const DataFolder read_only;
    // Mode 0500 lets the owner list and enter the folder but create nothing in it, so the database
    // file cannot be made.
    ASSERT_EQ(::chmod(read_only.path.c_str(), 0500), 0);
    const DataFolder newer;
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(database_path(newer.path).c_str(), &raw), SQLITE_OK);
        // A number higher than the server knows. The file has to be refused, since a migration
        // only goes forward.
        EXPECT_EQ(sqlite3_exec(raw, "PRAGMA user_version = 999", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(raw);
    }
    const DataFolder lock_is_a_folder;
    // A folder under the lock's name cannot be opened for writing, which Linux reports as error
    // 21, EISDIR.
    std::filesystem::create_directory(lock_is_a_folder.path + "/dartem.lock");
    // Held by a holder that wrote no pid (one whose disk was full).
    const DataFolder held_unnamed;
    const std::string unnamed_lock = held_unnamed.path + "/dartem.lock";
    const sys::UniqueFd holder(::open(unnamed_lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_EQ(::flock(holder.get(), LOCK_EX | LOCK_NB), 0);
    struct Case {
        std::string folder;
        std::string error;
    };
    // The folder with the bad lock is refused with "cannot lock", the others with "cannot open the
    // database" and the file's path, so the text shows at which step the opening failed.
    std::vector<Case> cases = {
        {lock_is_a_folder.path,
         "cannot lock " + lock_is_a_folder.path + "/dartem.lock: Is a directory (os error 21)"},
        {newer.path, "cannot open the database " + database_path(newer.path) +
                         ": schema version 999 is newer than this server's 7"},
        {"/nonexistent/folder",
         "cannot open the database /nonexistent/folder/dartem.sqlite3: unable to open database "
         "file"},
    };
    // Root writes anywhere; a read-only folder stops only other users.
    if (::geteuid() != 0) {
        cases.push_back({read_only.path, "cannot open the database " +
                                             database_path(read_only.path) +
                                             ": unable to open database file"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        auto result = open_database({c.folder});
        ASSERT_TRUE(std::holds_alternative<StoreError>(result));
        EXPECT_EQ(std::get<StoreError>(result).text, c.error);
    }
}

// Refuses the first `failures` writes, then takes every write.
class FlakyDatabase final : public Database {
  public:
    // Takes the number of refusals to begin with; 0 gives a database that works from the start.
    explicit FlakyDatabase(int failures_first) : failures(failures_first) {}
    std::optional<StoreError> apply(const Write& write) override {
        if (failures > 0) {
            --failures;
            return StoreError{"disk I/O error"};
        }
        // Only DropBan may get as far as this; std::get throws on any other write. The address
        // serves as the label by which tests check the order.
        written.push_back(std::get<DropBan>(write).ip);
        return std::nullopt;
    }
    std::variant<std::vector<BanRecord>, StoreError> bans_in_force(UnixSeconds) override {
        return std::vector<BanRecord>{};
    }
    std::variant<std::vector<EventRecord>, StoreError> recent_events(std::size_t) override {
        return std::vector<EventRecord>{};
    }
    std::variant<std::vector<AuditRecord>, StoreError> recent_audit(std::size_t) override {
        return std::vector<AuditRecord>{};
    }
    std::variant<std::vector<PlayerRecord>, StoreError> find_players(std::string_view, UnixSeconds,
                                                                     std::size_t) override {
        return std::vector<PlayerRecord>{};
    }
    std::optional<StoreError> close_lost_sessions() override { return std::nullopt; }
    std::optional<StoreError> checkpoint() override { return std::nullopt; }
    std::variant<std::uint64_t, StoreError> forget_older(AgedList, UnixSeconds,
                                                         std::size_t) override {
        return std::uint64_t{0};
    }
    std::variant<std::uint64_t, StoreError> size_bytes() override {
        // The measuring fails for as long as no size is set.
        if (!size) return StoreError{"disk I/O error"};
        return *size;
    }
    void finish_by(std::optional<std::chrono::steady_clock::time_point>) override {}
    std::variant<std::vector<AccountRecord>, StoreError> accounts() override {
        return std::vector<AccountRecord>{};
    }
    std::variant<bool, StoreError> add_account(const AccountRecord&) override { return false; }
    std::variant<bool, StoreError> remove_account(std::string_view) override { return false; }
    int failures;
    // Filled by whichever thread applies the writes. Where a StoreWriter is running, tests read it
    // under the shared database's lock.
    std::vector<std::string> written;
    std::optional<std::uint64_t> size;  // nothing: measuring fails
};

// Each run publishes what it measured; a run that cannot measure leaves the last figure.
TEST(SizeGaugeTask, PublishesEachMeasureAndKeepsTheLastWhenOneFails) {
    auto flaky = std::make_unique<FlakyDatabase>(0);
    // The reference is taken before the pointer is moved into SharedDatabase, which owns the
    // object from then on; it is good for as long as shared lives.
    FlakyDatabase& database = *flaky;
    SharedDatabase shared(std::move(flaky));
    std::atomic<std::uint64_t> bytes{0};
    const auto task = size_gauge_task(bytes);
    struct Run {
        std::optional<std::uint64_t> measured;
        std::uint64_t published;
    };
    // The failing run comes second so that there is a figure to keep: 4096 stays, neither cleared
    // nor set to 0, and the third run then replaces it with 12288.
    for (const Run& run : std::vector<Run>{{4096, 4096}, {std::nullopt, 4096}, {12288, 12288}}) {
        SCOPED_TRACE(run.measured ? std::to_string(*run.measured) : "fails");
        database.size = run.measured;
        task(shared);
        EXPECT_EQ(bytes.load(), run.published);
    }
}

TEST(StoreBacklog, AFailedWriteStaysFirstIsCountedAndSaidAtMostEveryTenSeconds) {
    // Three refusals, one for each of the first three calls below; the fourth call goes through.
    auto flaky = std::make_unique<FlakyDatabase>(3);
    FlakyDatabase& database = *flaky;
    SharedDatabase shared(std::move(flaky));
    game::testing::RecordingLog log;
    std::atomic<std::uint64_t> failures{0};
    // There is no counter for dropped writes here; a counter that is not wanted is left null.
    const WriterCounters counters{&failures, nullptr};
    Backlog backlog;
    backlog.writes = {DropBan{"a"}, DropBan{"b"}};
    const auto start = std::chrono::steady_clock::time_point{} + 1h;

    // False says that writes are left. The call stops at the first failure, so each of the three
    // calls adds one failure and "b" is not tried before "a". The time is handed in, so ten
    // seconds pass without waiting.
    EXPECT_FALSE(write_backlog(backlog, shared, log, counters, start));
    EXPECT_FALSE(write_backlog(backlog, shared, log, counters, start + 1s));
    EXPECT_FALSE(write_backlog(backlog, shared, log, counters, start + 10s));
    // The failure at 1s comes too soon after the first line and is only counted. The line at 10s
    // then speaks of 2, those since the line before, while the counter stands at 3.
    EXPECT_EQ(log.take_err(),
              (std::vector<std::string>{
                  "[dartem-server] store: 1 failed writes, 2 waiting, retrying: disk I/O error",
                  "[dartem-server] store: 2 failed writes, 2 waiting, retrying: disk I/O error",
              }));
    EXPECT_EQ(failures.load(), 3u);
    EXPECT_TRUE(database.written.empty());
    // Back: everything written, in order, and said once.
    EXPECT_TRUE(write_backlog(backlog, shared, log, counters, start + 11s));
    EXPECT_EQ(database.written, (std::vector<std::string>{"a", "b"}));
    // Said after the first write that goes through: "a" is done, and "b" is the 1 still waiting.
    EXPECT_EQ(log.take_err(),
              (std::vector<std::string>{"[dartem-server] store: writes resumed, 1 waiting"}));
    // A failure within ten seconds of the last line is counted but not said, so its end is not
    // said either.
    database.failures = 1;
    backlog.writes = {DropBan{"c"}};
    // Two seconds after the last line about a failure, so this one is silent and only raises the
    // counter from 3 to 4.
    EXPECT_FALSE(write_backlog(backlog, shared, log, counters, start + 12s));
    EXPECT_TRUE(write_backlog(backlog, shared, log, counters, start + 13s));
    EXPECT_TRUE(log.take_err().empty());
    EXPECT_EQ(failures.load(), 4u);
}

TEST(StoreWriter, WritesWhatIsSubmittedOnItsThreadAndCountsWhatTheFullQueueRefuses) {
    auto flaky = std::make_unique<FlakyDatabase>(0);
    FlakyDatabase& database = *flaky;
    auto shared = std::make_shared<SharedDatabase>(std::move(flaky));
    game::testing::RecordingLog log;
    std::atomic<std::uint64_t> dropped{0};
    // The last argument is the length of the queue. Nothing empties it before start(), so the
    // third submit meets a full queue each time the test runs.
    StoreWriter writer(shared, log, WriterCounters{nullptr, &dropped}, 2);
    // Not started yet: the queue holds two, the third (an event, which may go) is refused at once.
    EXPECT_TRUE(writer.submit(DropBan{"a"}));
    EXPECT_TRUE(writer.submit(DropBan{"b"}));
    EXPECT_FALSE(writer.submit(AddEvent{EventRecord{0, 0, "join", 1, "c", "127.0.0.2", ""}}));
    // The refused write is counted at once, by submit itself, before the store thread exists.
    EXPECT_EQ(dropped.load(), 1u);
    ASSERT_EQ(writer.start(), std::nullopt);
    ASSERT_TRUE(writer.wait_idle(5s));
    EXPECT_TRUE(writer.submit(DropBan{"d"}));
    ASSERT_TRUE(writer.wait_idle(5s));
    // The store thread fills this list, so it is copied under the lock that the writes are made
    // under.
    const std::vector<std::string> written =
        shared->with_lock([&](Database&) { return database.written; });
    EXPECT_EQ(written, (std::vector<std::string>{"a", "b", "d"}));
}

// A shared database read again on the store thread: a task sees how many ban writes are done,
// and the database holds exactly those.
TEST(StoreWriter, ATaskKnowsWhichBanWritesTheDatabaseHolds) {
    auto flaky = std::make_unique<FlakyDatabase>(1);
    FlakyDatabase& database = *flaky;
    auto shared = std::make_shared<SharedDatabase>(std::move(flaky));
    game::testing::RecordingLog log;
    // (ban writes done, writes in the database) at each run; runs are under the lock.
    std::vector<std::pair<std::uint64_t, std::size_t>> reads;
    // Declared after the log and the list of reads, so it is destroyed before them; its task uses
    // the list.
    StoreWriter writer(shared, log, WriterCounters{});
    // Tasks are added before start(), and the first run comes as the thread begins.
    writer.run_every(10ms, [&](SharedDatabase& opened) {
        // Both numbers are read in one hold of the lock, so no write can fall between them.
        opened.with_lock([&](Database&) {
            reads.emplace_back(writer.ban_writes_done(), database.written.size());
        });
    });
    ASSERT_EQ(writer.start(), std::nullopt);
    EXPECT_TRUE(writer.submit(DropBan{"a"}));
    EXPECT_TRUE(writer.submit(DropBan{"b"}));
    ASSERT_TRUE(writer.wait_idle(5s));
    const auto read_since = [&] { return shared->with_lock([&](Database&) { return reads; }); };
    // Counted once both writes are done. A run beyond this number is sure to have seen them, and
    // the loop below waits for one, for five seconds at most.
    const std::size_t after_writes = read_since().size();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (read_since().size() == after_writes && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    const auto seen = read_since();
    ASSERT_GT(seen.size(), after_writes) << "no run after the writes";
    // The first write failed once: runs were made while it waited for its retry.
    EXPECT_EQ(seen.front(), (std::pair<std::uint64_t, std::size_t>{0, 0}));
    // The two have to agree at every run. A count raised before its write, or visibly later than
    // it, would give a pair such as 1 and 0.
    for (const auto& [done, written] : seen)
        EXPECT_EQ(done, written);
    EXPECT_EQ(seen.back(), (std::pair<std::uint64_t, std::size_t>{2, 2}));
}

TEST(StoreWriter, RunsItsTaskAtTheStartAndAgainEachIntervalWithNothingToWrite) {
    auto shared = std::make_shared<SharedDatabase>(std::make_unique<FlakyDatabase>(0));
    game::testing::RecordingLog log;
    StoreWriter writer(shared, log, WriterCounters{});
    std::atomic<int> runs{0};
    writer.run_every(20ms, [&](SharedDatabase&) { runs.fetch_add(1); });
    ASSERT_EQ(writer.start(), std::nullopt);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Nothing is submitted, so the runs can only come from the interval. The deadline turns a
    // thread that does not wake into a failure and not a test that hangs.
    while (runs.load() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_GE(runs.load(), 3);
}

TEST(StoreWriter, EachTaskKeepsItsOwnInterval) {
    auto shared = std::make_shared<SharedDatabase>(std::make_unique<FlakyDatabase>(0));
    game::testing::RecordingLog log;
    StoreWriter writer(shared, log, WriterCounters{});
    std::atomic<int> often{0};
    std::atomic<int> seldom{0};
    writer.run_every(10ms, [&](SharedDatabase&) { often.fetch_add(1); });
    writer.run_every(1h, [&](SharedDatabase&) { seldom.fetch_add(1); });
    ASSERT_EQ(writer.start(), std::nullopt);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (often.load() < 5 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_GE(often.load(), 5);
    // The one run is that at the start; the frequent wakings for the other task must not bring
    // this one forward.
    EXPECT_EQ(seldom.load(), 1);
}

// A stop's drain: what waits is written, failures tried again within the limit; what the limit
// leaves is counted as lost, and the drain ends by it.
TEST(StoreWriter, FinishWritesWhatWaitsWithinItsLimitAndCountsWhatItCouldNot) {
    // failures_first is how many writes the database refuses, counting the one before the drain. A
    // million is more than the drain can use up in 300ms, so that case ends with everything lost.
    struct Case {
        int failures_first;
        std::chrono::milliseconds limit;
        Drained drained;
        std::string line;
    };
    // Each first write fails, so all three still wait when the drain begins (the retry is a
    // second away).
    const std::vector<Case> cases = {
        {1, 5s, {3, 0}, "[dartem-server] store: 3 writes went through at the stop"},
        {2, 5s, {3, 0}, "[dartem-server] store: 3 writes went through at the stop"},
        {1'000'000,
         300ms,
         {0, 3},
         "[dartem-server] store: 0 writes went through at the stop, 3 lost"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failures_first);
        auto flaky = std::make_unique<FlakyDatabase>(c.failures_first);
        FlakyDatabase& database = *flaky;
        auto shared = std::make_shared<SharedDatabase>(std::move(flaky));
        game::testing::RecordingLog log;
        StoreWriter writer(shared, log, WriterCounters{});
        ASSERT_EQ(writer.start(), std::nullopt);
        // All three go in before finish() is called, so written and lost add up to 3 in each case.
        for (const char* ip : {"a", "b", "c"})
            EXPECT_TRUE(writer.submit(DropBan{ip}));
        const auto began = std::chrono::steady_clock::now();
        const Drained drained = writer.finish(c.limit);
        // The second on top allows for a slow machine; with a limit of 300ms the drain must still
        // be over within 1.3 seconds.
        EXPECT_LT(std::chrono::steady_clock::now() - began, c.limit + 1s);
        EXPECT_EQ(drained.written, c.drained.written);
        EXPECT_EQ(drained.lost, c.drained.lost);
        EXPECT_EQ(drained_line(drained), c.line);
        const std::size_t kept =
            shared->with_lock([&](Database&) { return database.written.size(); });
        // The drain's own count is held against what the database received, so a write cannot be
        // reported as through without having arrived.
        EXPECT_EQ(kept, c.drained.written);
    }
}

}  // namespace
}  // namespace dartem::store
