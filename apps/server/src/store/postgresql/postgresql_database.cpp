// PostgreSQL behind the store's interface, for a fleet of servers sharing one database: bans are
// one list for all, every other row carries the name of the server that wrote it, and each server
// numbers its own events, audit entries and sessions. Built as the module the server loads only
// when a database URL is set. Every statement is a constant; values travel as parameters only.
#include <libpq-fe.h>
#include <poll.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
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
#include "store/database_url.hpp"
#include "store/postgresql_module.hpp"

namespace dartem::store {

namespace {

using Statements = std::initializer_list<std::string_view>;

// Each entry takes the schema from its index to the next version, with the same meaning as the
// SQLite schema's step of that number; all run in one transaction, never edited once released.
const std::array<Statements, 7> MIGRATIONS = {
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
    // 7: when each open session's player was last heard from, the end a crash leaves it.
    Statements{"ALTER TABLE sessions ADD COLUMN last_seen BIGINT"},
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
// How long a connection attempt may take, from the name's lookup to the server's welcome.
constexpr std::chrono::seconds CONNECT_DEADLINE{5};
// Milliseconds sent data may stay unacknowledged before the connection counts as lost: a database
// host that vanishes without a reset fails the statement in seconds, not after the system's
// retransmissions (a quarter of an hour), and the writes wait in the backlog meanwhile.
constexpr std::string_view TCP_USER_TIMEOUT_MS = "10000";
// What the server itself enforces on every session: a statement running longer, or waiting longer
// for a lock, is cancelled there and fails here with the server's reason. A URL that sets its own
// `options` replaces these.
constexpr std::string_view SESSION_OPTIONS = "-c statement_timeout=5000 -c lock_timeout=3000";
// How long this side waits for a statement's answer. A server that is stopped or cut off answers
// nothing, a cancel request neither, and enforces none of its own limits, so past this the
// connection is closed and the statement fails as timed out; the next one connects again. Longer
// than the server's own limit, so a server that answers gives its reason first.
constexpr std::chrono::milliseconds STATEMENT_DEADLINE{6000};
// After a connection closed at its deadline or an attempt that failed, statements fail at once
// with the same reason for this long: the store thread's tasks, a statement each, would otherwise
// wait out a deadline apiece on a stopped server while the writes wait behind them.
constexpr std::chrono::seconds RECONNECT_PAUSE{1};
// The migrations at start: a schema step may rewrite a large table, and a server starting beside
// another waits for that one's migration on the advisory lock. The server's limits for the
// migration's transaction, in milliseconds, and this side's wait for each of its statements.
constexpr std::string_view MIGRATION_TIMEOUT_MS = "60000";
constexpr std::chrono::milliseconds MIGRATION_DEADLINE{65000};

using Clock = std::chrono::steady_clock;

// PQfinish closes the connection and frees the object. It is due for a connection that failed to
// open as well, so connect() can hold what it gets here before looking at the status.
struct FinishConnection {
    void operator()(PGconn* connection) const { PQfinish(connection); }
};
using Connection = std::unique_ptr<PGconn, FinishConnection>;

// Failed results have to be cleared too. unique_ptr skips the deleter for null, which is what
// PQexecParams returns when it cannot make a result.
struct ClearResult {
    void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ClearResult>;

// libpq's messages end with a line feed and may span indented lines; one console line wants
// them joined with single spaces.
std::string one_line(const char* message) {
    // White space only sets a flag, and one space is written when the next visible character
    // comes: "a", a line feed, two tabs, "b" and a line feed become "a b". White space at the
    // start is dropped because `text` is still empty then. A null or blank message gives "unknown
    // failure", so an error is never without text.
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

// Numbers travel as decimal text, which PostgreSQL converts to the type it infers for the
// parameter.
Value number(std::int64_t value) {
    return std::to_string(value);
}
// An empty optional becomes NULL, which is how a ban without an end is stored.
Value number(const std::optional<std::int64_t>& value) {
    return value ? number(*value) : std::nullopt;
}

// Results come in text format, so a number arrives as digits. Text that does not start with a
// number leaves the value at 0, and so does NULL, which libpq hands out as an empty string; where
// the two differ, the caller has to ask PQgetisnull first, as bans_in_force does.
std::int64_t int_at(const PGresult* result, int row, int column) {
    const char* text = PQgetvalue(result, row, column);
    const char* end = text + PQgetlength(result, row, column);
    std::int64_t value = 0;
    std::from_chars(text, end, value);
    return value;
}

// Copied out by length, so the string stays valid after the result is cleared.
std::string text_at(const PGresult* result, int row, int column) {
    return std::string(PQgetvalue(result, row, column),
                       static_cast<std::size_t>(PQgetlength(result, row, column)));
}

void ignore_notice(void*, const char*) {}

// Until the connection's socket is ready for `events` (or in error, for libpq to find out);
// false once the deadline has passed. The module links no more than libpq, so it polls here.
bool wait_for_socket(PGconn* connection, short events, Clock::time_point deadline) {
    pollfd watched{PQsocket(connection), events, 0};
    if (watched.fd < 0) return true;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
        if (ready > 0 || (ready < 0 && errno != EINTR)) return true;
    }
}

struct FreeConninfo {
    void operator()(PQconninfoOption* options) const { PQconninfoFree(options); }
};

// The password as libpq reads the URL (percent-decoded, or from a query parameter), so that a
// message of libpq's that quotes it can be cleaned; empty when there is none.
std::string parsed_password(const std::string& url) {
    char* failure = nullptr;
    const std::unique_ptr<PQconninfoOption, FreeConninfo> options(
        PQconninfoParse(url.c_str(), &failure));
    PQfreemem(failure);
    if (options == nullptr) return {};
    for (const PQconninfoOption* option = options.get(); option->keyword != nullptr; ++option) {
        if (std::string_view(option->keyword) == "password" && option->val != nullptr)
            return option->val;
    }
    return {};
}

class PostgresqlDatabase final : public Database {
  public:
    PostgresqlDatabase(std::string url, std::string server)
        : url_(std::move(url)), server_(std::move(server)), password_(parsed_password(url_)) {}

    // Connects and migrates; the first failure is the reason.
    std::optional<StoreError> start() {
        // The migration runs here only, not at a later reconnection: the schema is brought up to
        // date once, before open() hands the database out.
        if (auto error = connect()) return error;
        return migrate();
    }

    // Overload resolution picks the apply_one for the kind of write, so a new alternative in Write
    // needs its own overload here.
    std::optional<StoreError> apply(const Write& write) override {
        return std::visit([&](const auto& change) { return apply_one(change); }, write);
    }

    // A ban whose `expires` equals `now` is already over. COLLATE "C" compares addresses byte by
    // byte, so bans of the same second keep one order whatever the database's locale.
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
            // Read as a number, NULL would be 0: an end long past instead of no end.
            if (!PQgetisnull(result, row, 5)) ban.expires = int_at(result, row, 5);
            bans.push_back(std::move(ban));
        }
        return bans;
    }

    // The inner select takes the highest sequence numbers and the outer one turns them round: of
    // events 1 to 5, a limit of 2 picks 5 and 4 and returns 4, 5. Only this server's rows count,
    // since each server numbers its own.
    std::variant<std::vector<EventRecord>, StoreError> recent_events(std::size_t limit) override {
        auto found = query(
            "SELECT seq, time, kind, player_id, name, ip, text FROM (SELECT * FROM events"
            " WHERE server = $1 ORDER BY seq DESC LIMIT $2) AS latest ORDER BY seq",
            {server_, number(static_cast<std::int64_t>(limit))});
        if (auto* error = std::get_if<StoreError>(&found)) return *error;
        const PGresult* result = std::get<Result>(found).get();
        std::vector<EventRecord> events;
        for (int row = 0; row < PQntuples(result); ++row) {
            // Columns are read by position, so the select list and the fields of EventRecord have
            // to change together.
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
        // One group per pair of name and address. An open session counts as ending at $2: joined
        // at 100, with `now` at 160, it adds 60 seconds. GREATEST keeps a session whose end lies
        // before its start, as after a clock set back, from taking time off the sum. strpos takes
        // the text literally, so % and _ are no wildcards, and it returns 1 for an empty text,
        // which lets every pair through.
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
            // A boolean arrives as "t" or "f". The ban is matched by address alone, while warnings
            // are counted by the pair, so one banned address marks every name found with it.
            player.banned = text_at(result, row, 7) == "t";
            players.push_back(std::move(player));
        }
        // Notes take one more query per player found, so `limit` bounds these as well. If one
        // fails, the whole search fails rather than returning players with their notes left out.
        for (PlayerRecord& player : players) {
            if (auto error = read_notes(player)) return *error;
        }
        return players;
    }

    // Only this server's: the others' open sessions are players still playing there.
    std::optional<StoreError> close_lost_sessions() override {
        return command(
            "UPDATE sessions SET left_at = COALESCE(last_seen, joined), reason = 'crash'"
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

    void finish_by(std::optional<std::chrono::steady_clock::time_point> deadline) override {
        finish_by_ = deadline;
    }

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
        // DO NOTHING turns a taken name into a success with "0" rows, hence false. It covers the
        // name only: a token hash that another account already has breaks the UNIQUE rule and
        // comes back as a StoreError.
        if (auto* error = std::get_if<StoreError>(&done)) return *error;
        return std::string_view(PQcmdTuples(std::get<Result>(done).get())) == "1";
    }

    std::variant<bool, StoreError> remove_account(std::string_view name) override {
        auto done = query("DELETE FROM accounts WHERE name = $1", {std::string(name)});
        if (auto* error = std::get_if<StoreError>(&done)) return *error;
        // The name is the primary key, so the count of deleted rows is "1" or "0".
        return std::string_view(PQcmdTuples(std::get<Result>(done).get())) == "1";
    }

  private:
    // A message of libpq's as one line, without the password should it quote one.
    std::string said(const char* message) const {
        return without_secrets(one_line(message), {password_, written_password(url_).value_or("")});
    }

    // The sooner of `limit` from now and the deadline the caller set for what it does now.
    Clock::time_point deadline_after(Clock::duration limit) const {
        const Clock::time_point own = Clock::now() + limit;
        return finish_by_ && *finish_by_ < own ? *finish_by_ : own;
    }

    StoreError lost(std::string text) {
        connection_.reset();
        last_loss_ = Loss{Clock::now(), text};
        return StoreError{std::move(text)};
    }

    std::optional<StoreError> connect() {
        if (last_loss_ && Clock::now() - last_loss_->at < RECONNECT_PAUSE)
            return StoreError{last_loss_->text};
        const Clock::time_point deadline = deadline_after(CONNECT_DEADLINE);
        const std::array<const char*, 5> keys = {"tcp_user_timeout", "options", "application_name",
                                                 "dbname", nullptr};
        // The URL comes after the defaults, so what it says itself wins.
        const std::array<const char*, 5> values = {TCP_USER_TIMEOUT_MS.data(),
                                                   SESSION_OPTIONS.data(), "dartem-server",
                                                   url_.c_str(), nullptr};
        connection_.reset(PQconnectStartParams(keys.data(), values.data(), 1));
        if (connection_ == nullptr) return StoreError{"out of memory"};
        PostgresPollingStatusType polled = PGRES_POLLING_WRITING;
        while (polled != PGRES_POLLING_OK) {
            if (polled == PGRES_POLLING_FAILED || PQstatus(connection_.get()) == CONNECTION_BAD)
                return lost(said(PQerrorMessage(connection_.get())));
            if (!wait_for_socket(connection_.get(),
                                 polled == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline))
                return lost("timed out connecting to the database");
            polled = PQconnectPoll(connection_.get());
        }
        // Statements are sent without blocking, so a server that stops reading cannot hold the
        // send either.
        if (PQsetnonblocking(connection_.get(), 1) != 0)
            return lost(said(PQerrorMessage(connection_.get())));
        // Notices ("relation exists, skipping") would reach standard error past the console.
        PQsetNoticeProcessor(connection_.get(), ignore_notice, nullptr);
        last_loss_.reset();
        return std::nullopt;
    }

    // Sends what libpq holds for the server; false when the deadline passes first.
    bool flush(Clock::time_point deadline) {
        PGconn* connection = connection_.get();
        for (;;) {
            const int flushed = PQflush(connection);
            if (flushed <= 0) return true;  // an error shows in the result
            if (!wait_for_socket(connection, POLLIN | POLLOUT, deadline)) return false;
            // An answer may come before the whole statement is sent; libpq wants it read.
            if (PQconsumeInput(connection) == 0) return true;
        }
    }

    // A statement run with its parameters, answered by `limit` (or the caller's deadline); a
    // connection found lost or closed at the deadline is opened again at the next statement, so
    // writes resume once the database is back.
    std::variant<Result, StoreError> query(std::string_view sql,
                                           std::initializer_list<Value> values,
                                           Clock::duration limit = STATEMENT_DEADLINE) {
        if (connection_ == nullptr) {
            if (auto error = connect()) return *error;
        }
        const Clock::time_point began = Clock::now();
        const Clock::time_point deadline = deadline_after(limit);
        const auto timed_out = [&] {
            return lost(fmt::format(
                "timed out: no answer from the database within {} ms; the connection is closed",
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - began).count()));
        };
        std::vector<const char*> texts;
        texts.reserve(values.size());
        for (const Value& value : values)
            texts.push_back(value ? value->c_str() : nullptr);
        const std::string statement(sql);
        PGconn* connection = connection_.get();
        if (PQsendQueryParams(connection, statement.c_str(), static_cast<int>(texts.size()),
                              nullptr, texts.data(), nullptr, nullptr, 0) == 0) {
            StoreError error{said(PQerrorMessage(connection))};
            if (PQstatus(connection) != CONNECTION_OK) connection_.reset();
            return error;
        }
        if (!flush(deadline)) return timed_out();
        // The first result is the statement's; libpq ends the answer with a null one.
        Result result;
        for (;;) {
            while (PQisBusy(connection) != 0) {
                if (!wait_for_socket(connection, POLLIN, deadline)) return timed_out();
                if (PQconsumeInput(connection) == 0) break;  // lost: the result says so
            }
            Result next(PQgetResult(connection));
            if (next == nullptr) break;
            if (result == nullptr) result = std::move(next);
            if (PQstatus(connection) != CONNECTION_OK) break;
        }
        const ExecStatusType status = PQresultStatus(result.get());
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return result;
        StoreError error{said(result != nullptr ? PQresultErrorMessage(result.get())
                                                : PQerrorMessage(connection))};
        if (PQstatus(connection) != CONNECTION_OK) connection_.reset();
        return error;
    }

    std::optional<StoreError> command(std::string_view sql, std::initializer_list<Value> values,
                                      Clock::duration limit = STATEMENT_DEADLINE) {
        auto done = query(sql, values, limit);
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
        return command("COMMIT", {}, MIGRATION_DEADLINE);
    }

    std::optional<StoreError> migrate_in_transaction() {
        for (const std::string_view setting : {"statement_timeout", "lock_timeout"}) {
            if (auto error = command("SELECT set_config($1, $2, true)",
                                     {std::string(setting), std::string(MIGRATION_TIMEOUT_MS)}))
                return error;
        }
        if (auto error = command("SELECT pg_advisory_xact_lock($1)",
                                 {std::string(MIGRATION_LOCK_KEY)}, MIGRATION_DEADLINE))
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
                if (auto error = command(statement, {}, MIGRATION_DEADLINE)) {
                    return StoreError{
                        fmt::format("migration to schema version {}: {}", step + 1, error->text)};
                }
            }
        }
        if (version == SCHEMA_VERSION) return std::nullopt;
        return command("UPDATE dartem_schema SET version = $1", {number(SCHEMA_VERSION)});
    }

