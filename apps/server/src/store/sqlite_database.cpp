// SQLite behind the store's interface: a file in WAL mode in the data folder, or a database in
// memory. The schema's version is SQLite's user_version; each migration takes it one step up.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "store/data_folder_lock.hpp"
#include "store/database.hpp"
#include "store/result.hpp"
#include "store/sqlite_statement.hpp"
#include "sys/file_identity.hpp"
#include "sys/file_lock.hpp"

namespace dartem::store {

namespace {

// Each entry takes the schema from its index to the next version; applied in order, each in its
// own transaction, never edited once released.
constexpr std::array<std::string_view, 7> MIGRATIONS = {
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
    // 6: identical refusals folded into one audit entry with their count; the times indexed for
    // the retention's deletes, chat apart from the other events as each is kept its own days.
    "ALTER TABLE audit ADD COLUMN count INTEGER NOT NULL DEFAULT 1;"
    "CREATE INDEX chat_by_time ON events (time) WHERE kind = 'chat';"
    "CREATE INDEX other_events_by_time ON events (time) WHERE kind <> 'chat';"
    "CREATE INDEX audit_by_time ON audit (time);",
    // 7: when each open session's player was last heard from, the end a crash leaves it.
    "ALTER TABLE sessions ADD COLUMN last_seen INTEGER;",
};

constexpr int SCHEMA_VERSION = static_cast<int>(MIGRATIONS.size());

// The (name, address) pairs matching ?1 with their totals at ?2, the latest seen first, at most ?3.
constexpr std::string_view FIND_PLAYERS =
    "SELECT s.name, s.ip, MIN(s.joined), MAX(COALESCE(s.left_at, ?2)), COUNT(*),"
    " SUM(MAX(COALESCE(s.left_at, ?2) - s.joined, 0)),"
    " (SELECT COUNT(*) FROM warnings w WHERE w.name = s.name AND w.ip = s.ip),"
    " EXISTS (SELECT 1 FROM bans b WHERE b.ip = s.ip AND (b.expires IS NULL OR"
    " b.expires > ?2))"
    " FROM sessions s WHERE instr(s.name, ?1) > 0 OR instr(s.ip, ?1) > 0"
    " GROUP BY s.name, s.ip ORDER BY MAX(COALESCE(s.left_at, ?2)) DESC, s.name, s.ip"
    " LIMIT ?3";
// The oldest rows of each list before ?1, at most ?2, by AgedList's order; each subquery reads the
// list's own index on its times.
constexpr std::array<std::string_view, 3> FORGET_OLDER = {
    "DELETE FROM events WHERE seq IN (SELECT seq FROM events WHERE kind <> 'chat' AND time < ?1"
    " ORDER BY time LIMIT ?2)",
    "DELETE FROM events WHERE seq IN (SELECT seq FROM events WHERE kind = 'chat' AND time < ?1"
    " ORDER BY time LIMIT ?2)",
    "DELETE FROM audit WHERE seq IN (SELECT seq FROM audit WHERE time < ?1 ORDER BY time"
    " LIMIT ?2)",
};
// How long a statement waits for another connection's lock on the same file.
constexpr int BUSY_TIMEOUT_MS = 2000;
// How many of SQLite's virtual machine steps a statement runs between looks at its deadline: a
// look is a clock reading, these steps a few microseconds.
constexpr int STEPS_BETWEEN_DEADLINE_LOOKS = 1000;

using Clock = std::chrono::steady_clock;

// SQLite's progress callback: non-zero interrupts the statement ("interrupted").
int past_deadline(void* deadline) {
    return Clock::now() >= *static_cast<const Clock::time_point*>(deadline) ? 1 : 0;
}

Result<int> schema_version(sqlite3* connection) {
    return query_one(connection, "PRAGMA user_version",
                     [](const Row& row) { return static_cast<int>(row.integer(0)); });
}

std::optional<StoreError> migrate(sqlite3* connection) {
    int version = 0;
    if (auto error = assign(version, schema_version(connection))) return error;
    if (version > SCHEMA_VERSION) {
        return StoreError{fmt::format("schema version {} is newer than this server's {}", version,
                                      SCHEMA_VERSION)};
    }
    for (int step = version; step < SCHEMA_VERSION; ++step) {
        const std::string script =
            fmt::format("BEGIN IMMEDIATE; {} PRAGMA user_version = {}; COMMIT;",
                        MIGRATIONS[static_cast<std::size_t>(step)], step + 1);
        if (auto error = execute(connection, script)) {
            execute(connection, "ROLLBACK");
            return StoreError{
                fmt::format("migration to schema version {}: {}", step + 1, error->text)};
        }
    }
    return std::nullopt;
}

std::int64_t number(std::uint64_t value) {
    return static_cast<std::int64_t>(value);
}

BanRecord ban_of(const Row& row) {
    BanRecord ban;
    ban.ip = row.text(0);
    ban.name = row.text(1);
    ban.reason = row.text(2);
    ban.by = row.text(3);
    ban.created = row.integer(4);
    ban.expires = row.optional_integer(5);
    return ban;
}

EventRecord event_of(const Row& row) {
    return EventRecord{static_cast<std::uint64_t>(row.integer(0)),
                       row.integer(1),
                       row.text(2),
                       static_cast<std::uint16_t>(row.integer(3)),
                       row.text(4),
                       row.text(5),
                       row.text(6)};
}

AuditRecord audit_of(const Row& row) {
    return AuditRecord{static_cast<std::uint64_t>(row.integer(0)),
                       row.integer(1),
                       row.text(2),
                       row.text(3),
                       row.text(4),
                       row.text(5),
                       row.text(6),
                       static_cast<std::uint64_t>(row.integer(7))};
}

PlayerRecord player_of(const Row& row) {
    PlayerRecord player;
    player.name = row.text(0);
    player.ip = row.text(1);
    player.first_seen = row.integer(2);
    player.last_seen = row.integer(3);
    player.sessions = static_cast<std::uint64_t>(row.integer(4));
    player.play_secs = static_cast<std::uint64_t>(row.integer(5));
    player.warnings = static_cast<std::uint64_t>(row.integer(6));
    player.banned = row.integer(7) != 0;
    return player;
}

AccountRecord account_of(const Row& row) {
    return AccountRecord{row.text(0), row.text(1), row.text(2), row.integer(3)};
}

NoteRecord note_of(const Row& row) {
    return NoteRecord{row.text(0), row.text(1), row.integer(2)};
}

Result<Connection> open_connection(const std::string& path, bool in_memory) {
    sqlite3* raw = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX |
                      (in_memory ? SQLITE_OPEN_MEMORY : 0);
    const int opened = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    Connection connection(raw);
    if (opened != SQLITE_OK) {
        return StoreError{raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(opened)};
    }
    // A write-protected file opens for reading only; the server needs to write.
    if (sqlite3_db_readonly(connection.get(), "main") == 1) {
        return StoreError{"the file is read-only"};
    }
    sqlite3_extended_result_codes(connection.get(), 1);
    sqlite3_busy_timeout(connection.get(), BUSY_TIMEOUT_MS);
    return connection;
}

// WAL, so readers of the file (a backup, sqlite3 on the console) never block the server's writes.
std::optional<StoreError> use_write_ahead_log(sqlite3* connection) {
    std::string mode;
    if (auto error = assign(mode, query_one(connection, "PRAGMA journal_mode = WAL",
                                            [](const Row& row) { return row.text(0); }))) {
        return error;
    }
    if (mode != "wal") return StoreError{fmt::format("journal mode is {}, not wal", mode)};
    return execute(connection, "PRAGMA synchronous = NORMAL");
}

// Every frame of the log written into the database file: FULL waits for the other connections'
// writes and reads to let it, and says how far it came.
std::optional<StoreError> checkpoint_whole_log(sqlite3* connection) {
    struct Progress {
        std::int64_t busy = 0;
        std::int64_t frames = 0;
        std::int64_t written = 0;
    };
    Progress progress;
    if (auto error = assign(
            progress, query_one(connection, "PRAGMA wal_checkpoint(FULL)", [](const Row& row) {
                return Progress{row.integer(0), row.integer(1), row.integer(2)};
            }))) {
        return error;
    }
    if (progress.busy != 0 || progress.written != progress.frames) {
        return StoreError{fmt::format("{} of the log's {} frames moved into the database file",
                                      progress.written, progress.frames)};
    }
    return std::nullopt;
}

// One of the two files of the write-ahead log beside the database file, and which file its name
// gave when SQLite last opened it.
struct LogFile {
    std::string_view suffix;
    std::optional<sys::FileIdentity> opened;
};

class SqliteDatabase final : public Database {
  public:
    // In memory when `path` is empty.
    SqliteDatabase(Connection connection, std::string path, std::optional<sys::FileLock> lock)
        : folder_lock_(std::move(lock)),
          connection_(std::move(connection)),
          in_memory_(path.empty()),
          path_(std::move(path)) {
        if (!in_memory_) note_log_files();
    }

