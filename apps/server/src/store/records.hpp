// The operator's records as the store keeps them: plain values, times in whole seconds since the
// Unix epoch (UTC), addresses in the text form the ban list shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace dartem::store {

using UnixSeconds = std::int64_t;

struct BanRecord {
    std::string ip;
    std::string name;  // the banned player's, when the ban named one
    std::string reason;
    std::string by;  // who gave it
    UnixSeconds created = 0;
    std::optional<UnixSeconds> expires;  // absent: permanent
};

// A ban given or renewed; it replaces an earlier ban of the same address.
struct PutBan {
    BanRecord ban;
};

struct DropBan {
    std::string ip;
};

struct WarningRecord {
    std::string name;
    std::string ip;
    std::string reason;
    std::string by;
    UnixSeconds created = 0;
};

struct AddWarning {
    WarningRecord warning;
};

struct EventRecord {
    std::uint64_t seq = 0;
    UnixSeconds time = 0;
    std::string kind;
    std::uint16_t player_id = 0;
    std::string name;
    std::string ip;
    std::string text;
};

struct AuditRecord {
    std::uint64_t seq = 0;
    UnixSeconds time = 0;
    std::string by;
    std::string from;
    std::string route;
    std::string params;
    std::string outcome;
};

// A stay on the server, numbered by its join event.
struct OpenSession {
    std::uint64_t id = 0;
    std::string name;
    std::string ip;
    UnixSeconds joined = 0;
};

struct CloseSession {
    std::uint64_t id = 0;
    UnixSeconds left = 0;
    std::string reason;  // "timeout", "kick" or "ban"
};

struct AddNote {
    std::string name;
    std::string ip;
    std::string text;
    std::string by;
    UnixSeconds created = 0;
};

struct NoteRecord {
    std::string text;
    std::string by;
    UnixSeconds created = 0;
};

// One (name, address) of the history, with its totals.
struct PlayerRecord {
    std::string name;
    std::string ip;
    UnixSeconds first_seen = 0;
    UnixSeconds last_seen = 0;
    std::uint64_t sessions = 0;
    std::uint64_t play_secs = 0;
    std::uint64_t warnings = 0;
    std::vector<NoteRecord> notes;
    bool banned = false;
};

struct AddEvent {
    EventRecord event;
};

struct AddAudit {
    AuditRecord entry;
};

// A named login to the panel. Only the SHA-256 of its token is kept: the token itself is shown
// once, when the account is made, and never stored.
struct AccountRecord {
    std::string name;
    std::string role;          // "viewer", "moderator" or "admin"
    std::string token_sha256;  // lowercase hexadecimal
    UnixSeconds created = 0;
};

// One change for the store thread to write.
using Write = std::variant<PutBan, DropBan, AddWarning, AddEvent, AddAudit, OpenSession,
                           CloseSession, AddNote>;

}  // namespace dartem::store
