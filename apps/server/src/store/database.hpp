// The one interface every storage sits behind: open it at start (migrating its schema forward),
// load what the game needs in memory, and carry out writes. A database is used by one thread at a
// time; `SharedDatabase` is how several threads take turns.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "store/records.hpp"

namespace dartem::store {

// The lists kept for a number of days, each by its own setting: the events other than chat, the
// chat lines (events of the kind "chat"), the audit trail. Sessions, bans, warnings, notes and
// accounts are kept.
enum class AgedList { Events, Chat, Audit };

// Days each list is kept; 0 keeps it for ever.
struct Retention {
    std::uint32_t events_days = 90;  // DARTEM_EVENTS_KEEP_DAYS
    std::uint32_t chat_days = 7;     // DARTEM_CHAT_KEEP_DAYS
    std::uint32_t audit_days = 180;  // DARTEM_AUDIT_KEEP_DAYS
};

// The failure of one operation, as the database describes it.
struct StoreError {
    std::string text;
};

class Database {
  public:
    virtual ~Database() = default;
    // Nothing when the write is done; a failed write changed nothing and may be tried again.
    virtual std::optional<StoreError> apply(const Write& write) = 0;
    // The bans still in force at `now`.
    virtual std::variant<std::vector<BanRecord>, StoreError> bans_in_force(UnixSeconds now) = 0;
    // The latest `limit` events and audit entries, oldest first.
    virtual std::variant<std::vector<EventRecord>, StoreError> recent_events(std::size_t limit) = 0;
    virtual std::variant<std::vector<AuditRecord>, StoreError> recent_audit(std::size_t limit) = 0;
    // The (name, address) pairs whose name or address contains `text` (every pair for the empty
    // text), the latest seen first, at most `limit`; a session still open counts up to `now`.
    virtual std::variant<std::vector<PlayerRecord>, StoreError> find_players(std::string_view text,
                                                                             UnixSeconds now,
                                                                             std::size_t limit) = 0;
    // Sessions a process left open when it ended without a stop: closed as "crash" at their
    // players' last-seen times, or as they began when none was written; this server's own where
    // several share the database.
    virtual std::optional<StoreError> close_lost_sessions() = 0;
    // Moves what a write-ahead log holds into the database file itself, so that losing the log
    // loses nothing written before; nothing to do for a database without one.
    virtual std::optional<StoreError> checkpoint() = 0;
    // Deletes at most `limit` rows of `list` written before `before`, this server's own where
    // several share the database; how many went. A bounded batch, so one statement never holds
    // the writes long.
    virtual std::variant<std::uint64_t, StoreError> forget_older(AgedList list, UnixSeconds before,
                                                                 std::size_t limit) = 0;
    // What the records take: the file and its log for SQLite, the pages in memory, the whole
    // database for PostgreSQL.
    virtual std::variant<std::uint64_t, StoreError> size_bytes() = 0;
    // From now on every statement is given up at `deadline`, and fails as timed out or
    // interrupted; nothing: each statement has its own limit again. For a reader that must answer
    // in time (the panel), whatever the database does meanwhile.
    virtual void finish_by(std::optional<std::chrono::steady_clock::time_point> deadline) = 0;

