/*
 * Opens the record store at start, copies what the server keeps in memory out of it, and supplies
 * the two later readers: the account reload and the player search. The connections chosen in
 * open_records decide how player_search works afterwards, since a null reads pointer makes it open
 * a database for each search. Store calls hand back either a value or a StoreError, and each
 * caller here turns the error into its own result: a text, an empty optional or no change.
 */
#include "app/stored_records.hpp"

#include <chrono>
#include <utility>

#include <fmt/format.h>

namespace dartem::app {

control::AccountTable account_table(const std::vector<store::AccountRecord>& accounts) {
    control::AccountTable table;
    for (const store::AccountRecord& account : accounts) {
        // An unknown role is skipped without a log line. emplace keeps the first entry when two
        // accounts share a token hash, so the order of the records matters then.
        if (const auto role = control::parse_role(account.role))
            table.emplace(account.token_sha256, control::Account{account.name, *role});
    }
    return table;
}

void reload_accounts(store::SharedDatabase& database, control::PublishedAccounts& published) {
    // The lock covers only the read; the table is built and published after it is released.
    auto read = database.with_lock([](store::Database& records) { return records.accounts(); });
    if (const auto* accounts = std::get_if<std::vector<store::AccountRecord>>(&read)) {
        published.publish(std::make_shared<const control::AccountTable>(account_table(*accounts)));
    }
}

control::FindPlayers player_search(const store::StoreSettings& settings,
                                   std::shared_ptr<store::SharedDatabase> reads) {
    // The lambda holds its own copy of the settings and a share of the connection, so it can
    // outlive this call.
    return [settings, reads](std::string_view text,
                             std::int64_t now) -> std::optional<std::vector<store::PlayerRecord>> {
        // Taken before any opening, so that time counts too: if opening takes 400 ms, 1100 of the
        // 1500 ms are left for the query.
        const auto deadline = std::chrono::steady_clock::now() + PANEL_READ_DEADLINE;
        std::shared_ptr<store::SharedDatabase> database = reads;
        if (database == nullptr) {
            auto opened = store::open_database(settings, store::DataFolderUse::Share);
            if (std::holds_alternative<store::StoreError>(opened)) return std::nullopt;
            database = std::make_shared<store::SharedDatabase>(
                std::get<store::OpenedDatabase>(std::move(opened)));
        }
        auto found = database->within(deadline - std::chrono::steady_clock::now(),
                                      [&](store::Database& records) {
                                          return records.find_players(text, now, MAX_PLAYERS_FOUND);
                                      });
        // Two failures end alike here: no answer in time, and an answer that is an error. An empty
        // list is neither; it means nobody matched.
        if (!found || std::holds_alternative<store::StoreError>(*found)) return std::nullopt;
        return std::get<std::vector<store::PlayerRecord>>(std::move(*found));
    };
}

std::variant<StoredRecords, std::string> open_records(const store::StoreSettings& settings,
                                                      store::UnixSeconds now) {
    auto opened = store::open_database(settings);
    if (auto* error = std::get_if<store::StoreError>(&opened)) return error->text;
    StoredRecords records;
    records.database =
        std::make_shared<store::SharedDatabase>(std::get<store::OpenedDatabase>(std::move(opened)));
    // Three outcomes: records that end with the process share one connection, a shared database
    // gets a second one below, and otherwise reads stays null.
    if (!store::outlives_process(settings)) records.reads = records.database;
    if (store::is_shared(settings)) {
        auto beside = store::open_database(settings);
        if (auto* error = std::get_if<store::StoreError>(&beside)) return error->text;
        records.reads = std::make_shared<store::SharedDatabase>(
            std::get<store::OpenedDatabase>(std::move(beside)));
    }
    // For errors after opening; those from opening are returned above as they come.
    const auto unreadable = [&](const store::StoreError& error) {
        return fmt::format("cannot read the records from {}: {}", store::database_place(settings),
                           error.text);
    };
    return records.database->with_lock(
        [&](store::Database& database) -> std::variant<StoredRecords, std::string> {
            // Runs before the reads below, and its failure stops the start as theirs do.
            if (auto error = database.close_lost_sessions()) return unreadable(*error);
            auto bans = database.bans_in_force(now);
            if (auto* error = std::get_if<store::StoreError>(&bans)) return unreadable(*error);
            records.bans = std::get<std::vector<store::BanRecord>>(std::move(bans));
            auto events = database.recent_events(control::EVENT_RING_SIZE);
            if (auto* error = std::get_if<store::StoreError>(&events)) return unreadable(*error);
            for (store::EventRecord& event : std::get<std::vector<store::EventRecord>>(events))
                records.events.push_back(std::move(event));
            auto audit = database.recent_audit(control::AUDIT_RING_SIZE);
            if (auto* error = std::get_if<store::StoreError>(&audit)) return unreadable(*error);
            for (store::AuditRecord& entry : std::get<std::vector<store::AuditRecord>>(audit))
                records.audit.push_back(std::move(entry));
            auto accounts = database.accounts();
            if (auto* error = std::get_if<store::StoreError>(&accounts)) return unreadable(*error);
            records.accounts = account_table(std::get<std::vector<store::AccountRecord>>(accounts));
            auto announcements = database.announcements();
            if (auto* error = std::get_if<store::StoreError>(&announcements))
                return unreadable(*error);
            records.announcements =
                std::get<std::vector<store::AnnouncementRecord>>(std::move(announcements));
            auto allowed = database.allowed_players();
            if (auto* error = std::get_if<store::StoreError>(&allowed)) return unreadable(*error);
            records.allowed_players =
                std::get<std::vector<store::AllowedPlayerRecord>>(std::move(allowed));
            // Unlike the reads above, a failure here does not stop the start.
            const auto size = database.size_bytes();
            if (const auto* bytes = std::get_if<std::uint64_t>(&size))
                records.database_bytes = *bytes;
            // records is captured by reference, so without the move the return would copy it all.
            return std::move(records);
        });
}

}  // namespace dartem::app
