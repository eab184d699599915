// The records at start: the database opened and migrated, and what the server holds in memory
// from it (the bans in force, the latest events and audit entries).
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "control/control_state.hpp"
#include "store/database.hpp"

namespace dartem::app {

struct StoredRecords {
    std::shared_ptr<store::SharedDatabase> database;
    std::vector<store::BanRecord> bans;
    std::deque<control::EventEntry> events;
    std::deque<control::AuditEntry> audit;
};

// The history search the panel is given: at most MAX_PLAYERS_FOUND pairs; nothing when the
// database fails.
inline constexpr std::size_t MAX_PLAYERS_FOUND = 100;
control::FindPlayers player_search(std::shared_ptr<store::SharedDatabase> database);

// The reason, naming the place, when the database cannot be opened, migrated or read.
std::variant<StoredRecords, std::string> open_records(const store::StoreSettings& settings,
                                                      store::UnixSeconds now);

}  // namespace dartem::app
