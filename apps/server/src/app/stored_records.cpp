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

}  // namespace

std::variant<StoredRecords, std::string> open_records(const store::StoreSettings& settings,
                                                      store::UnixSeconds now) {
    auto opened = store::open_database(settings);
    if (auto* error = std::get_if<store::StoreError>(&opened)) return error->text;
    StoredRecords records;
    records.database = std::make_shared<store::SharedDatabase>(
        std::get<std::unique_ptr<store::Database>>(std::move(opened)));
    const auto unreadable = [&](const store::StoreError& error) {
        return fmt::format("cannot read the records from {}: {}", store::database_place(settings),
                           error.text);
    };
    return records.database->with_lock(
        [&](store::Database& database) -> std::variant<StoredRecords, std::string> {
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
            return std::move(records);
        });
}

}  // namespace dartem::app
