// PostgreSQL behind the store's interface, for a fleet of servers sharing one database: bans are
// one list for all, every other row carries the name of the server that wrote it, and each server
// numbers its own events, audit entries and sessions. Built as the module the server loads only
// when a database URL is set. Every statement is a constant; values travel as parameters only.
#include <libpq-fe.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "store/database.hpp"
#include "store/postgresql_module.hpp"

namespace dartem::store {

namespace {

using Statements = std::initializer_list<std::string_view>;

// Each entry takes the schema from its index to the next version, with the same meaning as the
// SQLite schema's step of that number; all run in one transaction, never edited once released.
const std::array<Statements, 6> MIGRATIONS = {
    // 1: bans by address, one list for the whole fleet.
    Statements{"CREATE TABLE bans ("
               " ip TEXT PRIMARY KEY,"
               " name TEXT NOT NULL,"
               " reason TEXT NOT NULL,"
               " given_by TEXT NOT NULL,"
               " created BIGINT NOT NULL,"
               " expires BIGINT,"
               " server TEXT NOT NULL)"},
    // 2: warnings, by player name and address.
    Statements{"CREATE TABLE warnings ("
               " id BIGSERIAL PRIMARY KEY,"
               " server TEXT NOT NULL,"
               " name TEXT NOT NULL,"
               " ip TEXT NOT NULL,"
               " reason TEXT NOT NULL,"
               " given_by TEXT NOT NULL,"
               " created BIGINT NOT NULL)",
               "CREATE INDEX warnings_by_player ON warnings (name, ip)"},
    // 3: the event lists and audit trails, each server's by its own sequence numbers.
    Statements{"CREATE TABLE events ("
               " server TEXT NOT NULL,"
               " seq BIGINT NOT NULL,"
               " time BIGINT NOT NULL,"
               " kind TEXT NOT NULL,"
               " player_id INTEGER NOT NULL,"
               " name TEXT NOT NULL,"
               " ip TEXT NOT NULL,"
               " text TEXT NOT NULL,"
               " PRIMARY KEY (server, seq))",
               "CREATE TABLE audit ("
               " server TEXT NOT NULL,"
               " seq BIGINT NOT NULL,"
               " time BIGINT NOT NULL,"
               " given_by TEXT NOT NULL,"
               " from_ip TEXT NOT NULL,"
               " route TEXT NOT NULL,"
               " params TEXT NOT NULL,"
               " outcome TEXT NOT NULL,"
               " PRIMARY KEY (server, seq))"},
    // 4: sessions by name and address, and notes on a player.
    Statements{"CREATE TABLE sessions ("
               " server TEXT NOT NULL,"
               " id BIGINT NOT NULL,"
               " name TEXT NOT NULL,"
               " ip TEXT NOT NULL,"
               " joined BIGINT NOT NULL,"
               " left_at BIGINT,"
               " reason TEXT,"
               " PRIMARY KEY (server, id))",
               "CREATE INDEX sessions_by_player ON sessions (name, ip)",
               "CREATE TABLE notes ("
               " id BIGSERIAL PRIMARY KEY,"
               " server TEXT NOT NULL,"
               " name TEXT NOT NULL,"
               " ip TEXT NOT NULL,"
               " text TEXT NOT NULL,"
               " given_by TEXT NOT NULL,"
               " created BIGINT NOT NULL)",
               "CREATE INDEX notes_by_player ON notes (name, ip)"},
    // 5: the panel's named accounts, each with the hash of its token; one set for the fleet.
    Statements{"CREATE TABLE accounts ("
               " name TEXT PRIMARY KEY,"
               " role TEXT NOT NULL,"
               " token_sha256 TEXT NOT NULL UNIQUE,"
               " created BIGINT NOT NULL)"},
    // 6: identical refusals folded into one audit entry with their count; the times indexed for
    // the retention's deletes, chat apart from the other events as each is kept its own days.
    Statements{"ALTER TABLE audit ADD COLUMN count BIGINT NOT NULL DEFAULT 1",
               "CREATE INDEX chat_by_time ON events (server, time) WHERE kind = 'chat'",
               "CREATE INDEX other_events_by_time ON events (server, time) WHERE kind <> 'chat'",
               "CREATE INDEX audit_by_time ON audit (server, time)"},
};

// This server's oldest rows of each list before $2, at most $3, by AgedList's order.
constexpr std::array<std::string_view, 3> FORGET_OLDER = {
    "DELETE FROM events WHERE server = $1 AND seq IN (SELECT seq FROM events WHERE server = $1"
    " AND kind <> 'chat' AND time < $2 ORDER BY time LIMIT $3)",
    "DELETE FROM events WHERE server = $1 AND seq IN (SELECT seq FROM events WHERE server = $1"
    " AND kind = 'chat' AND time < $2 ORDER BY time LIMIT $3)",
    "DELETE FROM audit WHERE server = $1 AND seq IN (SELECT seq FROM audit WHERE server = $1"
    " AND time < $2 ORDER BY time LIMIT $3)",
};

constexpr int SCHEMA_VERSION = static_cast<int>(MIGRATIONS.size());
// The advisory lock every server of the fleet takes around its migration, so two servers starting
// at once migrate one after the other; held to the end of the transaction.
constexpr std::string_view MIGRATION_LOCK_KEY = "7308604721359978822";
// Seconds a connection attempt may take; the store thread is the one waiting.
constexpr std::string_view CONNECT_TIMEOUT_SECS = "5";
// Milliseconds sent data may stay unacknowledged before the connection counts as lost: a database
// host that vanishes without a reset fails the statement in seconds, not after the system's
// retransmissions (a quarter of an hour), and the writes wait in the backlog meanwhile.
constexpr std::string_view TCP_USER_TIMEOUT_MS = "10000";

struct FinishConnection {
    void operator()(PGconn* connection) const { PQfinish(connection); }
};
using Connection = std::unique_ptr<PGconn, FinishConnection>;

struct ClearResult {
    void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ClearResult>;

// libpq's messages end with a line feed and may span indented lines; one console line wants
// them joined with single spaces.
std::string one_line(const char* message) {
    std::string text;
    bool space = false;
    for (const char* c = message != nullptr ? message : ""; *c != '\0'; ++c) {
        if (*c == '\n' || *c == '\t' || *c == ' ') {
            space = !text.empty();
            continue;
        }
        if (space) text += ' ';
        space = false;
        text += *c;
    }
    return text.empty() ? std::string("unknown failure") : text;
}

// A parameter: text, or NULL.
using Value = std::optional<std::string>;

Value number(std::int64_t value) {
    return std::to_string(value);
}
Value number(const std::optional<std::int64_t>& value) {
    return value ? number(*value) : std::nullopt;
}

std::int64_t int_at(const PGresult* result, int row, int column) {
    const char* text = PQgetvalue(result, row, column);
    const char* end = text + PQgetlength(result, row, column);
    std::int64_t value = 0;
    std::from_chars(text, end, value);
    return value;
}

std::string text_at(const PGresult* result, int row, int column) {
    return std::string(PQgetvalue(result, row, column),
                       static_cast<std::size_t>(PQgetlength(result, row, column)));
}

void ignore_notice(void*, const char*) {}

class PostgresqlDatabase final : public Database {
  public:
    PostgresqlDatabase(std::string url, std::string server)
        : url_(std::move(url)), server_(std::move(server)) {}