    std::optional<StoreError> apply(const Write& write) override {
        if (!in_memory_) {
            // SQLite goes on writing to a file that was renamed or deleted after it was opened,
            // and the next start never sees those writes: refused instead, so they are counted,
            // said and kept until the file is back where it was opened.
            if (file_has_moved()) return StoreError{"the database file was moved or deleted"};
            // The same for the log's files, which nobody brings back: what the lost log holds is
            // still reachable through the connection, so it is moved into the database file and
            // the log begun again under its names; the write is tried again on the new log.
            if (const auto moved = moved_log_file()) {
                std::string reason =
                    fmt::format("the database's {} file was moved or deleted", *moved);
                if (auto error = begin_log_again()) reason += "; " + error->text;
                return StoreError{reason};
            }
        }
        return std::visit([&](const auto& change) { return apply_one(change); }, write);
    }

    std::optional<StoreError> checkpoint() override {
        if (in_memory_) return std::nullopt;
        // PASSIVE: as far as no reader still needs the pages it would overwrite, without waiting.
        return execute(connection_.get(), "PRAGMA wal_checkpoint(PASSIVE)");
    }

    std::variant<std::uint64_t, StoreError> forget_older(AgedList list, UnixSeconds before,
                                                         std::size_t limit) override {
        if (auto error = command(connection_.get(), FORGET_OLDER[static_cast<std::size_t>(list)],
                                 {before, number(limit)})) {
            return *error;
        }
        return static_cast<std::uint64_t>(sqlite3_changes64(connection_.get()));
    }

