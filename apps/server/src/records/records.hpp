// The operator's records as plain values, one set for the layers that keep them (the store) and
// the layers that show or make them (the control state, the panel, the game): times in whole
// seconds since the Unix epoch (UTC), addresses in the text form the ban list shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dartem::records {

using UnixSeconds = std::int64_t;

struct BanRecord {
    std::string ip;
    std::string name;  // the banned player's, when the ban named one
    std::string reason;
    std::string by;  // who gave it
    UnixSeconds created = 0;
    std::optional<UnixSeconds> expires;  // absent: permanent

    friend bool operator==(const BanRecord&, const BanRecord&) = default;
};

struct WarningRecord {
    std::string name;
    std::string ip;
    std::string reason;
    std::string by;
    UnixSeconds created = 0;
};

// What happened, as the panel's event list shows it: joins, time-outs, kicks, bans, unbans,
// warnings, world changes, chat lines and the server's start. Fields a kind has no use for are
// empty.
struct EventRecord {
    std::uint64_t seq = 0;
    UnixSeconds time = 0;
    std::string kind;
    std::uint16_t player_id = 0;
    std::string name;
    std::string ip;
    std::string text;
};

// One admin command, accepted or refused.
struct AuditRecord {
    std::uint64_t seq = 0;
    UnixSeconds time = 0;
    std::string by;
    std::string from;     // the client's IP address
    std::string route;    // method and path
    std::string params;   // the JSON body's text as sent, never a token
    std::string outcome;  // "ok", or the refusal's code
    // Identical refusals folded into this entry: itself and its repeats within the fold interval.
    std::uint64_t count = 1;
};

struct NoteRecord {
    std::string text;
    std::string by;
    UnixSeconds created = 0;
};

// One (name, address) of the player history, with its totals, as GET "/api/players" shows it.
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

// A named login to the panel. Only the SHA-256 of its token is kept: the token itself is shown
// once, when the account is made, and never stored.
struct AccountRecord {
    std::string name;
    std::string role;          // "viewer", "moderator" or "admin"
    std::string token_sha256;  // lowercase hexadecimal
    UnixSeconds created = 0;
};

// A server chat line sent to every player at its interval while it is on.
struct AnnouncementRecord {
    std::uint64_t id = 0;
    std::string text;
    std::uint32_t interval_minutes = 0;
    bool enabled = true;
    std::string by;  // who added or last changed it
    UnixSeconds created = 0;

    friend bool operator==(const AnnouncementRecord&, const AnnouncementRecord&) = default;
};

// An address a private server admits, with a note of whose it is.
struct AllowedPlayerRecord {
    std::string ip;
    std::string name;  // the note; may be empty
    std::string by;
    UnixSeconds created = 0;

    friend bool operator==(const AllowedPlayerRecord&, const AllowedPlayerRecord&) = default;
};

}  // namespace dartem::records