    // Connects and migrates; the first failure is the reason.
    std::optional<StoreError> start() {
        if (auto error = connect()) return error;
        return migrate();
    }

    std::optional<StoreError> apply(const Write& write) override {
        return std::visit([&](const auto& change) { return apply_one(change); }, write);
    }

    std::variant<std::vector<BanRecord>, StoreError> bans_in_force(UnixSeconds now) override {
        auto found = query(
            "SELECT ip, name, reason, given_by, created, expires FROM bans"
            " WHERE expires IS NULL OR expires > $1 ORDER BY created, ip COLLATE \"C\"",
            {number(now)});
        if (auto* error = std::get_if<StoreError>(&found)) return *error;
        const PGresult* result = std::get<Result>(found).get();
        std::vector<BanRecord> bans;
        bans.reserve(static_cast<std::size_t>(PQntuples(result)));
        for (int row = 0; row < PQntuples(result); ++row) {
            BanRecord ban{text_at(result, row, 0), text_at(result, row, 1), text_at(result, row, 2),
                          text_at(result, row, 3), int_at(result, row, 4),  std::nullopt};
            if (!PQgetisnull(result, row, 5)) ban.expires = int_at(result, row, 5);
            bans.push_back(std::move(ban));
        }
        return bans;
    }

    std::variant<std::vector<EventRecord>, StoreError> recent_events(std::size_t limit) override {
        auto found = query(
            "SELECT seq, time, kind, player_id, name, ip, text FROM (SELECT * FROM events"
            " WHERE server = $1 ORDER BY seq DESC LIMIT $2) AS latest ORDER BY seq",
            {server_, number(static_cast<std::int64_t>(limit))});
        if (auto* error = std::get_if<StoreError>(&found)) return *error;
        const PGresult* result = std::get<Result>(found).get();
        std::vector<EventRecord> events;
        for (int row = 0; row < PQntuples(result); ++row) {
            events.push_back(EventRecord{
                static_cast<std::uint64_t>(int_at(result, row, 0)), int_at(result, row, 1),
                text_at(result, row, 2), static_cast<std::uint16_t>(int_at(result, row, 3)),
                text_at(result, row, 4), text_at(result, row, 5), text_at(result, row, 6)});
        }
        return events;
    }

