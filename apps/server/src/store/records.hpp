// The changes the store thread writes, as plain values. The records themselves are the records
// layer's (records/records.hpp); the store names them as its own, since its interface and both
// databases are written in them.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "records/records.hpp"

namespace dartem::store {

using records::AccountRecord;
using records::AuditRecord;
using records::BanRecord;
using records::EventRecord;
using records::NoteRecord;
using records::PlayerRecord;
using records::UnixSeconds;
using records::WarningRecord;

// A ban given or renewed; it replaces an earlier ban of the same address.
struct PutBan {
    BanRecord ban;
};

struct DropBan {
    std::string ip;
};

struct AddWarning {
    WarningRecord warning;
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
    std::string reason;  // "timeout", "kick", "ban" or "server_stop"
};

// When the player of an open session was last heard from.
struct SessionSeen {
    std::uint64_t id = 0;
    UnixSeconds seen = 0;
};

// The open sessions' last-seen times, written together now and then, so that a run that ends
// without a stop leaves each stay's end known to within that while.
struct SessionsSeen {
    std::vector<SessionSeen> sessions;
};

// "[[id,seen],...]": the one value both databases read the pairs from, in one statement.
inline std::string pairs_as_json(const SessionsSeen& seen) {
    std::string json = "[";
    for (const SessionSeen& session : seen.sessions) {
        if (json.size() > 1) json += ',';
        json += '[' + std::to_string(session.id) + ',' + std::to_string(session.seen) + ']';
    }
    return json + ']';
}

struct AddNote {
    std::string name;
    std::string ip;
    std::string text;
    std::string by;
    UnixSeconds created = 0;
};

struct AddEvent {
    EventRecord event;
};

struct AddAudit {
    AuditRecord entry;
};

// One change for the store thread to write.
using Write = std::variant<PutBan, DropBan, AddWarning, AddEvent, AddAudit, OpenSession,
                           CloseSession, AddNote, SessionsSeen>;

}  // namespace dartem::store