    std::variant<std::uint64_t, StoreError> size_bytes() override {
        if (in_memory_) {
            return query_one(
                connection_.get(),
                "SELECT page_count * page_size FROM pragma_page_count(),"
                " pragma_page_size()",
                [](const Row& row) { return static_cast<std::uint64_t>(row.integer(0)); });
        }
        std::error_code failed;
        const std::uintmax_t file = std::filesystem::file_size(path_, failed);
        if (failed) return StoreError{failed.message()};
        // No log between a checkpoint that closed it and the next write.
        const std::uintmax_t log = std::filesystem::file_size(path_ + "-wal", failed);
        return static_cast<std::uint64_t>(file + (failed ? 0 : log));
    }

    // The wait for another connection's lock ends by the deadline too.
    void finish_by(std::optional<Clock::time_point> deadline) override {
        sqlite3* connection = connection_.get();
        if (!deadline) {
            sqlite3_progress_handler(connection, 0, nullptr, nullptr);
            sqlite3_busy_timeout(connection, BUSY_TIMEOUT_MS);
            return;
        }
        finish_by_ = *deadline;
        sqlite3_progress_handler(connection, STEPS_BETWEEN_DEADLINE_LOOKS, past_deadline,
                                 &finish_by_);
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
        sqlite3_busy_timeout(connection, static_cast<int>(std::max<std::int64_t>(left.count(), 1)));
    }

    std::variant<std::vector<BanRecord>, StoreError> bans_in_force(UnixSeconds now) override {
        return query<BanRecord>(connection_.get(),
                                "SELECT ip, name, reason, given_by, created, expires FROM bans"
                                " WHERE expires IS NULL OR expires > ?1 ORDER BY created, ip",
                                {now}, ban_of);
    }

    std::variant<std::vector<EventRecord>, StoreError> recent_events(std::size_t limit) override {
        return query<EventRecord>(
            connection_.get(),
            "SELECT seq, time, kind, player_id, name, ip, text FROM (SELECT * FROM"
            " events ORDER BY seq DESC LIMIT ?1) ORDER BY seq",
            {number(limit)}, event_of);
    }

    std::variant<std::vector<AuditRecord>, StoreError> recent_audit(std::size_t limit) override {
        return query<AuditRecord>(
            connection_.get(),
            "SELECT seq, time, given_by, from_ip, route, params, outcome,"
            " count FROM (SELECT * FROM audit ORDER BY seq DESC LIMIT ?1) ORDER BY seq",
            {number(limit)}, audit_of);
    }