    std::variant<std::vector<AuditRecord>, StoreError> recent_audit(std::size_t limit) override {
        auto found = query(
            "SELECT seq, time, given_by, from_ip, route, params, outcome, count FROM (SELECT *"
            " FROM audit WHERE server = $1 ORDER BY seq DESC LIMIT $2) AS latest ORDER BY seq",
            {server_, number(static_cast<std::int64_t>(limit))});
        if (auto* error = std::get_if<StoreError>(&found)) return *error;
        const PGresult* result = std::get<Result>(found).get();
        std::vector<AuditRecord> entries;
        for (int row = 0; row < PQntuples(result); ++row) {
            entries.push_back(AuditRecord{static_cast<std::uint64_t>(int_at(result, row, 0)),
                                          int_at(result, row, 1), text_at(result, row, 2),
                                          text_at(result, row, 3), text_at(result, row, 4),
                                          text_at(result, row, 5), text_at(result, row, 6),
                                          static_cast<std::uint64_t>(int_at(result, row, 7))});
        }
        return entries;
    }

    // The whole fleet's history: a player's sessions on every server count.
    std::variant<std::vector<PlayerRecord>, StoreError> find_players(std::string_view text,
                                                                     UnixSeconds now,
                                                                     std::size_t limit) override {
        auto found = query(
            "SELECT s.name, s.ip, MIN(s.joined), MAX(COALESCE(s.left_at, $2)), COUNT(*),"
            " SUM(GREATEST(COALESCE(s.left_at, $2) - s.joined, 0)),"
            " (SELECT COUNT(*) FROM warnings w WHERE w.name = s.name AND w.ip = s.ip),"
            " EXISTS (SELECT 1 FROM bans b WHERE b.ip = s.ip AND (b.expires IS NULL OR"
            " b.expires > $2))"
            " FROM sessions s WHERE strpos(s.name, $1) > 0 OR strpos(s.ip, $1) > 0"
            " GROUP BY s.name, s.ip ORDER BY MAX(COALESCE(s.left_at, $2)) DESC,"
            " s.name COLLATE \"C\", s.ip COLLATE \"C\" LIMIT $3",
            {std::string(text), number(now), number(static_cast<std::int64_t>(limit))});
        if (auto* error = std::get_if<StoreError>(&found)) return *error;
        const PGresult* result = std::get<Result>(found).get();
        std::vector<PlayerRecord> players;
        for (int row = 0; row < PQntuples(result); ++row) {
            PlayerRecord player;
            player.name = text_at(result, row, 0);
            player.ip = text_at(result, row, 1);
            player.first_seen = int_at(result, row, 2);
            player.last_seen = int_at(result, row, 3);
            player.sessions = static_cast<std::uint64_t>(int_at(result, row, 4));
            player.play_secs = static_cast<std::uint64_t>(int_at(result, row, 5));
            player.warnings = static_cast<std::uint64_t>(int_at(result, row, 6));
            player.banned = text_at(result, row, 7) == "t";
            players.push_back(std::move(player));
        }
        for (PlayerRecord& player : players) {
            if (auto error = read_notes(player)) return *error;
        }
        return players;
    }

