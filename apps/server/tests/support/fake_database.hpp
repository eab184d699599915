// A database for the store thread's tests: it refuses the first writes it is told to refuse,
// then takes every write and remembers each as a short label; the bans written are read back, as
// a fleet's shared database gives them. Used under its SharedDatabase's lock, as the store thread
// uses a real one.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "store/database.hpp"

namespace dartem::testing {

// "ban IP", "unban IP", "warn REASON", "note TEXT", "audit ROUTE", "open NAME", "close REASON",
// "seen N" (the sessions' last-seen times) and an event as "KIND TEXT".
inline std::string write_label(const store::Write& write) {
    if (const auto* put = std::get_if<store::PutBan>(&write)) return "ban " + put->ban.ip;
    if (const auto* drop = std::get_if<store::DropBan>(&write)) return "unban " + drop->ip;
    if (const auto* warning = std::get_if<store::AddWarning>(&write))
        return "warn " + warning->warning.reason;
    if (const auto* note = std::get_if<store::AddNote>(&write)) return "note " + note->text;
    if (const auto* audit = std::get_if<store::AddAudit>(&write))
        return "audit " + audit->entry.route;
    if (const auto* open = std::get_if<store::OpenSession>(&write)) return "open " + open->name;
    if (const auto* close = std::get_if<store::CloseSession>(&write))
        return "close " + close->reason;
    if (const auto* seen = std::get_if<store::SessionsSeen>(&write))
        return fmt::format("seen {}", seen->sessions.size());
    const auto& event = std::get<store::AddEvent>(write).event;
    return fmt::format("{} {}", event.kind, event.text);
}

class FakeDatabase final : public store::Database {
  public:
    explicit FakeDatabase(int refused_first = 0) : refusals(refused_first) {}
    std::optional<store::StoreError> apply(const store::Write& write) override {
        if (refusals != 0) {
            if (refusals > 0) --refusals;
            return store::StoreError{"database is locked"};
        }
        written.push_back(write_label(write));
        if (const auto* put = std::get_if<store::PutBan>(&write)) {
            std::erase_if(bans, [&](const store::BanRecord& ban) { return ban.ip == put->ban.ip; });
            bans.push_back(put->ban);
        } else if (const auto* drop = std::get_if<store::DropBan>(&write)) {
            std::erase_if(bans, [&](const store::BanRecord& ban) { return ban.ip == drop->ip; });
        }
        return std::nullopt;
    }
    std::variant<std::vector<store::BanRecord>, store::StoreError> bans_in_force(
        store::UnixSeconds) override {
        return bans;
    }
    std::variant<std::vector<store::EventRecord>, store::StoreError> recent_events(
        std::size_t) override {
        return std::vector<store::EventRecord>{};
    }
    std::variant<std::vector<store::AuditRecord>, store::StoreError> recent_audit(
        std::size_t) override {
        return std::vector<store::AuditRecord>{};
    }
    std::variant<std::vector<store::PlayerRecord>, store::StoreError> find_players(
        std::string_view, store::UnixSeconds, std::size_t) override {
        return std::vector<store::PlayerRecord>{};
    }
    std::optional<store::StoreError> close_lost_sessions() override { return std::nullopt; }
    std::optional<store::StoreError> checkpoint() override { return std::nullopt; }
    std::variant<std::uint64_t, store::StoreError> forget_older(store::AgedList, store::UnixSeconds,
                                                                std::size_t) override {
        return std::uint64_t{0};
    }
    std::variant<std::uint64_t, store::StoreError> size_bytes() override {
        return std::uint64_t{0};
    }
    void finish_by(std::optional<std::chrono::steady_clock::time_point>) override {}
    std::variant<std::vector<store::AccountRecord>, store::StoreError> accounts() override {
        return std::vector<store::AccountRecord>{};
    }
    std::variant<bool, store::StoreError> add_account(const store::AccountRecord&) override {
        return false;
    }
    std::variant<bool, store::StoreError> remove_account(std::string_view) override {
        return false;
    }

    int refusals;  // writes still to refuse; below 0, every write
    std::vector<std::string> written;
    std::vector<store::BanRecord> bans;  // in force, as a read of the bans finds them
};

}  // namespace dartem::testing
