// SQLite behind the store's interface: a file in WAL mode in the data folder, or a database in
// memory. The schema's version is SQLite's user_version; each migration takes it one step up.
#include <sqlite3.h>

#include <array>
#include <memory>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "store/database.hpp"

namespace dartem::store {

namespace {

// Each entry takes the schema from its index to the next version; applied in order, each in its
// own transaction, never edited once released.
constexpr std::array<std::string_view, 5> MIGRATIONS = {
    // 1: bans by address.
    "CREATE TABLE bans ("
    " ip TEXT PRIMARY KEY,"
    " name TEXT NOT NULL,"
    " reason TEXT NOT NULL,"
    " given_by TEXT NOT NULL,"
    " created INTEGER NOT NULL,"
    " expires INTEGER);",
    // 2: warnings, by player name and address.
    "CREATE TABLE warnings ("
    " id INTEGER PRIMARY KEY,"
    " name TEXT NOT NULL,"
    " ip TEXT NOT NULL,"
    " reason TEXT NOT NULL,"
    " given_by TEXT NOT NULL,"
    " created INTEGER NOT NULL);"
    "CREATE INDEX warnings_by_player ON warnings (name, ip);",
    // 3: the event list and the audit trail, by their sequence numbers.
    "CREATE TABLE events ("
    " seq INTEGER PRIMARY KEY,"
    " time INTEGER NOT NULL,"
    " kind TEXT NOT NULL,"
    " player_id INTEGER NOT NULL,"
    " name TEXT NOT NULL,"
    " ip TEXT NOT NULL,"
    " text TEXT NOT NULL);"
    "CREATE TABLE audit ("
    " seq INTEGER PRIMARY KEY,"
    " time INTEGER NOT NULL,"
    " given_by TEXT NOT NULL,"
    " from_ip TEXT NOT NULL,"
    " route TEXT NOT NULL,"
    " params TEXT NOT NULL,"
    " outcome TEXT NOT NULL);",
    // 4: sessions by name and address, and notes on a player.
    "CREATE TABLE sessions ("
    " id INTEGER PRIMARY KEY,"
    " name TEXT NOT NULL,"
    " ip TEXT NOT NULL,"
    " joined INTEGER NOT NULL,"
    " left_at INTEGER,"
    " reason TEXT);"
    "CREATE INDEX sessions_by_player ON sessions (name, ip);"
    "CREATE TABLE notes ("
    " id INTEGER PRIMARY KEY,"
    " name TEXT NOT NULL,"
    " ip TEXT NOT NULL,"
    " text TEXT NOT NULL,"
    " given_by TEXT NOT NULL,"
    " created INTEGER NOT NULL);"
    "CREATE INDEX notes_by_player ON notes (name, ip);",
    // 5: the panel's named accounts, each with the hash of its token.
    "CREATE TABLE accounts ("
    " name TEXT PRIMARY KEY,"
    " role TEXT NOT NULL,"
    " token_sha256 TEXT NOT NULL UNIQUE,"
    " created INTEGER NOT NULL);",
};

// Appending a migration raises this by itself: with five entries the newest schema is version 5,
// and entry 4 is the step from 4 to 5. Removing or reordering entries would break the match with
// the number already stored in existing files.
constexpr int SCHEMA_VERSION = static_cast<int>(MIGRATIONS.size());
// How long a statement waits for another connection's lock on the same file.
constexpr int BUSY_TIMEOUT_MS = 2000;

// `sqlite3_close_v2` accepts a connection that still has unfinalized statements and releases it
// once the last of them goes, so the order in which a connection and its statements are destroyed
// does not matter.
struct CloseConnection {
    void operator()(sqlite3* connection) const { sqlite3_close_v2(connection); }
};
using Connection = std::unique_ptr<sqlite3, CloseConnection>;

// Finalizing also ends a read that stopped halfway, so an early return on error leaves no
// statement holding a lock. The raw `sqlite3_stmt*` taken out with `.get()` in the methods below
// lives only as long as the local `prepared` that owns it.
struct FinalizeStatement {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

// SQLite keeps one message per connection, that of its latest failed call, so this has to run
// straight after the failure, before another call on the same connection replaces the text.
StoreError error_of(sqlite3* connection) {
    return StoreError{sqlite3_errmsg(connection)};
}

// Takes several statements in one string, unlike `prepare`. They run in order and stop at the
// first failure; what ran before it stays done unless a transaction is rolled back. Rows are
// thrown away, so this suits only SQL whose results nobody reads.
std::optional<StoreError> execute(sqlite3* connection, std::string_view sql) {
    // `sqlite3_exec` reads up to a terminating zero, which a `string_view` does not promise, hence
    // the copy.
    const std::string text(sql);
    if (sqlite3_exec(connection, text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        return error_of(connection);
    }
    return std::nullopt;
}

// Compiles the first statement in `sql` only; text after it would be ignored without an error,
// because no tail pointer is passed. The explicit length lets the view be unterminated. On failure
// SQLite leaves `raw` null, so there is nothing to finalize.
std::variant<Statement, StoreError> prepare(sqlite3* connection, std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(connection, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) !=
        SQLITE_OK) {
        return error_of(connection);
    }
    return Statement(raw);
}

// `SQLITE_TRANSIENT` makes SQLite take its own copy of the bytes, so the string need not outlive
// the call. Parameter indexes start at 1, while the column indexes passed to `column_text` start
// at 0.
void bind_text(sqlite3_stmt* statement, int index, const std::string& text) {
    sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                      SQLITE_TRANSIENT);
}

// An absent value becomes SQL NULL rather than 0. For a ban's `expires`, that is what
// `bans_in_force` reads as permanent; 0 would be a ban that ran out in 1970.
void bind_optional(sqlite3_stmt* statement, int index, const std::optional<std::int64_t>& value) {
    if (value) {
        sqlite3_bind_int64(statement, index, *value);
    } else {
        sqlite3_bind_null(statement, index);
    }
}

// NULL comes back as an empty string. The text is fetched before its byte count, since fetching
// may convert the value and change its size; the count rather than a terminating zero sets the
// length, so text with a zero byte inside keeps its full length.
std::string column_text(sqlite3_stmt* statement, int index) {
    const auto* text = sqlite3_column_text(statement, index);
    return text == nullptr
               ? std::string()
               : std::string(reinterpret_cast<const char*>(text),
                             static_cast<std::size_t>(sqlite3_column_bytes(statement, index)));
}

// Runs a statement that returns no rows.
std::optional<StoreError> run(sqlite3* connection, sqlite3_stmt* statement) {
    // One step runs an INSERT, UPDATE or DELETE to its end. Success is `SQLITE_DONE` alone: a
    // statement that yields a row would be reported as a failure here. Changing no rows is still
    // success.
    if (sqlite3_step(statement) != SQLITE_DONE) return error_of(connection);
    return std::nullopt;
}

std::variant<int, StoreError> schema_version(sqlite3* connection) {
    auto prepared = prepare(connection, "PRAGMA user_version");
    if (auto* error = std::get_if<StoreError>(&prepared)) return *error;
    sqlite3_stmt* statement = std::get<Statement>(prepared).get();
    if (sqlite3_step(statement) != SQLITE_ROW) return error_of(connection);
    return sqlite3_column_int(statement, 0);
}

// Brings the schema up from whatever version the file holds. A new file starts at 0 and gets all
// five steps; one at version 3 runs entries 3 and 4, becoming 4 and then 5; one at 5 is left
// alone. A failure keeps the steps already committed, so the next start resumes from there.
std::optional<StoreError> migrate(sqlite3* connection) {
    const auto found = schema_version(connection);
    if (const auto* error = std::get_if<StoreError>(&found)) return *error;
    const int version = std::get<int>(found);
    // A file at version 6 would be refused by a server that knows 5: its tables may no longer fit
    // the queries below, and there are no steps downwards.
    if (version > SCHEMA_VERSION) {
        return StoreError{fmt::format("schema version {} is newer than this server's {}", version,
                                      SCHEMA_VERSION)};
    }
    for (int step = version; step < SCHEMA_VERSION; ++step) {
        const std::string script =
            fmt::format("BEGIN IMMEDIATE; {} PRAGMA user_version = {}; COMMIT;",
                        MIGRATIONS[static_cast<std::size_t>(step)], step + 1);
        if (auto error = execute(connection, script)) {
            // A script that fails halfway never reaches its COMMIT and can leave the transaction
            // open on this connection. The result is ignored on purpose: if BEGIN itself failed
            // there is nothing to roll back, and the error worth reporting is the first one.
            execute(connection, "ROLLBACK");
            return StoreError{
                fmt::format("migration to schema version {}: {}", step + 1, error->text)};
        }
    }
    return std::nullopt;
}

// Owns one connection whose schema `migrate` has already brought up to date. Statements are
// prepared anew in each call and finalized on return, so no query state is carried between calls.
// The connection is opened without SQLite's own mutex, so two threads must not use it at the same
// time.
class SqliteDatabase final : public Database {
  public:
    SqliteDatabase(Connection connection, bool in_memory)
        : connection_(std::move(connection)), in_memory_(in_memory) {}