    // Only this server's: the others' open sessions are players still playing there.
    std::optional<StoreError> close_lost_sessions() override {
        return command(
            "UPDATE sessions SET left_at = joined, reason = 'lost'"
            " WHERE server = $1 AND left_at IS NULL",
            {server_});
    }

    std::variant<std::uint64_t, StoreError> forget_older(AgedList list, UnixSeconds before,
                                                         std::size_t limit) override {
        auto done = query(FORGET_OLDER[static_cast<std::size_t>(list)],
                          {server_, number(before), number(static_cast<std::int64_t>(limit))});
        if (auto* error = std::get_if<StoreError>(&done)) return *error;
        std::uint64_t forgotten = 0;
        const std::string_view rows = PQcmdTuples(std::get<Result>(done).get());
        std::from_chars(rows.data(), rows.data() + rows.size(), forgotten);
        return forgotten;
    }

    // The whole database, as its administrator sees it fill the disk.
    std::variant<std::uint64_t, StoreError> size_bytes() override {
        auto found = query("SELECT pg_database_size(current_database())", {});
        if (auto* error = std::get_if<StoreError>(&found)) return *error;
        return static_cast<std::uint64_t>(int_at(std::get<Result>(found).get(), 0, 0));
    }

    // Every commit is in the database itself: PostgreSQL keeps its own log.
    std::optional<StoreError> checkpoint() override { return std::nullopt; }

    std::variant<std::vector<AccountRecord>, StoreError> accounts() override {
        auto found = query(
            "SELECT name, role, token_sha256, created FROM accounts ORDER BY name COLLATE \"C\"",
            {});
        if (auto* error = std::get_if<StoreError>(&found)) return *error;
        const PGresult* result = std::get<Result>(found).get();
        std::vector<AccountRecord> accounts;
        for (int row = 0; row < PQntuples(result); ++row) {
            accounts.push_back(AccountRecord{text_at(result, row, 0), text_at(result, row, 1),
                                             text_at(result, row, 2), int_at(result, row, 3)});
        }
        return accounts;
    }

    // A taken name leaves the row as it was: the test and the insert are one statement, so two
    // operators adding the same name at once, on any server, cannot both succeed.
    std::variant<bool, StoreError> add_account(const AccountRecord& account) override {
        auto done = query(
            "INSERT INTO accounts (name, role, token_sha256, created) VALUES ($1, $2, $3, $4)"
            " ON CONFLICT (name) DO NOTHING",
            {account.name, account.role, account.token_sha256, number(account.created)});
        if (auto* error = std::get_if<StoreError>(&done)) return *error;
        return std::string_view(PQcmdTuples(std::get<Result>(done).get())) == "1";
    }

    std::variant<bool, StoreError> remove_account(std::string_view name) override {
        auto done = query("DELETE FROM accounts WHERE name = $1", {std::string(name)});
        if (auto* error = std::get_if<StoreError>(&done)) return *error;
        return std::string_view(PQcmdTuples(std::get<Result>(done).get())) == "1";
    }

  private:
    std::optional<StoreError> connect() {
        const std::array<const char*, 5> keys = {"connect_timeout", "tcp_user_timeout",
                                                 "application_name", "dbname", nullptr};
        // The URL comes after the defaults, so what it says itself wins.
        const std::array<const char*, 5> values = {CONNECT_TIMEOUT_SECS.data(),
                                                   TCP_USER_TIMEOUT_MS.data(), "dartem-server",
                                                   url_.c_str(), nullptr};
        connection_.reset(PQconnectdbParams(keys.data(), values.data(), 1));
        if (connection_ == nullptr) return StoreError{"out of memory"};
        if (PQstatus(connection_.get()) != CONNECTION_OK) {
            StoreError error{one_line(PQerrorMessage(connection_.get()))};
            connection_.reset();
            return error;
        }
        // Notices ("relation exists, skipping") would reach standard error past the console.
        PQsetNoticeProcessor(connection_.get(), ignore_notice, nullptr);
        return std::nullopt;
    }