    // Notes from every server are read, in the order of their ids. They are appended, so
    // `player.notes` should be empty on entry.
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

    // An address has one ban at most: a new one replaces each other column, whichever server gave
    // the old one. An empty `expires` is written as NULL, so a ban with an end can become one
    // without.
    std::optional<StoreError> apply_one(const PutBan& put) {
        return command(
            "INSERT INTO bans (ip, name, reason, given_by, created, expires, server)"
            " VALUES ($1, $2, $3, $4, $5, $6, $7) ON CONFLICT (ip) DO UPDATE SET"
            " name = EXCLUDED.name, reason = EXCLUDED.reason, given_by = EXCLUDED.given_by,"
            " created = EXCLUDED.created, expires = EXCLUDED.expires, server = EXCLUDED.server",
            {put.ban.ip, put.ban.name, put.ban.reason, put.ban.by, number(put.ban.created),
             number(put.ban.expires), server_});
    }

    // Lifts the ban for the whole fleet. An address without a ban is no error: zero deleted rows
    // still count as done.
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

    // The same sequence number overwrites its row, so writing an event twice leaves one. For the
    // same reason the numbers must go on from the stored ones after a restart; beginning again at
    // 1 would replace old events.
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

    // An id used again starts its session afresh: left_at and reason go back to NULL, or the row
    // would keep the end of the earlier session and count as closed.
    std::optional<StoreError> apply_one(const OpenSession& open) {
        return command(
            "INSERT INTO sessions (server, id, name, ip, joined) VALUES ($1, $2, $3, $4, $5)"
            " ON CONFLICT (server, id) DO UPDATE SET name = EXCLUDED.name, ip = EXCLUDED.ip,"
            " joined = EXCLUDED.joined, left_at = NULL, reason = NULL",
            {server_, number(static_cast<std::int64_t>(open.id)), open.name, open.ip,
             number(open.joined)});
    }

