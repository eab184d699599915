// The PostgreSQL module against SQLite, on a real PostgreSQL: the same writes give the same
// records back (bans, events, audit, the history with its totals and notes, accounts), so a fleet
// sees what a single server sees; and what is only a fleet's: one server's lost sessions closed
// without touching another's. The retention deletes by age in both alike.
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "store/database.hpp"
#include "store/postgresql_module.hpp"
#include "store/retention.hpp"
#include "support/postgres_cluster.hpp"
#include "sys/shared_library.hpp"

namespace dartem::e2e {
namespace {

using namespace store;

// A fixed present that is passed to the queries and from which the records' times are counted, so
// expected play times and expiries are exact and do not depend on the machine's clock.
constexpr UnixSeconds NOW = 1'800'000'000;

// Unwraps a result, turning an error into a recorded failure and a default Value so that the
// caller can go on. Where the value is a database the default is null, which is why the tests
// assert on it before use. The value is moved out, so types that cannot be copied work too.
template <class Value>
Value value_of(std::variant<Value, StoreError> result) {
    if (auto* error = std::get_if<StoreError>(&result)) ADD_FAILURE() << error->text;
    return std::holds_alternative<Value>(result) ? std::get<Value>(std::move(result)) : Value{};
}

// The PostgreSQL database of the module built beside the server, with the module kept loaded.
struct PostgresqlRecords {
    std::unique_ptr<sys::SharedLibrary> module;  // declared first: unloaded last
    // Destroyed before the module, because the code that its destructor runs lies in the loaded
    // library.
    std::unique_ptr<Database> database;
};

// Loads the module, finds its entry function and opens the database at the url under the given
// server name, which is what tells one server's sessions from another's. Each failure is recorded
// and leaves the database null, so callers must check it before use.
PostgresqlRecords open_postgresql(const std::string& url, const std::string& server) {
    PostgresqlRecords records;
    auto loaded = sys::SharedLibrary::open(DARTEM_POSTGRESQL_MODULE);
    if (auto* reason = std::get_if<std::string>(&loaded)) {
        ADD_FAILURE() << *reason;
        return records;
    }
    // Moved to the heap so that the struct can stay empty when loading fails. It is stored before
    // the database is opened, so the library stays loaded for as long as the database exists.
    records.module =
        std::make_unique<sys::SharedLibrary>(std::get<sys::SharedLibrary>(std::move(loaded)));
    // The symbol comes back without a type; the cast holds as long as the module's entry has the
    // signature of PostgresqlModuleEntryFunction.
    const auto entry = reinterpret_cast<PostgresqlModuleEntryFunction>(
        records.module->symbol(POSTGRESQL_MODULE_ENTRY));
    if (entry == nullptr) {
        ADD_FAILURE() << "no entry in the module";
        return records;
    }
    records.database = value_of(entry()->open(url, server));
    return records;
}

std::vector<Write> writes() {
    return {
        PutBan{{"127.0.0.2", "ana", "cheat", "panel", NOW - 100, NOW + 600}},
        PutBan{{"127.0.0.3", "", "", "ola", NOW - 90, std::nullopt}},
        PutBan{{"127.0.0.4", "old", "gone", "panel", NOW - 5000, NOW - 10}},
        PutBan{{"127.0.0.5", "cy", "", "panel", NOW - 80, std::nullopt}},
        DropBan{"127.0.0.5"},
        // Renewed: replaces the earlier ban of the address.
        PutBan{{"127.0.0.2", "ana", "again", "ola", NOW - 50, std::nullopt}},
        AddWarning{{"ana", "127.0.0.2", "spam", "panel", NOW - 70}},
        AddWarning{{"ana", "127.0.0.2", "spam again", "panel", NOW - 60}},
        AddEvent{{1, NOW - 200, "start", 0, "", "", ""}},
        AddEvent{{2, NOW - 150, "join", 1, "ana", "127.0.0.2", ""}},
        AddEvent{{3, NOW - 140, "chat", 1, "ana", "127.0.0.2", "zażółć \"gęślą\" jaźń"}},
        AddEvent{{3, NOW - 140, "chat", 1, "ana", "127.0.0.2", "written twice, kept once"}},
        AddAudit{{1, NOW - 100, "panel", "127.0.0.1", "POST /api/ban", "{\"ip\":\"x\"}", "ok"}},
        AddAudit{{2, NOW - 90, "ola", "10.0.0.1", "POST /api/kick", "{}", "invalid_target"}},
        OpenSession{2, "ana", "127.0.0.2", NOW - 150},
        CloseSession{2, NOW - 100, "ban"},
        OpenSession{4, "ana", "127.0.0.2", NOW - 40},
        OpenSession{5, "bo", "127.0.0.6", NOW - 30},
        CloseSession{5, NOW - 10, "timeout"},
        OpenSession{6, "anatol", "10.1.2.3", NOW - 20},
        AddNote{"ana", "127.0.0.2", "podejrzana", "panel", NOW - 65},
        AddNote{"ana", "127.0.0.2", "druga", "ola", NOW - 64},
    };
}

// The shown overloads turn records into lines of text, so two databases can be compared as plain
// vectors and a mismatch is readable in the test's output. Row order is kept and therefore
// compared too. A ban without an end prints -1, which none of the times used here equals.
std::vector<std::string> shown(const std::vector<BanRecord>& bans) {
    std::vector<std::string> lines;
    for (const BanRecord& ban : bans) {
        lines.push_back(fmt::format("{} {} {} {} {} {}", ban.ip, ban.name, ban.reason, ban.by,
                                    ban.created, ban.expires ? *ban.expires : -1));
    }
    return lines;
}
std::vector<std::string> shown(const std::vector<EventRecord>& events) {
    std::vector<std::string> lines;
    for (const EventRecord& event : events) {
        lines.push_back(fmt::format("{} {} {} {} {} {} {}", event.seq, event.time, event.kind,
                                    event.player_id, event.name, event.ip, event.text));
    }
    return lines;
}
std::vector<std::string> shown(const std::vector<AuditRecord>& entries) {
    std::vector<std::string> lines;
    for (const AuditRecord& entry : entries) {
        lines.push_back(fmt::format("{} {} {} {} {} {} {}", entry.seq, entry.time, entry.by,
                                    entry.from, entry.route, entry.params, entry.outcome));
    }
    return lines;
}
// Puts a player's totals on one line, followed by each note in brackets. A note brings its own
// leading space, so a player without notes ends right after the banned flag.
std::vector<std::string> shown(const std::vector<PlayerRecord>& players) {
    std::vector<std::string> lines;
    for (const PlayerRecord& player : players) {
        std::string notes;
        for (const NoteRecord& note : player.notes)
            notes += fmt::format(" [{} {} {}]", note.text, note.by, note.created);
        lines.push_back(fmt::format("{} {} {} {} {} {} {} {}{}", player.name, player.ip,
                                    player.first_seen, player.last_seen, player.sessions,
                                    player.play_secs, player.warnings, player.banned, notes));
    }
    return lines;
}
// Includes the token's hash, so an account that kept its name but got another token would show as
// a difference.
std::vector<std::string> shown(const std::vector<AccountRecord>& accounts) {
    std::vector<std::string> lines;
    for (const AccountRecord& account : accounts) {
        lines.push_back(fmt::format("{} {} {} {}", account.name, account.role, account.token_sha256,
                                    account.created));
    }
    return lines;
}

// SQLite's answers serve as the expected values: both databases get the same writes and account
// changes, then each query runs on both and the lines must be equal.
TEST(PostgresqlRecords, TheSameWritesGiveTheSameRecordsAsSqlite) {
    // Stands before the cluster is created, so a machine without PostgreSQL skips the test instead
    // of failing to start one.
    SKIP_WITHOUT_POSTGRESQL();
    PostgresCluster cluster;
    ASSERT_TRUE(cluster.started());
    PostgresqlRecords postgresql = open_postgresql(cluster.url(), "alfa");
    ASSERT_NE(postgresql.database, nullptr);
    OpenedDatabase sqlite = value_of(open_database(StoreSettings{}));
    ASSERT_NE(sqlite, nullptr);

    for (Database* database : {sqlite.get(), postgresql.database.get()}) {
        for (const Write& write : writes()) {
            const auto failed = database->apply(write);
            // Comparing the text rather than testing for an error makes a failure print the
            // database's own message.
            EXPECT_EQ(failed ? failed->text : "", "");
        }
        // The bool says whether anything changed: adding a taken name or removing an unknown one
        // gives false and is not an error. A StoreError here would make std::get throw, which
        // fails the test. After these calls ola and ala remain.
        EXPECT_EQ(std::get<bool>(database->add_account({"ola", "moderator", "ab12", NOW - 5})),
                  true);
        EXPECT_EQ(std::get<bool>(database->add_account({"ala", "admin", "cd34", NOW - 4})), true);
        EXPECT_EQ(std::get<bool>(database->add_account({"ola", "admin", "ef56", NOW})), false);
        EXPECT_EQ(std::get<bool>(database->add_account({"tmp", "viewer", "0000", NOW})), true);
        EXPECT_EQ(std::get<bool>(database->remove_account("tmp")), true);
        EXPECT_EQ(std::get<bool>(database->remove_account("nobody")), false);
    }

    // A query takes the database as its argument, so the very same call runs on both.
    struct Query {
        std::string name;
        std::function<std::vector<std::string>(Database&)> read;
    };
    // The limits of 2 and 1 are below the number of matching rows, so both databases must also
    // agree on which rows come first. The part "ana" fits ana and anatol, and "0.0.6" fits the
    // address of bo alone.
    const std::vector<Query> queries = {
        {"bans in force", [](Database& d) { return shown(value_of(d.bans_in_force(NOW))); }},
        {"the latest 2 events", [](Database& d) { return shown(value_of(d.recent_events(2))); }},
        {"the whole audit", [](Database& d) { return shown(value_of(d.recent_audit(10))); }},
        {"every player", [](Database& d) { return shown(value_of(d.find_players("", NOW, 100))); }},
        {"by a part of a name",
         [](Database& d) { return shown(value_of(d.find_players("ana", NOW, 100))); }},
        {"by a part of an address",
         [](Database& d) { return shown(value_of(d.find_players("0.0.6", NOW, 100))); }},
        {"at most one", [](Database& d) { return shown(value_of(d.find_players("", NOW, 1))); }},
        {"nobody", [](Database& d) { return shown(value_of(d.find_players("zz", NOW, 100))); }},
        {"accounts", [](Database& d) { return shown(value_of(d.accounts())); }},
    };
    for (const Query& query : queries) {
        SCOPED_TRACE(query.name);
        const std::vector<std::string> expected = query.read(*sqlite);
        EXPECT_EQ(query.read(*postgresql.database), expected);
        // Keeps two empty answers from passing as agreement: each query has to find something,
        // apart from the one that searches for nobody.
        EXPECT_EQ(expected.empty(), query.name == "nobody");
    }
}

// Two handles on one PostgreSQL database stand for two servers of a fleet. After alfa closes its
// lost sessions, bravo's session must still count as open.
TEST(PostgresqlRecords, AServerClosesOnlyItsOwnLostSessions) {
    SKIP_WITHOUT_POSTGRESQL();
    PostgresCluster cluster;
    ASSERT_TRUE(cluster.started());
    PostgresqlRecords alfa = open_postgresql(cluster.url(), "alfa");
    PostgresqlRecords bravo = open_postgresql(cluster.url(), "bravo");
    ASSERT_NE(alfa.database, nullptr);
    ASSERT_NE(bravo.database, nullptr);
    // Both number their sessions alike; each is its own.
    EXPECT_EQ(alfa.database->apply(OpenSession{1, "ana", "127.0.0.2", NOW - 100}), std::nullopt);
    EXPECT_EQ(bravo.database->apply(OpenSession{1, "bo", "127.0.0.3", NOW - 100}), std::nullopt);
    // Called on alfa alone, although bravo has an open session with the same number, 1.
    EXPECT_EQ(alfa.database->close_lost_sessions(), std::nullopt);
    // Players are read across the servers, the latest seen first. The session of bo is still open
    // and counts up to NOW, which gives 100 seconds. The session of ana was closed with no
    // last-seen time written, so it ends where it began, with 0 seconds.
    EXPECT_EQ(shown(value_of(bravo.database->find_players("", NOW, 100))),
              (std::vector<std::string>{
                  fmt::format("bo 127.0.0.3 {} {} 1 100 0 false", NOW - 100, NOW),
                  fmt::format("ana 127.0.0.2 {} {} 1 0 0 false", NOW - 100, NOW - 100),
              }));
}

// Each server writes its own sessions' last-seen times, and a crash closes its own sessions
// there, never another server's sessions of the same numbers.
TEST(PostgresqlRecords, AServerWritesAndClosesAtTheLastSeenTimesOnlyItsOwnSessions) {
    SKIP_WITHOUT_POSTGRESQL();
    PostgresCluster cluster;
    ASSERT_TRUE(cluster.started());
    PostgresqlRecords alfa = open_postgresql(cluster.url(), "alfa");
    PostgresqlRecords bravo = open_postgresql(cluster.url(), "bravo");
    ASSERT_NE(alfa.database, nullptr);
    ASSERT_NE(bravo.database, nullptr);
    EXPECT_EQ(alfa.database->apply(OpenSession{1, "ana", "127.0.0.2", NOW - 100}), std::nullopt);
    EXPECT_EQ(alfa.database->apply(OpenSession{2, "cy", "127.0.0.4", NOW - 90}), std::nullopt);
    EXPECT_EQ(bravo.database->apply(OpenSession{1, "bo", "127.0.0.3", NOW - 100}), std::nullopt);
    // Each pair is a session number and the time it was last seen. Bravo uses number 1 as well, so
    // a write that ignored the server would move the wrong session.
    EXPECT_EQ(alfa.database->apply(SessionsSeen{{{1, NOW - 40}, {2, NOW - 30}}}), std::nullopt);
    EXPECT_EQ(bravo.database->apply(SessionsSeen{{{1, NOW - 10}}}), std::nullopt);
    EXPECT_EQ(alfa.database->close_lost_sessions(), std::nullopt);
    // The closed sessions end at their last-seen times: ana from NOW - 100 to NOW - 40 and cy from
    // NOW - 90 to NOW - 30, 60 seconds each. The session of bo is open, so it counts to NOW and
    // not to its last-seen time.
    EXPECT_EQ(shown(value_of(bravo.database->find_players("", NOW, 100))),
              (std::vector<std::string>{
                  fmt::format("bo 127.0.0.3 {} {} 1 100 0 false", NOW - 100, NOW),
                  fmt::format("cy 127.0.0.4 {} {} 1 60 0 false", NOW - 90, NOW - 30),
                  fmt::format("ana 127.0.0.2 {} {} 1 60 0 false", NOW - 100, NOW - 40),
              }));
    EXPECT_EQ(bravo.database->close_lost_sessions(), std::nullopt);
    // Once bravo closes its own, bo drops from 100 to 90 seconds, ending at NOW - 10. It is read
    // through alfa to show that both see the same history.
    EXPECT_EQ(shown(value_of(alfa.database->find_players("bo", NOW, 100))),
              std::vector<std::string>{
                  fmt::format("bo 127.0.0.3 {} {} 1 90 0 false", NOW - 100, NOW - 10)});
    // The DO block turns a wrong count into an SQL error, so the result of the call is enough to
    // check it. The three sessions are those of ana, cy and bo.
    EXPECT_TRUE(
        cluster.sql("DO $$ BEGIN IF (SELECT COUNT(*) FROM sessions WHERE reason = 'crash') <> 3"
                    " THEN RAISE EXCEPTION 'not closed as a crash'; END IF; END $$"));
}

// The lists kept to their days in both databases: the oldest rows of each list go in batches of
// at most the limit, a pass stops after its batches, the rows within their days and the records
// that are kept (sessions, bans, warnings, notes) stay, and with PostgreSQL another server's rows
// are its own to delete.
TEST(PostgresqlRecords, OldRowsGoInBatchesAndTheKeptKindsStay) {
    SKIP_WITHOUT_POSTGRESQL();
    PostgresCluster cluster;
    ASSERT_TRUE(cluster.started());
    PostgresqlRecords alfa = open_postgresql(cluster.url(), "alfa");
    PostgresqlRecords bravo = open_postgresql(cluster.url(), "bravo");
    ASSERT_NE(alfa.database, nullptr);
    ASSERT_NE(bravo.database, nullptr);
    constexpr UnixSeconds DAY = SECONDS_PER_DAY;
    const Retention retention{};  // 90 days of events, 7 of chat, 180 of audit
    // More old chat lines than one pass deletes.
    const std::size_t old_chat = RETENTION_PASS_BATCHES * RETENTION_BATCH_ROWS + 7;
    std::vector<Write> written;
    // Runs through all the events of the list: the old chat lines take 1 to old_chat, the new chat
    // line old_chat + 1 and the two joins old_chat + 2 and old_chat + 3. The expected lines
    // further down use these numbers.
    std::uint64_t seq = 0;
    for (std::size_t i = 0; i < old_chat; ++i)
        written.push_back(AddEvent{{++seq, NOW - 8 * DAY, "chat", 1, "ana", "127.0.0.2", "hej"}});
    // Each limit has rows near it: chat of 8 and 6 days around 7, and audit of 181 and 179 days
    // around 180. The join of 91 days is past the 90 for events, while the one of 31 days stays,
    // though a chat line of that age would go.
    written.push_back(AddEvent{{++seq, NOW - 6 * DAY, "chat", 1, "ana", "127.0.0.2", "new"}});
    written.push_back(AddEvent{{++seq, NOW - 91 * DAY, "join", 1, "ana", "127.0.0.2", ""}});
    written.push_back(AddEvent{{++seq, NOW - 31 * DAY, "join", 2, "bo", "127.0.0.3", ""}});
    written.push_back(AddAudit{
        {1, NOW - 181 * DAY, "panel", "127.0.0.1", "POST /api/kick", "{}", "invalid_target", 4}});
    written.push_back(
        AddAudit{{2, NOW - 179 * DAY, "panel", "127.0.0.1", "POST /api/kick", "{}", "ok", 1}});
    // Lasts exactly one day, which is the 86400 seconds of play expected after the passes. It is
    // far older than any of the three limits, like the ban, the warning and the note after it.
    written.push_back(OpenSession{2, "ana", "127.0.0.2", NOW - 400 * DAY});
    written.push_back(CloseSession{2, NOW - 399 * DAY, "timeout"});
    written.push_back(PutBan{{"127.0.0.9", "zed", "old", "panel", NOW - 400 * DAY, std::nullopt}});
    written.push_back(AddWarning{{"ana", "127.0.0.2", "spam", "panel", NOW - 400 * DAY}});
    written.push_back(AddNote{"ana", "127.0.0.2", "stara", "panel", NOW - 400 * DAY});

    OpenedDatabase sqlite = value_of(open_database(StoreSettings{}));
    ASSERT_NE(sqlite, nullptr);
    SharedDatabase in_sqlite(std::move(sqlite));
    // Takes the database out of alfa, whose module has to stay loaded meanwhile. It does, because
    // locals are destroyed in reverse order and alfa was declared earlier.
    SharedDatabase in_postgresql(OpenedDatabase(std::move(alfa.database)));
    // Bravo's old rows: alfa's passes leave them.
    EXPECT_EQ(
        bravo.database->apply(AddEvent{{1, NOW - 91 * DAY, "chat", 1, "cy", "127.0.0.4", ""}}),
        std::nullopt);

    // Pairs a database with the name that a failure is traced under, so one loop body serves both.
    struct Kept {
        const char* name;
        SharedDatabase* database;
    };
    for (const Kept& kept : {Kept{"SQLite", &in_sqlite}, Kept{"PostgreSQL", &in_postgresql}}) {
        SCOPED_TRACE(kept.name);
        SharedDatabase& database = *kept.database;
        for (const Write& write : written) {
            const auto failed = database.with_lock([&](Database& d) { return d.apply(write); });
            // An ASSERT, since the counts below hold only if every row was written.
            ASSERT_EQ(failed ? failed->text : "", "");
        }
        // One statement deletes at most its limit, the oldest first.
        EXPECT_EQ(value_of(database.with_lock([](Database& d) {
                      // Of the old chat lines, 7 more than a full pass takes, this removes 5. The
                      // 2 left over are what the second pass finds.
                      return d.forget_older(AgedList::Chat, NOW - 7 * DAY, 5);
                  })),
                  5u);
        // A pass: its batches of chat, the one old event and the one old audit entry.
        EXPECT_EQ(forget_expired(database, retention, NOW),
                  RETENTION_PASS_BATCHES * RETENTION_BATCH_ROWS + 1 + 1);
        // The next pass takes the chat lines the first left.
        EXPECT_EQ(forget_expired(database, retention, NOW), 2u);
        // With the leftovers gone a further pass deletes nothing, so the rows still there are
        // within their days.
        EXPECT_EQ(forget_expired(database, retention, NOW), 0u);
        EXPECT_EQ(
            shown(value_of(database.with_lock([](Database& d) { return d.recent_events(10); }))),
            (std::vector<std::string>{
                fmt::format("{} {} chat 1 ana 127.0.0.2 new", old_chat + 1, NOW - 6 * DAY),
                fmt::format("{} {} join 2 bo 127.0.0.3 ", old_chat + 3, NOW - 31 * DAY),
            }));
        // The entry of 181 days is gone and the one of 179 days stays. The doubled braces in the
        // expected text are how fmt writes a literal pair.
        const auto audit =
            value_of(database.with_lock([](Database& d) { return d.recent_audit(10); }));
        EXPECT_EQ(shown(audit),
                  (std::vector<std::string>{fmt::format(
                      "2 {} panel 127.0.0.1 POST /api/kick {{}} ok", NOW - 179 * DAY)}));
        // Only ana is listed: bo appears just in an event and zed just in a ban, and neither has a
        // session. The warning and the note still count for ana after 400 days.
        EXPECT_EQ(shown(value_of(
                      database.with_lock([](Database& d) { return d.find_players("", NOW, 10); }))),
                  (std::vector<std::string>{
                      fmt::format("ana 127.0.0.2 {} {} 1 86400 1 false [stara panel {}]",
                                  NOW - 400 * DAY, NOW - 399 * DAY, NOW - 400 * DAY)}));
        // A ban without an end stays in force at any age, so it is still returned with -1 as its
        // expiry.
        EXPECT_EQ(
            shown(value_of(database.with_lock([](Database& d) { return d.bans_in_force(NOW); }))),
            (std::vector<std::string>{
                fmt::format("127.0.0.9 zed old panel {} -1", NOW - 400 * DAY)}));
        // Nothing kept for ever is ever deleted.
        const Retention for_ever{0, 0, 0};
        // The number lies beyond the highest one used, old_chat + 3, so the event is not taken for
        // one written before.
        EXPECT_EQ(database.with_lock([&](Database& d) {
            return d.apply(AddEvent{{old_chat + 20, NOW - 4000 * DAY, "chat", 1, "", "", ""}});
        }),
                  std::nullopt);
        EXPECT_EQ(forget_expired(database, for_ever, NOW), 0u);
    }
    // Events are read for the handle's own server, unlike players: alfa's remaining events are not
    // among bravo's. Bravo's one event is past its days as well, and it is still there because the
    // passes ran on alfa's handle.
    EXPECT_EQ(value_of(bravo.database->recent_events(10)).size(), 1u);
}

}  // namespace
}  // namespace dartem::e2e