    std::variant<std::vector<PlayerRecord>, StoreError> find_players(std::string_view text,
                                                                     UnixSeconds now,
                                                                     std::size_t limit) override {
        std::vector<PlayerRecord> players;
        if (auto error =
                assign(players, query<PlayerRecord>(connection_.get(), FIND_PLAYERS,
                                                    {text, now, number(limit)}, player_of))) {
            return *error;
        }
        for (PlayerRecord& player : players) {
            if (auto error = assign(player.notes, notes_of(player))) return *error;
        }
        return players;
    }

    std::optional<StoreError> close_lost_sessions() override {
        return execute(connection_.get(),
                       "UPDATE sessions SET left_at = COALESCE(last_seen, joined), reason = 'crash'"
                       " WHERE left_at IS NULL");
    }

    std::variant<std::vector<AccountRecord>, StoreError> accounts() override {
        return query<AccountRecord>(
            connection_.get(),
            "SELECT name, role, token_sha256, created FROM accounts ORDER BY name", {}, account_of);
    }

    std::variant<bool, StoreError> add_account(const AccountRecord& account) override {
        // A taken name leaves the row as it was; the primary key makes the test and the insert one
        // step, so two operators adding the same name at once cannot both succeed.
        if (auto error =
                command(connection_.get(),
                        "INSERT INTO accounts (name, role, token_sha256, created)"
                        " VALUES (?1, ?2, ?3, ?4) ON CONFLICT (name) DO NOTHING",
                        {account.name, account.role, account.token_sha256, account.created})) {
            return *error;
        }
        return sqlite3_changes(connection_.get()) == 1;
    }

    std::variant<bool, StoreError> remove_account(std::string_view name) override {
        if (auto error =
                command(connection_.get(), "DELETE FROM accounts WHERE name = ?1", {name})) {
            return *error;
        }
        return sqlite3_changes(connection_.get()) == 1;
    }

  private:
    Result<std::vector<NoteRecord>> notes_of(const PlayerRecord& player) {
        return query<NoteRecord>(connection_.get(),
                                 "SELECT text, given_by, created FROM notes WHERE name = ?1 AND"
                                 " ip = ?2 ORDER BY id",
                                 {player.name, player.ip}, note_of);
    }

    // SQLite sets `moved` when the file is no longer at the path it was opened from. If the file
    // layer cannot answer the question, the call does not return `SQLITE_OK` and the file counts
    // as still in place, so writes go on.
    bool file_has_moved() {
        int moved = 0;
        return sqlite3_file_control(connection_.get(), "main", SQLITE_FCNTL_HAS_MOVED, &moved) ==
                   SQLITE_OK &&
               moved != 0;
    }

    // SQLite looks at the database file alone when asked whether it moved; its log files are
    // looked at here, by name.
    std::optional<std::string_view> moved_log_file() const {
        for (const LogFile& file : log_files_) {
            if (sys::file_identity(path_ + std::string(file.suffix)) != file.opened) {
                return file.suffix;
            }
        }
        return std::nullopt;
    }

    void note_log_files() {
        for (LogFile& file : log_files_)
            file.opened = sys::file_identity(path_ + std::string(file.suffix));
    }

    // Everything the log holds written into the database file, the log closed (SQLite then
    // deletes whatever its names give now), and a new one begun under them. Another connection
    // to the file (an admin command, a backup) keeps the log from closing: "database is locked",
    // and tried again at the next write.
    std::optional<StoreError> begin_log_again() {
        sqlite3* connection = connection_.get();
        if (auto error = checkpoint_whole_log(connection)) return error;
        std::string mode;
        if (auto error = assign(mode, query_one(connection, "PRAGMA journal_mode = DELETE",
                                                [](const Row& row) { return row.text(0); }))) {
            return error;
        }
        if (mode != "delete")
            return StoreError{fmt::format("journal mode is {}, not delete", mode)};
        if (auto error = use_write_ahead_log(connection)) return error;
        // The new log's files are made at its first read.
        int version = 0;
        if (auto error = assign(version, schema_version(connection))) return error;
        note_log_files();
        return std::nullopt;
    }

    std::optional<StoreError> apply_one(const OpenSession& open) {
        return command(connection_.get(),
                       "INSERT OR REPLACE INTO sessions (id, name, ip, joined)"
                       " VALUES (?1, ?2, ?3, ?4)",
                       {number(open.id), open.name, open.ip, open.joined});
    }

    std::optional<StoreError> apply_one(const CloseSession& close) {
        return command(connection_.get(),
                       "UPDATE sessions SET left_at = ?2, reason = ?3 WHERE id = ?1",
                       {number(close.id), close.left, close.reason});
    }

