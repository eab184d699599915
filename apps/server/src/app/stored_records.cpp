#include "app/stored_records.hpp"

#include <utility>

#include <fmt/format.h>

namespace dartem::app {

namespace {

control::EventEntry entry_of(store::EventRecord record) {
    return control::EventEntry{record.seq,
                               record.time,
                               std::move(record.kind),
                               record.player_id,
                               std::move(record.name),
                               std::move(record.ip),
                               std::move(record.text)};
}

control::AuditEntry entry_of(store::AuditRecord record) {
    return control::AuditEntry{record.seq,
                               record.time,
                               std::move(record.by),
                               std::move(record.from),
                               std::move(record.route),
                               std::move(record.params),
                               std::move(record.outcome)};
}

control::PlayerHistory history_of(store::PlayerRecord record) {
    control::PlayerHistory player{
        std::move(record.name), std::move(record.ip), record.first_seen, record.last_seen,
        record.sessions,        record.play_secs,     record.warnings,   {},
        record.banned};
    for (store::NoteRecord& note : record.notes)
        player.notes.push_back({std::move(note.text), std::move(note.by), note.created});
    return player;
}

}  // namespace

control::AccountTable account_table(const std::vector<store::AccountRecord>& accounts) {
    control::AccountTable table;
    for (const store::AccountRecord& account : accounts) {
        if (const auto role = control::parse_role(account.role))
            table.emplace(account.token_sha256, control::Account{account.name, *role});
    }
    return table;
}

void reload_accounts(store::SharedDatabase& database, control::PublishedAccounts& published) {
    auto read = database.with_lock([](store::Database& records) { return records.accounts(); });
    if (const auto* accounts = std::get_if<std::vector<store::AccountRecord>>(&read)) {
        published.publish(std::make_shared<const control::AccountTable>(account_table(*accounts)));
    }
}

control::FindPlayers player_search(std::shared_ptr<store::SharedDatabase> database) {
    return [database](std::string_view text,
                      std::int64_t now) -> std::optional<std::vector<control::PlayerHistory>> {
        auto found = database->with_lock([&](store::Database& records) {
            return records.find_players(text, now, MAX_PLAYERS_FOUND);
        });
        if (std::holds_alternative<store::StoreError>(found)) return std::nullopt;
        std::vector<control::PlayerHistory> players;
        for (store::PlayerRecord& record : std::get<std::vector<store::PlayerRecord>>(found))
            players.push_back(history_of(std::move(record)));
        return players;
    };
}

std::variant<StoredRecords, std::string> open_records(const store::StoreSettings& settings,
                                                      store::UnixSeconds now) {
    auto opened = store::open_database(settings);
    if (auto* error = std::get_if<store::StoreError>(&opened)) return error->text;
    StoredRecords records;
    records.database =
        std::make_shared<store::SharedDatabase>(std::get<store::OpenedDatabase>(std::move(opened)));
    const auto unreadable = [&](const store::StoreError& error) {
        return fmt::format("cannot read the records from {}: {}", store::database_place(settings),
                           error.text);
    };
    return records.database->with_lock(
        [&](store::Database& database) -> std::variant<StoredRecords, std::string> {
            if (auto error = database.close_lost_sessions()) return unreadable(*error);
            auto bans = database.bans_in_force(now);
            if (auto* error = std::get_if<store::StoreError>(&bans)) return unreadable(*error);
            records.bans = std::get<std::vector<store::BanRecord>>(std::move(bans));
            auto events = database.recent_events(control::EVENT_RING_SIZE);
            if (auto* error = std::get_if<store::StoreError>(&events)) return unreadable(*error);
            for (store::EventRecord& event : std::get<std::vector<store::EventRecord>>(events))
                records.events.push_back(entry_of(std::move(event)));
            auto audit = database.recent_audit(control::AUDIT_RING_SIZE);
            if (auto* error = std::get_if<store::StoreError>(&audit)) return unreadable(*error);
            for (store::AuditRecord& entry : std::get<std::vector<store::AuditRecord>>(audit))
                records.audit.push_back(entry_of(std::move(entry)));
            auto accounts = database.accounts();
            if (auto* error = std::get_if<store::StoreError>(&accounts)) return unreadable(*error);
            records.accounts = account_table(std::get<std::vector<store::AccountRecord>>(accounts));
            return std::move(records);
        });
}

}  // namespace dartem::app