    // Carries out one change, with the overload of `apply_one` chosen by its type; a new
    // alternative in `Write` does not compile until it has one. Applying the same change twice is
    // harmless for bans, events and audit entries, which are keyed, but a repeated note or warning
    // adds a second row.
    std::optional<StoreError> apply(const Write& write) override {
        // SQLite goes on writing to a file that was renamed or deleted after it was opened, and
        // the next start never sees those writes: refused instead, so they are counted, said and
        // kept until the file is back where it was opened.
        if (!in_memory_ && file_has_moved()) {
            return StoreError{"the database file was moved or deleted"};
        }
        return std::visit([&](const auto& change) { return apply_one(change); }, write);
    }

    // Expired bans stay in the table and are only filtered out here. The comparison is strict: a
    // ban with `expires` 1000 is in force at 999 and gone at 1000. Bans created in the same second
    // are ordered by address, so the list has a fixed order.
    std::variant<std::vector<BanRecord>, StoreError> bans_in_force(UnixSeconds now) override {
        auto prepared = prepare(connection_.get(),
                                "SELECT ip, name, reason, given_by, created, expires FROM bans"
                                " WHERE expires IS NULL OR expires > ?1 ORDER BY created, ip");
        if (auto* error = std::get_if<StoreError>(&prepared)) return *error;
        sqlite3_stmt* statement = std::get<Statement>(prepared).get();
        sqlite3_bind_int64(statement, 1, now);
        std::vector<BanRecord> bans;
        int step = SQLITE_ROW;
        while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
            BanRecord ban;
            ban.ip = column_text(statement, 0);
            ban.name = column_text(statement, 1);
            ban.reason = column_text(statement, 2);
            ban.by = column_text(statement, 3);
            ban.created = sqlite3_column_int64(statement, 4);
            // Reading NULL as an integer gives 0, which would turn a permanent ban into one long
            // expired, so the type is checked first and `expires` is left absent.
            if (sqlite3_column_type(statement, 5) != SQLITE_NULL) {
                ban.expires = sqlite3_column_int64(statement, 5);
            }
            bans.push_back(std::move(ban));
        }
        // The loop also ends on an error, such as a lock held past the timeout. Only `SQLITE_DONE`
        // means the list is complete; otherwise the rows gathered so far are dropped and the error
        // is returned.
        if (step != SQLITE_DONE) return error_of(connection_.get());
        return bans;
    }