    std::optional<StoreError> apply_one(const SessionsSeen& seen) {
        return command(connection_.get(),
                       "UPDATE sessions SET last_seen = json_extract(pair.value, '$[1]')"
                       " FROM json_each(?1) AS pair"
                       " WHERE sessions.id = json_extract(pair.value, '$[0]')"
                       " AND sessions.left_at IS NULL",
                       {pairs_as_json(seen)});
    }

    std::optional<StoreError> apply_one(const AddNote& note) {
        return command(connection_.get(),
                       "INSERT INTO notes (name, ip, text, given_by, created)"
                       " VALUES (?1, ?2, ?3, ?4, ?5)",
                       {note.name, note.ip, note.text, note.by, note.created});
    }

    std::optional<StoreError> apply_one(const AddEvent& add) {
        const EventRecord& event = add.event;
        if (auto error = command(connection_.get(),
                                 "INSERT OR REPLACE INTO events (seq, time, kind, player_id, name,"
                                 " ip, text) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                                 {number(event.seq), event.time, event.kind, event.player_id,
                                  event.name, event.ip, event.text})) {
            return error;
        }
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

    std::optional<StoreError> apply_one(const AddAudit& add) {
        const AuditRecord& entry = add.entry;
        if (auto error = command(connection_.get(),
                                 "INSERT OR REPLACE INTO audit (seq, time, given_by, from_ip,"
                                 " route, params, outcome, count)"
                                 " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                                 {number(entry.seq), entry.time, entry.by, entry.from, entry.route,
                                  entry.params, entry.outcome, number(entry.count)})) {
            return error;
        }
        return forget_before(entry.seq, "audit");
    }

    std::optional<StoreError> apply_one(const PutBan& put) {
        return command(connection_.get(),
                       "INSERT OR REPLACE INTO bans (ip, name, reason, given_by, created,"
                       " expires) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                       {put.ban.ip, put.ban.name, put.ban.reason, put.ban.by, put.ban.created,
                        put.ban.expires});
    }

    std::optional<StoreError> apply_one(const DropBan& drop) {
        return command(connection_.get(), "DELETE FROM bans WHERE ip = ?1", {drop.ip});
    }

    std::optional<StoreError> apply_one(const AddWarning& add) {
        return command(connection_.get(),
                       "INSERT INTO warnings (name, ip, reason, given_by, created)"
                       " VALUES (?1, ?2, ?3, ?4, ?5)",
                       {add.warning.name, add.warning.ip, add.warning.reason, add.warning.by,
                        add.warning.created});
    }

    // Before the connection, so the folder is let go only once the connection has closed.
    std::optional<sys::FileLock> folder_lock_;
    Connection connection_;
    bool in_memory_;
    std::string path_;
    std::array<LogFile, 2> log_files_{{{"-wal", std::nullopt}, {"-shm", std::nullopt}}};
    Clock::time_point finish_by_;  // what the progress callback reads while a deadline is set
};

}  // namespace

// Since a missing file is created on opening, changing this name would start an empty database
// beside the old one without an error.
std::string database_path(const std::string& data_dir) {
    return data_dir + "/dartem.sqlite3";
}

Result<OpenedDatabase> open_sqlite(const StoreSettings& settings, DataFolderUse use) {
    const bool in_memory = !settings.data_dir;
    const std::string path =
        in_memory ? std::string(":memory:") : database_path(*settings.data_dir);
    const auto place = [&](const StoreError& error) {
        return StoreError{
            fmt::format("cannot open the database {}: {}", database_place(settings), error.text)};
    };
    Connection connection;
    if (auto error = assign(connection, open_connection(path, in_memory))) return place(*error);
    // Held once the file is known to open for writing, and before anything is written to it.
    std::optional<sys::FileLock> lock;
    if (!in_memory && use == DataFolderUse::Hold) {
        auto held = hold_data_folder(*settings.data_dir);
        if (auto* error = std::get_if<StoreError>(&held)) return *error;
        lock.emplace(std::get<sys::FileLock>(std::move(held)));
    }
    if (!in_memory) {
        if (auto error = use_write_ahead_log(connection.get())) return place(*error);
    }
    if (auto error = migrate(connection.get())) return place(*error);
    return std::make_unique<SqliteDatabase>(std::move(connection), in_memory ? std::string() : path,
                                            std::move(lock));
}

}  // namespace dartem::store