    // The named accounts of the panel, by name. Made and removed by the operator's command line,
    // not by the game, so these are not writes for the store thread: the caller must learn
    // whether the name was taken or known.
    virtual std::variant<std::vector<AccountRecord>, StoreError> accounts() = 0;
    // False, and nothing changed, when an account of that name exists already.
    virtual std::variant<bool, StoreError> add_account(const AccountRecord& account) = 0;
    // False when no account has that name.
    virtual std::variant<bool, StoreError> remove_account(std::string_view name) = 0;
};

// The events and audit entries a database in memory keeps, the latest first.
inline constexpr std::uint64_t MEMORY_LIST_LIMIT = 10000;

// Where the records live: nothing set is a database in memory, for the life of the process.
struct StoreSettings {
    std::optional<std::string> data_dir;  // DARTEM_DATA_DIR: a SQLite file in this folder
    // DARTEM_DATABASE_URL: PostgreSQL, shared by the servers of a fleet.
    std::optional<std::string> database_url{};
    // What every row this server writes to a shared database carries (DARTEM_SERVER_NAME).
    std::string server_name{};
    Retention retention{};
};

// Whether other servers write the same records, so what is kept in memory must be read again.
inline bool is_shared(const StoreSettings& settings) {
    return settings.database_url.has_value();
}

// True when the records outlive the process. Accounts need that: they are made by another
// process, the operator's command line, which cannot reach a database in memory.
inline bool outlives_process(const StoreSettings& settings) {
    return settings.data_dir.has_value() || settings.database_url.has_value();
}

// The file a data folder holds.
std::string database_path(const std::string& data_dir);
// Where the records live, for messages: the file, the URL without its password, or "memory".
std::string database_place(const StoreSettings& settings);

// Deletes an opened database, then lets go of what keeps its code loaded: PostgreSQL's database
// comes from a module loaded at run time, which must outlive it. One of this process's own code
// (SQLite, a test's) keeps nothing, and any `std::unique_ptr` to a database converts.
struct CloseDatabase {
    CloseDatabase() = default;
    explicit CloseDatabase(std::shared_ptr<const void> code) : keep_loaded(std::move(code)) {}
    template <class Made>
    CloseDatabase(std::default_delete<Made> /*made here*/) noexcept {}

    void operator()(Database* database) const { std::default_delete<Database>()(database); }

    std::shared_ptr<const void> keep_loaded;
};
using OpenedDatabase = std::unique_ptr<Database, CloseDatabase>;

// Whether the opener keeps other servers off the data folder while its database is open
// (store/data_folder_lock.hpp). A server does. The admin commands do not: they only add and
// remove accounts, rows of their own, which SQLite lets them write beside a running server.
enum class DataFolderUse { Hold, Share };

// Opened and migrated to the current schema; the error names the place and the reason, or the
// server that holds the data folder.
std::variant<OpenedDatabase, StoreError> open_database(const StoreSettings& settings,
                                                       DataFolderUse use = DataFolderUse::Hold);
// The SQLite part of that: a file in the data folder, or memory.
std::variant<OpenedDatabase, StoreError> open_sqlite(const StoreSettings& settings,
                                                     DataFolderUse use);

// One database for several threads, one at a time. The turn is a flag under a mutex rather than
// a timed mutex: a timed wait on a condition variable is one the thread sanitizer follows.
class SharedDatabase {
  public:
    explicit SharedDatabase(OpenedDatabase database) : database_(std::move(database)) {}

    template <class Function>
    decltype(auto) with_lock(Function&& function) {
        take_turn(std::nullopt);
        const Turn turn{*this};
        return std::forward<Function>(function)(*database_);
    }

    // The same within `limit`: the wait for the turn and every statement end by then. Nothing
    // when the turn did not come in time.
    template <class Function>
    auto within(std::chrono::steady_clock::duration limit, Function&& function)
        -> std::optional<std::invoke_result_t<Function, Database&>> {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        if (!take_turn(deadline)) return std::nullopt;
        const Turn turn{*this};
        struct Bounded {
            Database& database;
            ~Bounded() { database.finish_by(std::nullopt); }
        };
        const Bounded bounded{*database_};
        database_->finish_by(deadline);
        return std::forward<Function>(function)(*database_);
    }

  private:
    // Gives the turn back however the function ends.
    struct Turn {
        SharedDatabase& shared;
        ~Turn() {
            {
                const std::lock_guard<std::mutex> guard(shared.mutex_);
                shared.taken_ = false;
            }
            shared.given_back_.notify_one();
        }
    };

    // False when the deadline passed first.
    bool take_turn(std::optional<std::chrono::steady_clock::time_point> deadline) {
        std::unique_lock<std::mutex> lock(mutex_);
        const auto free = [this] { return !taken_; };
        if (!deadline) {
            given_back_.wait(lock, free);
        } else if (!given_back_.wait_until(lock, *deadline, free)) {
            return false;
        }
        taken_ = true;
        return true;
    }

    std::mutex mutex_;
    std::condition_variable given_back_;
    bool taken_ = false;
    OpenedDatabase database_;
};

}  // namespace dartem::store