    // The inner query picks the newest `limit` rows and the outer one turns them back to ascending
    // order. With events 1 to 10 and a limit of 3, the result is 8, 9, 10. Fewer rows than the
    // limit are all returned.
    std::variant<std::vector<EventRecord>, StoreError> recent_events(std::size_t limit) override {
        auto prepared =
            prepare(connection_.get(),
                    "SELECT seq, time, kind, player_id, name, ip, text FROM (SELECT * FROM"
                    " events ORDER BY seq DESC LIMIT ?1) ORDER BY seq");
        if (auto* error = std::get_if<StoreError>(&prepared)) return *error;
        sqlite3_stmt* statement = std::get<Statement>(prepared).get();
        sqlite3_bind_int64(statement, 1, static_cast<std::int64_t>(limit));
        std::vector<EventRecord> events;
        int step = SQLITE_ROW;
        while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
            // The fields are filled by position, so the SELECT list must keep the order in which
            // `EventRecord` declares them. `seq` is stored as a signed 64-bit integer and cast
            // back here.
            events.push_back(EventRecord{
                static_cast<std::uint64_t>(sqlite3_column_int64(statement, 0)),
                sqlite3_column_int64(statement, 1), column_text(statement, 2),
                static_cast<std::uint16_t>(sqlite3_column_int(statement, 3)),
                column_text(statement, 4), column_text(statement, 5), column_text(statement, 6)});
        }
        if (step != SQLITE_DONE) return error_of(connection_.get());
        return events;
    }