    // An id that has no row changes nothing and still counts as done, so the session has to be
    // opened first.
    std::optional<StoreError> apply_one(const CloseSession& close) {
        return command(
            "UPDATE sessions SET left_at = $3, reason = $4 WHERE server = $1 AND id = $2",
            {server_, number(static_cast<std::int64_t>(close.id)), number(close.left),
             close.reason});
    }

    std::optional<StoreError> apply_one(const SessionsSeen& seen) {
        return command(
            "UPDATE sessions SET last_seen = (pair ->> 1)::BIGINT"
            " FROM json_array_elements($2::JSON) AS pair"
            " WHERE server = $1 AND id = (pair ->> 0)::BIGINT AND left_at IS NULL",
            {server_, pairs_as_json(seen)});
    }

    std::optional<StoreError> apply_one(const AddNote& note) {
        return command(
            "INSERT INTO notes (server, name, ip, text, given_by, created)"
            " VALUES ($1, $2, $3, $4, $5, $6)",
            {server_, note.name, note.ip, note.text, note.by, number(note.created)});
    }

    std::string url_;
    std::string server_;
    std::string password_;   // as libpq reads it, to keep it out of messages
    Connection connection_;  // none after a loss, until the next statement connects again
    std::optional<Clock::time_point> finish_by_;
    // The last connection closed at its deadline or attempt that failed, until one succeeds.
    struct Loss {
        Clock::time_point at;
        std::string text;
    };
    std::optional<Loss> last_loss_;
};

// The function the module's entry points to. When start() fails, the object is destroyed on
// return, which also closes a connection that was opened but could not be migrated.
std::variant<std::unique_ptr<Database>, StoreError> open(const std::string& url,
                                                         const std::string& server_name) {
    auto database = std::make_unique<PostgresqlDatabase>(url, server_name);
    if (auto error = database->start()) return *error;
    return std::unique_ptr<Database>(std::move(database));
}

}  // namespace

}  // namespace dartem::store

// C linkage keeps the name unmangled so that the server can look it up, and the attribute exports
// it even if the module is built with hidden symbols. The entry is static, so the pointer holds
// for as long as the module is loaded; the server compares its version and interface number before
// it calls `open`.
extern "C" __attribute__((visibility("default"))) const dartem::store::PostgresqlModuleEntry*
dartem_store_postgresql_entry() {
    static const dartem::store::PostgresqlModuleEntry entry{
        DARTEM_VERSION, dartem::store::POSTGRESQL_MODULE_ABI, &dartem::store::open};
    return &entry;
}