    // A statement run with its parameters; a connection found lost is opened again at the next
    // statement, so writes resume once the database is back.
    std::variant<Result, StoreError> query(std::string_view sql,
                                           std::initializer_list<Value> values) {
        if (connection_ == nullptr) {
            if (auto error = connect()) return *error;
        }
        std::vector<const char*> texts;
        texts.reserve(values.size());
        for (const Value& value : values)
            texts.push_back(value ? value->c_str() : nullptr);
        const std::string statement(sql);
        Result result(PQexecParams(connection_.get(), statement.c_str(),
                                   static_cast<int>(texts.size()), nullptr, texts.data(), nullptr,
                                   nullptr, 0));
        const ExecStatusType status = PQresultStatus(result.get());
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return result;
        StoreError error{one_line(result != nullptr ? PQresultErrorMessage(result.get())
                                                    : PQerrorMessage(connection_.get()))};
        if (PQstatus(connection_.get()) != CONNECTION_OK) connection_.reset();
        return error;
    }

    std::optional<StoreError> command(std::string_view sql, std::initializer_list<Value> values) {
        auto done = query(sql, values);
        if (auto* error = std::get_if<StoreError>(&done)) return *error;
        return std::nullopt;
    }

    std::optional<StoreError> migrate() {
        if (auto error = command("BEGIN", {})) return error;
        auto failed = migrate_in_transaction();
        if (failed) {
            if (connection_ != nullptr) command("ROLLBACK", {});
            return failed;
        }
        return command("COMMIT", {});
    }

    std::optional<StoreError> migrate_in_transaction() {
        if (auto error =
                command("SELECT pg_advisory_xact_lock($1)", {std::string(MIGRATION_LOCK_KEY)}))
            return error;
        if (auto error =
                command("CREATE TABLE IF NOT EXISTS dartem_schema (version INTEGER NOT NULL)", {}))
            return error;
        auto found = query("SELECT version FROM dartem_schema", {});
        if (auto* error = std::get_if<StoreError>(&found)) return *error;
        const PGresult* result = std::get<Result>(found).get();
        int version = 0;
        if (PQntuples(result) == 0) {
            if (auto error = command("INSERT INTO dartem_schema (version) VALUES (0)", {}))
                return error;
        } else {
            version = static_cast<int>(int_at(result, 0, 0));
        }
        if (version > SCHEMA_VERSION) {
            return StoreError{fmt::format("schema version {} is newer than this server's {}",
                                          version, SCHEMA_VERSION)};
        }
        for (int step = version; step < SCHEMA_VERSION; ++step) {
            for (const std::string_view statement : MIGRATIONS[static_cast<std::size_t>(step)]) {
                if (auto error = command(statement, {})) {
                    return StoreError{
                        fmt::format("migration to schema version {}: {}", step + 1, error->text)};
                }
            }
        }
        if (version == SCHEMA_VERSION) return std::nullopt;
        return command("UPDATE dartem_schema SET version = $1", {number(SCHEMA_VERSION)});
    }

    std::optional<StoreError> read_notes(PlayerRecord& player) {
        auto found = query(
            "SELECT text, given_by, created FROM notes WHERE name = $1 AND ip = $2 ORDER BY id",
            {player.name, player.ip});
        if (auto* error = std::get_if<StoreError>(&found)) return *error;
        const PGresult* result = std::get<Result>(found).get();
        for (int row = 0; row < PQntuples(result); ++row) {
            player.notes.push_back(NoteRecord{text_at(result, row, 0), text_at(result, row, 1),
                                              int_at(result, row, 2)});
        }
        return std::nullopt;
    }

    std::optional<StoreError> apply_one(const PutBan& put) {
        return command(
            "INSERT INTO bans (ip, name, reason, given_by, created, expires, server)"
            " VALUES ($1, $2, $3, $4, $5, $6, $7) ON CONFLICT (ip) DO UPDATE SET"
            " name = EXCLUDED.name, reason = EXCLUDED.reason, given_by = EXCLUDED.given_by,"
            " created = EXCLUDED.created, expires = EXCLUDED.expires, server = EXCLUDED.server",
            {put.ban.ip, put.ban.name, put.ban.reason, put.ban.by, number(put.ban.created),
             number(put.ban.expires), server_});
    }