    // Newest `limit` entries, oldest of them first, as in `recent_events`. The record's `by` and
    // `from` are the columns `given_by` and `from_ip`; again the column order must match the
    // record's field order.
    std::variant<std::vector<AuditRecord>, StoreError> recent_audit(std::size_t limit) override {
        auto prepared = prepare(connection_.get(),
                                "SELECT seq, time, given_by, from_ip, route, params, outcome FROM"
                                " (SELECT * FROM audit ORDER BY seq DESC LIMIT ?1) ORDER BY seq");
        if (auto* error = std::get_if<StoreError>(&prepared)) return *error;
        sqlite3_stmt* statement = std::get<Statement>(prepared).get();
        sqlite3_bind_int64(statement, 1, static_cast<std::int64_t>(limit));
        std::vector<AuditRecord> entries;
        int step = SQLITE_ROW;
        while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
            entries.push_back(
                AuditRecord{static_cast<std::uint64_t>(sqlite3_column_int64(statement, 0)),
                            sqlite3_column_int64(statement, 1), column_text(statement, 2),
                            column_text(statement, 3), column_text(statement, 4),
                            column_text(statement, 5), column_text(statement, 6)});
        }
        if (step != SQLITE_DONE) return error_of(connection_.get());
        return entries;
    }

    // Groups sessions by name and address, so one name seen from two addresses gives two players,
    // and a player with no session is not found. A session still open counts up to `now`. With
    // sessions 100 to 160 and 200 to still open, at `now` 230: `first_seen` 100, `last_seen` 230,
    // two sessions, 60 + 30 = 90 seconds played.
    std::variant<std::vector<PlayerRecord>, StoreError> find_players(std::string_view text,
                                                                     UnixSeconds now,
                                                                     std::size_t limit) override {
        // `MAX` with two arguments picks the larger value per row, so a session that ends before
        // it began, as after a clock change, adds 0 instead of a negative time; with one argument
        // it is the aggregate. `instr` looks for the text literally and minds case, so % and _ are
        // ordinary characters. Warnings must match name and address, but a ban matches the address
        // alone and marks every name seen from it.
        auto prepared = prepare(
            connection_.get(),
            "SELECT s.name, s.ip, MIN(s.joined), MAX(COALESCE(s.left_at, ?2)), COUNT(*),"
            " SUM(MAX(COALESCE(s.left_at, ?2) - s.joined, 0)),"
            " (SELECT COUNT(*) FROM warnings w WHERE w.name = s.name AND w.ip = s.ip),"
            " EXISTS (SELECT 1 FROM bans b WHERE b.ip = s.ip AND (b.expires IS NULL OR"
            " b.expires > ?2))"
            " FROM sessions s WHERE instr(s.name, ?1) > 0 OR instr(s.ip, ?1) > 0"
            " GROUP BY s.name, s.ip ORDER BY MAX(COALESCE(s.left_at, ?2)) DESC, s.name, s.ip"
            " LIMIT ?3");
        if (auto* error = std::get_if<StoreError>(&prepared)) return *error;
        sqlite3_stmt* statement = std::get<Statement>(prepared).get();
        sqlite3_bind_text(statement, 1, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_int64(statement, 2, now);
        sqlite3_bind_int64(statement, 3, static_cast<std::int64_t>(limit));
        std::vector<PlayerRecord> players;
        int step = SQLITE_ROW;
        while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
            PlayerRecord player;
            player.name = column_text(statement, 0);
            player.ip = column_text(statement, 1);
            player.first_seen = sqlite3_column_int64(statement, 2);
            player.last_seen = sqlite3_column_int64(statement, 3);
            player.sessions = static_cast<std::uint64_t>(sqlite3_column_int64(statement, 4));
            player.play_secs = static_cast<std::uint64_t>(sqlite3_column_int64(statement, 5));
            player.warnings = static_cast<std::uint64_t>(sqlite3_column_int64(statement, 6));
            player.banned = sqlite3_column_int(statement, 7) != 0;
            players.push_back(std::move(player));
        }
        if (step != SQLITE_DONE) return error_of(connection_.get());
        // Notes need a query per player, at most `limit` of them, run once the search itself has
        // finished. One failure fails the whole search rather than returning a player whose notes
        // look empty.
        for (PlayerRecord& player : players) {
            if (auto error = read_notes(player)) return *error;
        }
        return players;
    }

    // Ends sessions that have no leave time, as after a server that stopped without closing them.
    // The true end is unknown, so they end when they began and add no play time. It cannot tell a
    // live session from a lost one, so it must run before the first `OpenSession` of this run is
    // applied.
    std::optional<StoreError> close_lost_sessions() override {
        return execute(
            connection_.get(),
            "UPDATE sessions SET left_at = joined, reason = 'lost' WHERE left_at IS NULL");
    }

    // Names are the table's primary key, so ordering by name alone gives a fixed order.
    std::variant<std::vector<AccountRecord>, StoreError> accounts() override {
        auto prepared =
            prepare(connection_.get(),
                    "SELECT name, role, token_sha256, created FROM accounts ORDER BY name");
        if (auto* error = std::get_if<StoreError>(&prepared)) return *error;
        sqlite3_stmt* statement = std::get<Statement>(prepared).get();
        std::vector<AccountRecord> accounts;
        int step = SQLITE_ROW;
        while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
            accounts.push_back(AccountRecord{column_text(statement, 0), column_text(statement, 1),
                                             column_text(statement, 2),
                                             sqlite3_column_int64(statement, 3)});
        }
        if (step != SQLITE_DONE) return error_of(connection_.get());
        return accounts;
    }

    // True when the account was added, false when the name was taken. Only a clash on the name is
    // passed over: a token hash that another account already has breaks the UNIQUE rule and comes
    // back as a `StoreError`.
    std::variant<bool, StoreError> add_account(const AccountRecord& account) override {
        // A taken name leaves the row as it was; the primary key makes the test and the insert one
        // step, so two operators adding the same name at once cannot both succeed.
        auto prepared = prepare(connection_.get(),
                                "INSERT INTO accounts (name, role, token_sha256, created)"
                                " VALUES (?1, ?2, ?3, ?4) ON CONFLICT (name) DO NOTHING");
        if (auto* error = std::get_if<StoreError>(&prepared)) return *error;
        sqlite3_stmt* statement = std::get<Statement>(prepared).get();
        bind_text(statement, 1, account.name);
        bind_text(statement, 2, account.role);
        bind_text(statement, 3, account.token_sha256);
        sqlite3_bind_int64(statement, 4, account.created);
        if (auto error = run(connection_.get(), statement)) return *error;
        // `sqlite3_changes` speaks of the latest completed write on the connection, so it must be
        // read before another one runs. A skipped insert counts 0.
        return sqlite3_changes(connection_.get()) == 1;
    }

    // False means no account had that name, which is not an error. The name is the primary key, so
    // at most one row goes.
    std::variant<bool, StoreError> remove_account(std::string_view name) override {
        auto prepared = prepare(connection_.get(), "DELETE FROM accounts WHERE name = ?1");
        if (auto* error = std::get_if<StoreError>(&prepared)) return *error;
        sqlite3_stmt* statement = std::get<Statement>(prepared).get();
        sqlite3_bind_text(statement, 1, name.data(), static_cast<int>(name.size()),
                          SQLITE_TRANSIENT);
        if (auto error = run(connection_.get(), statement)) return *error;
        return sqlite3_changes(connection_.get()) == 1;
    }

  private:
    // SQLite sets `moved` when the file is no longer at the path it was opened from. If the file
    // layer cannot answer the question, the call does not return `SQLITE_OK` and the file counts
    // as still in place, so writes go on.
    bool file_has_moved() {
        int moved = 0;
        return sqlite3_file_control(connection_.get(), "main", SQLITE_FCNTL_HAS_MOVED, &moved) ==
                   SQLITE_OK &&
               moved != 0;
    }

    // Appends to `player.notes`, and needs `name` and `ip` filled in beforehand. Ordering by `id`
    // keeps notes in the order they were added, even those written within the same second.
    std::optional<StoreError> read_notes(PlayerRecord& player) {
        auto prepared = prepare(connection_.get(),
                                "SELECT text, given_by, created FROM notes WHERE name = ?1 AND"
                                " ip = ?2 ORDER BY id");
        if (auto* error = std::get_if<StoreError>(&prepared)) return *error;
        sqlite3_stmt* statement = std::get<Statement>(prepared).get();
        bind_text(statement, 1, player.name);
        bind_text(statement, 2, player.ip);
        int step = SQLITE_ROW;
        while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
            player.notes.push_back(NoteRecord{column_text(statement, 0), column_text(statement, 1),
                                              sqlite3_column_int64(statement, 2)});
        }
        if (step != SQLITE_DONE) return error_of(connection_.get());
        return std::nullopt;
    }

    // `left_at` and `reason` are not listed, so they become NULL, which marks the session as open.
    // An `id` already present has its whole row replaced: opening a session again after its close
    // would lose the leave time.
    std::optional<StoreError> apply_one(const OpenSession& open) {
        auto prepared = prepare(connection_.get(),
                                "INSERT OR REPLACE INTO sessions (id, name, ip, joined)"
                                " VALUES (?1, ?2, ?3, ?4)");
        if (auto* error = std::get_if<StoreError>(&prepared)) return *error;
        sqlite3_stmt* statement = std::get<Statement>(prepared).get();
        sqlite3_bind_int64(statement, 1, static_cast<std::int64_t>(open.id));
        bind_text(statement, 2, open.name);
        bind_text(statement, 3, open.ip);
        sqlite3_bind_int64(statement, 4, open.joined);
        return run(connection_.get(), statement);
    }

    // Must be applied after the session's `OpenSession`. With no row for `id` the update changes
    // nothing and still reports success. Values are bound by parameter number, not by their place
    // in the SQL, so `?1` is the id although it comes last.
    std::optional<StoreError> apply_one(const CloseSession& close) {
        auto prepared = prepare(connection_.get(),
                                "UPDATE sessions SET left_at = ?2, reason = ?3 WHERE id = ?1");
        if (auto* error = std::get_if<StoreError>(&prepared)) return *error;
        sqlite3_stmt* statement = std::get<Statement>(prepared).get();
        sqlite3_bind_int64(statement, 1, static_cast<std::int64_t>(close.id));
        sqlite3_bind_int64(statement, 2, close.left);
        bind_text(statement, 3, close.reason);
        return run(connection_.get(), statement);
    }

    // SQLite assigns the row's `id`. Nothing ties the note to an existing session; it shows up in
    // `find_players` only when its name and address both match one exactly.
    std::optional<StoreError> apply_one(const AddNote& note) {
        auto prepared = prepare(connection_.get(),
                                "INSERT INTO notes (name, ip, text, given_by, created)"
                                " VALUES (?1, ?2, ?3, ?4, ?5)");
        if (auto* error = std::get_if<StoreError>(&prepared)) return *error;
        sqlite3_stmt* statement = std::get<Statement>(prepared).get();
        bind_text(statement, 1, note.name);
        bind_text(statement, 2, note.ip);
        bind_text(statement, 3, note.text);
        bind_text(statement, 4, note.by);
        sqlite3_bind_int64(statement, 5, note.created);
        return run(connection_.get(), statement);
    }

    // `seq` is the key, so an event written again replaces itself instead of failing. The insert
    // is already committed when the old rows are deleted: an error from that second step does not
    // mean the event is missing.
    std::optional<StoreError> apply_one(const AddEvent& add) {
        auto prepared =
            prepare(connection_.get(),
                    "INSERT OR REPLACE INTO events (seq, time, kind, player_id, name, ip,"
                    " text) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
        if (auto* error = std::get_if<StoreError>(&prepared)) return *error;
        sqlite3_stmt* statement = std::get<Statement>(prepared).get();
        const EventRecord& event = add.event;
        sqlite3_bind_int64(statement, 1, static_cast<std::int64_t>(event.seq));
        sqlite3_bind_int64(statement, 2, event.time);
        bind_text(statement, 3, event.kind);
        sqlite3_bind_int(statement, 4, event.player_id);
        bind_text(statement, 5, event.name);
        bind_text(statement, 6, event.ip);
        bind_text(statement, 7, event.text);
        if (auto error = run(connection_.get(), statement)) return error;
        return forget_before(event.seq, "events");
    }

    // A database in memory keeps the latest MEMORY_LIST_LIMIT events and audit entries, so a
    // chatty server that keeps no files does not grow without end.
    std::optional<StoreError> forget_before(std::uint64_t seq, std::string_view table) {
        // Besides sparing small lists a pointless DELETE, the second test keeps the unsigned
        // subtraction below from wrapping round to a huge number, which would empty the table.
        // Databases in files are not trimmed.
        if (!in_memory_ || seq <= MEMORY_LIST_LIMIT) return std::nullopt;
        // With a limit of 100, writing number 101 deletes up to 1 and leaves 2 to 101. A table
        // name cannot be a bound parameter, so it is formatted into the SQL; both callers pass a
        // fixed literal.
        return execute(connection_.get(), fmt::format("DELETE FROM {} WHERE seq <= {}", table,
                                                      seq - MEMORY_LIST_LIMIT));
    }

    // Follows the same course as an event: replace by `seq`, then trim a database in memory. The
    // two tables are trimmed apart, each by its own sequence number.
    std::optional<StoreError> apply_one(const AddAudit& add) {
        auto prepared = prepare(connection_.get(),
                                "INSERT OR REPLACE INTO audit (seq, time, given_by, from_ip, route,"
                                " params, outcome) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
        if (auto* error = std::get_if<StoreError>(&prepared)) return *error;
        sqlite3_stmt* statement = std::get<Statement>(prepared).get();
        const AuditRecord& entry = add.entry;
        sqlite3_bind_int64(statement, 1, static_cast<std::int64_t>(entry.seq));
        sqlite3_bind_int64(statement, 2, entry.time);
        bind_text(statement, 3, entry.by);
        bind_text(statement, 4, entry.from);
        bind_text(statement, 5, entry.route);
        bind_text(statement, 6, entry.params);
        bind_text(statement, 7, entry.outcome);
        if (auto error = run(connection_.get(), statement)) return error;
        return forget_before(entry.seq, "audit");
    }

    // The address is the key, so the earlier ban's row goes completely: renewing a one-day ban
    // without `expires` makes it permanent, and the old reason and giver are not kept.
    std::optional<StoreError> apply_one(const PutBan& put) {
        auto prepared = prepare(connection_.get(),
                                "INSERT OR REPLACE INTO bans (ip, name, reason, given_by, created,"
                                " expires) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        if (auto* error = std::get_if<StoreError>(&prepared)) return *error;
        sqlite3_stmt* statement = std::get<Statement>(prepared).get();
        bind_text(statement, 1, put.ban.ip);
        bind_text(statement, 2, put.ban.name);
        bind_text(statement, 3, put.ban.reason);
        bind_text(statement, 4, put.ban.by);
        sqlite3_bind_int64(statement, 5, put.ban.created);
        bind_optional(statement, 6, put.ban.expires);
        return run(connection_.get(), statement);
    }

    // Dropping an address that has no ban succeeds and changes nothing.
    std::optional<StoreError> apply_one(const DropBan& drop) {
        auto prepared = prepare(connection_.get(), "DELETE FROM bans WHERE ip = ?1");
        if (auto* error = std::get_if<StoreError>(&prepared)) return *error;
        sqlite3_stmt* statement = std::get<Statement>(prepared).get();
        bind_text(statement, 1, drop.ip);
        return run(connection_.get(), statement);
    }

    // Warnings pile up, one row for each, and no method here removes them. `find_players` counts
    // them by exact name and address, so a player who returns under another name starts at 0.
    std::optional<StoreError> apply_one(const AddWarning& add) {
        auto prepared = prepare(connection_.get(),
                                "INSERT INTO warnings (name, ip, reason, given_by, created)"
                                " VALUES (?1, ?2, ?3, ?4, ?5)");
        if (auto* error = std::get_if<StoreError>(&prepared)) return *error;
        sqlite3_stmt* statement = std::get<Statement>(prepared).get();
        bind_text(statement, 1, add.warning.name);
        bind_text(statement, 2, add.warning.ip);
        bind_text(statement, 3, add.warning.reason);
        bind_text(statement, 4, add.warning.by);
        sqlite3_bind_int64(statement, 5, add.warning.created);
        return run(connection_.get(), statement);
    }

    Connection connection_;
    // Turns off the moved-file check in `apply`, which has no file to look at, and turns on the
    // trimming in `forget_before`.
    bool in_memory_;
};

// Creates the file when it is missing, but not the folder it lies in. `SQLITE_OPEN_NOMUTEX` leaves
// out the lock on the connection, so keeping its use to one thread at a time is up to the callers.
std::variant<Connection, StoreError> open_connection(const std::string& path, bool in_memory) {
    sqlite3* raw = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX |
                      (in_memory ? SQLITE_OPEN_MEMORY : 0);
    const int opened = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    // A failed open usually still hands back a connection, which holds the error message and has
    // to be closed. Taking ownership before the check covers both outcomes; `raw` is null only
    // when SQLite could not allocate one.
    Connection connection(raw);
    if (opened != SQLITE_OK) {
        return StoreError{raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(opened)};
    }
    // A write-protected file opens for reading only; the server needs to write.
    if (sqlite3_db_readonly(connection.get(), "main") == 1) {
        return StoreError{"the file is read-only"};
    }
    sqlite3_extended_result_codes(connection.get(), 1);
    // Without a timeout, a lock held by another connection fails the statement at once. It is set
    // here so that the switch to WAL and the migrations, which need locks themselves, already
    // wait.
    sqlite3_busy_timeout(connection.get(), BUSY_TIMEOUT_MS);
    return connection;
}

// WAL, so readers of the file (a backup, sqlite3 on the console) never block the server's writes.
std::optional<StoreError> use_write_ahead_log(sqlite3* connection) {
    auto prepared = prepare(connection, "PRAGMA journal_mode = WAL");
    if (auto* error = std::get_if<StoreError>(&prepared)) return *error;
    sqlite3_stmt* statement = std::get<Statement>(prepared).get();
    // When the mode cannot be changed, SQLite may report no error and simply return the mode still
    // in force, such as "delete". That is why the row is read and its text compared.
    if (sqlite3_step(statement) != SQLITE_ROW) return error_of(connection);
    const std::string mode = column_text(statement, 0);
    if (mode != "wal") return StoreError{fmt::format("journal mode is {}, not wal", mode)};
    // With WAL, NORMAL leaves the file consistent after a power cut, though the last commits may
    // be lost. Unlike the journal mode, this setting is not stored in the file and must be made on
    // each open.
    return execute(connection, "PRAGMA synchronous = NORMAL");
}

}  // namespace

// Since a missing file is created on opening, changing this name would start an empty database
// beside the old one without an error.
std::string database_path(const std::string& data_dir) {
    return data_dir + "/dartem.sqlite3";
}

// No data folder means a database in memory. The order is open, WAL, migrate, and only then is the
// `Database` built, so callers never hold one with an outdated schema. On a failure the connection
// closes itself. Lost sessions are not closed here; that is left to a separate call of
// `close_lost_sessions`.
std::variant<std::unique_ptr<Database>, StoreError> open_sqlite(const StoreSettings& settings) {
    const bool in_memory = !settings.data_dir;
    const std::string path =
        in_memory ? std::string(":memory:") : database_path(*settings.data_dir);
    // Puts the database's place in front of the bare SQLite message, so that every failure below
    // names what could not be opened.
    const auto place = [&](const StoreError& error) {
        return StoreError{
            fmt::format("cannot open the database {}: {}", database_place(settings), error.text)};
    };
    auto opened = open_connection(path, in_memory);
    if (auto* error = std::get_if<StoreError>(&opened)) return place(*error);
    Connection connection = std::get<Connection>(std::move(opened));
    // A database in memory has no log file and reports its mode as "memory", which
    // `use_write_ahead_log` would refuse.
    if (!in_memory) {
        if (auto error = use_write_ahead_log(connection.get())) return place(*error);
    }
    if (auto error = migrate(connection.get())) return place(*error);
    return std::make_unique<SqliteDatabase>(std::move(connection), in_memory);
}

}  // namespace dartem::store
