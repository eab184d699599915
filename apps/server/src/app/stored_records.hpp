// The records at start: the database opened and migrated, and what the server holds in memory
// from it (the bans in force, the latest events and audit entries, the panel's accounts, the
// announcements and the allowed players).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "control/accounts.hpp"
#include "control/control_state.hpp"
#include "store/database.hpp"

namespace dartem::app {

struct StoredRecords {
    std::shared_ptr<store::SharedDatabase> database;  // the store thread's, for its writes
    // The panel's reads, on a connection of their own beside the writes', so a write waiting on
    // the database holds no read: kept open for a URL; the writes' own for a database in memory;
    // none for a data folder, where each search opens one and closes it (one kept open would keep
    // a lost log from being begun again).
    std::shared_ptr<store::SharedDatabase> reads;
    std::vector<store::BanRecord> bans;
    std::deque<records::EventRecord> events;
    std::deque<records::AuditRecord> audit;
    control::AccountTable accounts;
    std::vector<records::AnnouncementRecord> announcements;
    std::vector<records::AllowedPlayerRecord> allowed_players;
    std::uint64_t database_bytes = 0;  // what the records take; 0 when it cannot be measured
};

// How often a running server reads the accounts again: an account added or removed by the admin
// commands counts within this, well inside the 5 s promised.
inline constexpr std::chrono::milliseconds ACCOUNT_RELOAD_INTERVAL{1000};

// The accounts as the panel looks them up; one whose role this server does not know is left
// out, so it can do nothing rather than too much.
control::AccountTable account_table(const std::vector<store::AccountRecord>& accounts);

// Reads the accounts and publishes them; when they cannot be read, the table published before
// stays.
void reload_accounts(store::SharedDatabase& database, control::PublishedAccounts& published);

// The history search the panel is given: at most MAX_PLAYERS_FOUND pairs; nothing when the
// database fails or has not answered within PANEL_READ_DEADLINE (the wait for the connection
// included), so a stalled database costs a panel request this long and no more.
inline constexpr std::size_t MAX_PLAYERS_FOUND = 100;
inline constexpr std::chrono::milliseconds PANEL_READ_DEADLINE{1500};
control::FindPlayers player_search(const store::StoreSettings& settings,
                                   std::shared_ptr<store::SharedDatabase> reads);

// The reason, naming the place, when the database cannot be opened, migrated or read.
std::variant<StoredRecords, std::string> open_records(const store::StoreSettings& settings,
                                                      store::UnixSeconds now);

}  // namespace dartem::app