    std::optional<StoreError> apply_one(const DropBan& drop) {
        return command("DELETE FROM bans WHERE ip = $1", {drop.ip});
    }

    std::optional<StoreError> apply_one(const AddWarning& add) {
        return command(
            "INSERT INTO warnings (server, name, ip, reason, given_by, created)"
            " VALUES ($1, $2, $3, $4, $5, $6)",
            {server_, add.warning.name, add.warning.ip, add.warning.reason, add.warning.by,
             number(add.warning.created)});
    }

    std::optional<StoreError> apply_one(const AddEvent& add) {
        const EventRecord& event = add.event;
        return command(
            "INSERT INTO events (server, seq, time, kind, player_id, name, ip, text)"
            " VALUES ($1, $2, $3, $4, $5, $6, $7, $8) ON CONFLICT (server, seq) DO UPDATE SET"
            " time = EXCLUDED.time, kind = EXCLUDED.kind, player_id = EXCLUDED.player_id,"
            " name = EXCLUDED.name, ip = EXCLUDED.ip, text = EXCLUDED.text",
            {server_, number(static_cast<std::int64_t>(event.seq)), number(event.time), event.kind,
             number(event.player_id), event.name, event.ip, event.text});
    }

    std::optional<StoreError> apply_one(const AddAudit& add) {
        const AuditRecord& entry = add.entry;
        return command(
            "INSERT INTO audit (server, seq, time, given_by, from_ip, route, params, outcome,"
            " count) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9) ON CONFLICT (server, seq) DO"
            " UPDATE SET time = EXCLUDED.time, given_by = EXCLUDED.given_by,"
            " from_ip = EXCLUDED.from_ip, route = EXCLUDED.route, params = EXCLUDED.params,"
            " outcome = EXCLUDED.outcome, count = EXCLUDED.count",
            {server_, number(static_cast<std::int64_t>(entry.seq)), number(entry.time), entry.by,
             entry.from, entry.route, entry.params, entry.outcome,
             number(static_cast<std::int64_t>(entry.count))});
    }

    std::optional<StoreError> apply_one(const OpenSession& open) {
        return command(
            "INSERT INTO sessions (server, id, name, ip, joined) VALUES ($1, $2, $3, $4, $5)"
            " ON CONFLICT (server, id) DO UPDATE SET name = EXCLUDED.name, ip = EXCLUDED.ip,"
            " joined = EXCLUDED.joined, left_at = NULL, reason = NULL",
            {server_, number(static_cast<std::int64_t>(open.id)), open.name, open.ip,
             number(open.joined)});
    }

    std::optional<StoreError> apply_one(const CloseSession& close) {
        return command(
            "UPDATE sessions SET left_at = $3, reason = $4 WHERE server = $1 AND id = $2",
            {server_, number(static_cast<std::int64_t>(close.id)), number(close.left),
             close.reason});
    }

    std::optional<StoreError> apply_one(const AddNote& note) {
        return command(
            "INSERT INTO notes (server, name, ip, text, given_by, created)"
            " VALUES ($1, $2, $3, $4, $5, $6)",
            {server_, note.name, note.ip, note.text, note.by, number(note.created)});
    }

    std::string url_;
    std::string server_;
    Connection connection_;  // none after a loss, until the next statement connects again
};

std::variant<std::unique_ptr<Database>, StoreError> open(const std::string& url,
                                                         const std::string& server_name) {
    auto database = std::make_unique<PostgresqlDatabase>(url, server_name);
    if (auto error = database->start()) return *error;
    return std::unique_ptr<Database>(std::move(database));
}

}  // namespace

}  // namespace dartem::store

extern "C" __attribute__((visibility("default"))) const dartem::store::PostgresqlModuleEntry*
dartem_store_postgresql_entry() {
    static const dartem::store::PostgresqlModuleEntry entry{
        DARTEM_VERSION, dartem::store::POSTGRESQL_MODULE_ABI, &dartem::store::open};
    return &entry;
}
