#include "webpanel/report.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <iterator>
#include <optional>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "dartem/net/message.hpp"

namespace dartem::webpanel {

std::string escape_json_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '/':
                out += "\\/";
                break;
            case '<':
                out += "\\u003c";
                break;
            case '>':
                out += "\\u003e";
                break;
            default:
                // Control bytes without a case of their own are dropped, not escaped. The cast
                // matters where char is signed: a UTF-8 byte such as 0xC3 would be negative,
                // compare below 0x20 and be lost.
                if (static_cast<unsigned char>(c) >= 0x20) out += c;
                break;
        }
    }
    return out;
}

namespace {

// Fixed-point numbers come from the exact value of each f32: widening to double is exact, and fmt
// rounds the exact binary value to the requested decimals.
void append_player(std::string& out, const control::PlayerSnapshot& player) {
    // The iterator holds the string itself, not a position in it, so it may be mixed freely with
    // += and still appends at the end.
    auto it = std::back_inserter(out);
    const net::PlayerState& state = player.state;
    fmt::format_to(it, "{{\"id\":{},\"name\":\"", player.id);
    out += escape_json_text(player.name);
    out += "\",\"addr\":\"";
    out += escape_json_text(player.addr);
    // The string opened for "addr" is closed by the first character of this format. Hashes go out
    // as quoted hex without padding, so 255 reads "0xff". The braces in int{} and unsigned{}
    // accept only conversions that cannot lose a value.
    fmt::format_to(it,
                   "\",\"rx_packets\":{},\"pos\":[{:.2f},{:.2f},{:.2f}],\"vel\":[{:.2f},{:.2f},"
                   "{:.2f}],\"heading\":{:.1f},\"ped_hash\":\"0x{:x}\",\"veh_hash\":\"0x{:x}\","
                   "\"weapon_hash\":\"0x{:x}\",\"seat\":{},\"move_state\":{},\"hp\":{},"
                   "\"veh_flags\":{},\"connected_secs\":{},\"rx_rate\":{:.1f}}}",
                   player.rx_packets, static_cast<double>(state.pos.x),
                   static_cast<double>(state.pos.y), static_cast<double>(state.pos.z),
                   static_cast<double>(state.vel.x), static_cast<double>(state.vel.y),
                   static_cast<double>(state.vel.z), static_cast<double>(state.heading),
                   state.ped_hash, state.veh_hash, state.weapon_hash, int{state.seat},
                   unsigned{state.move_state}, state.hp, unsigned{state.veh_flags},
                   player.connected_secs, static_cast<double>(player.rx_rate));
}

// The ghost's overrides as the page's fields show them: null where the ghost follows the player.
template <class Value>
void append_optional_hash(std::string& out, const std::optional<Value>& value) {
    // A set value of 0 gives "0x0" in quotes, which stays distinct from the bare null of an unset
    // one.
    if (value) {
        fmt::format_to(std::back_inserter(out), "\"0x{:x}\"", *value);
    } else {
        out += "null";
    }
}

// Starts with a comma and closes only its own object, so it must follow a finished member of an
// object that is still open.
void append_ghost_settings(std::string& out, const control::GhostSettings& ghost) {
    auto it = std::back_inserter(out);
    fmt::format_to(it,
                   ",\"ghost_settings\":{{\"ped_hash\":\"0x{:x}\",\"veh_hash\":", ghost.ped_hash);
    append_optional_hash(out, ghost.veh_hash);
    out += ",\"weapon_hash\":";
    append_optional_hash(out, ghost.weapon_hash);
    out += ",\"hp\":";
    // Tests presence, not the number: an override of 0 is written as 0.
    if (ghost.hp) {
        fmt::format_to(it, "{}", *ghost.hp);
    } else {
        out += "null";
    }
    out += ",\"veh_flags\":";
    if (ghost.veh_flags) {
        fmt::format_to(it, "{}", unsigned{*ghost.veh_flags});
    } else {
        out += "null";
    }
    fmt::format_to(it, ",\"aim\":{},\"ragdoll\":{}}}", ghost.aim, ghost.ragdoll);
}

}  // namespace

std::uint64_t uptime_secs(control::TimePoint start, control::TimePoint now) {
    // Without this, a start two seconds after now would give -2, which the unsigned cast turns
    // into a number near 2^64.
    if (now < start) return 0;
    // Whole seconds only, cut off and not rounded: 59.9 seconds give 59.
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(now - start).count());
}

// Fields not named here keep their defaults in the copy, and a report built from it would show
// those defaults without any error. The start time is taken along although build_state_report()
// does not read it, since that function receives the uptime as a finished number.
control::ControlState copy_reported_fields(const control::ControlState& state) {
    control::ControlState copy;
    copy.ghost = state.ghost;
    copy.bind_addr = state.bind_addr;
    copy.players = state.players;
    copy.world_weather = state.world_weather;
    copy.mirror = state.mirror;
    copy.world_hour = state.world_hour;
    copy.world_minute = state.world_minute;
    copy.started = state.started;
    copy.ghost_pos = state.ghost_pos;
    copy.player_slots = state.player_slots;
    return copy;
}

std::string build_state_report(const control::ControlState& state, std::uint64_t uptime) {
    std::string out;
    // Only an estimate to save reallocations: ten players reserve 4512 bytes, and longer text
    // still fits because the string grows.
    out.reserve(512 + state.players.size() * 400);
    auto it = std::back_inserter(out);
    out += "{\"bind_addr\":\"";
    out += escape_json_text(state.bind_addr);
    const control::GhostSettings& ghost = state.ghost;
    fmt::format_to(it,
                   "\",\"protocol_version\":{},\"uptime_secs\":{},\"mirror\":{},\"world_hour\":{},"
                   "\"world_minute\":{},\"world_weather\":\"0x{:x}\",\"ghost\":{{\"offset_x\":"
                   "{:.2f},\"offset_y\":{:.2f},\"offset_z\":{:.2f},\"anim_mode\":\"",
                   unsigned{net::PROTOCOL_VERSION}, uptime, state.mirror,
                   unsigned{state.world_hour}, unsigned{state.world_minute}, state.world_weather,
                   static_cast<double>(ghost.offset_x), static_cast<double>(ghost.offset_y),
                   static_cast<double>(ghost.offset_z));
    // The format above stops inside the open quote of "anim_mode". The next append closes that
    // quote and the ghost object, then opens the player array.
    out += escape_json_text(ghost.anim_mode);
    out += "\"},\"players\":[";
    for (std::size_t i = 0; i < state.players.size(); ++i) {
        if (i > 0) out += ',';
        append_player(out, state.players[i]);
    }
    out += "],\"server_version\":\"";
    out += escape_json_text(DARTEM_VERSION);
    out += "\",\"ghost_pos\":";
    if (state.ghost_pos) {
        fmt::format_to(it, "[{:.2f},{:.2f},{:.2f}]", static_cast<double>(state.ghost_pos->x),
                       static_cast<double>(state.ghost_pos->y),
                       static_cast<double>(state.ghost_pos->z));
    } else {
        out += "null";
    }
    append_ghost_settings(out, ghost);
    // Of the three closing braces, the first ends the placeholder and the other two print the
    // single brace that closes the whole report.
    fmt::format_to(it, ",\"player_slots\":{}}}", state.player_slots);
    return out;
}

std::string build_bans_report(const std::vector<control::BanEntry>& bans, control::TimePoint now) {
    std::string out = "{\"bans\":[";
    for (std::size_t i = 0; i < bans.size(); ++i) {
        const control::BanEntry& ban = bans[i];
        if (i > 0) out += ',';
        out += "{\"ip\":\"";
        out += escape_json_text(records::to_text(ban.ip));
        out += "\",\"name\":\"";
        out += escape_json_text(ban.name);
        out += "\",\"reason\":\"";
        out += escape_json_text(ban.reason);
        out += "\",\"expires_in_secs\":";
        // Rounded up, so a ban that still holds never shows 0.
        out += ban.expires
                   ? fmt::format("{}", (std::chrono::ceil<std::chrono::seconds>(std::max(
                                            *ban.expires - now, control::Clock::duration::zero())))
                                           .count())
                   : "null";
        out += ",\"by\":\"";
        out += escape_json_text(ban.by);
        out += "\",\"created\":\"";
        out += utc_time_text(ban.created);
        out += "\"}";
    }
    out += "]}";
    return out;
}

namespace {

// Writes the comma first, so the object must already have a member. The key is copied unescaped
// and has to be plain text; only the value is escaped.
void append_text(std::string& out, std::string_view key, std::string_view value) {
    out += ",\"";
    out += key;
    out += "\":\"";
    out += escape_json_text(value);
    out += '"';
}

// The entries after `after`, rendered one by one, and the newest number held.
template <class Entry, class Render>
std::string build_after(const std::deque<Entry>& entries, std::uint64_t after,
                        std::string_view list_key, Render render) {
    // Takes the last entry as the newest, so the deque must be ordered by rising number. With
    // entries 5, 6 and 7 and `after` 5, the reply holds 6 and 7 and "next" is 7, which the caller
    // can pass as the following `after`. An empty deque gives 0.
    const std::uint64_t next = entries.empty() ? 0 : entries.back().seq;
    std::string out = fmt::format("{{\"next\":{},\"{}\":[", next, list_key);
    // A flag and not the index decides on the comma, because skipped entries may come before the
    // first one written.
    bool first = true;
    for (const Entry& entry : entries) {
        if (entry.seq <= after) continue;
        if (!first) out += ',';
        first = false;
        // The number and time open each object, which is what lets the render callbacks begin
        // every field with a comma.
        fmt::format_to(std::back_inserter(out), "{{\"seq\":{},\"time\":\"{}\"", entry.seq,
                       utc_time_text(entry.time));
        render(out, entry);
        out += '}';
    }
    out += "]}";
    return out;
}

}  // namespace

std::string build_events_report(const std::deque<records::EventRecord>& events,
                                std::uint64_t after) {
    return build_after(
        events, after, "events", [](std::string& out, const records::EventRecord& event) {
            append_text(out, "kind", event.kind);
            fmt::format_to(std::back_inserter(out), ",\"player_id\":{}", event.player_id);
            append_text(out, "name", event.name);
            append_text(out, "ip", event.ip);
            append_text(out, "text", event.text);
        });
}

std::string build_audit_report(const std::deque<records::AuditRecord>& entries,
                               std::uint64_t after) {
    return build_after(
        entries, after, "audit", [](std::string& out, const records::AuditRecord& entry) {
            append_text(out, "by", entry.by);
            append_text(out, "from", entry.from);
            append_text(out, "route", entry.route);
            append_text(out, "params", entry.params);
            append_text(out, "outcome", entry.outcome);
            // Only a folded entry: every other stands for one command.
            if (entry.count > 1)
                fmt::format_to(std::back_inserter(out), ",\"count\":{}", entry.count);
        });
}

std::string build_players_report(const std::vector<records::PlayerRecord>& players) {
    std::string out = "{\"players\":[";
    auto it = std::back_inserter(out);
    for (std::size_t i = 0; i < players.size(); ++i) {
        const records::PlayerRecord& player = players[i];
        if (i > 0) out += ',';
        out += "{\"name\":\"";
        out += escape_json_text(player.name);
        out += '"';
        append_text(out, "ip", player.ip);
        fmt::format_to(it,
                       ",\"first_seen\":\"{}\",\"last_seen\":\"{}\",\"sessions\":{},"
                       "\"play_secs\":{},\"warnings\":{},\"notes\":[",
                       utc_time_text(player.first_seen), utc_time_text(player.last_seen),
                       player.sessions, player.play_secs, player.warnings);
        for (std::size_t n = 0; n < player.notes.size(); ++n) {
            if (n > 0) out += ',';
            out += "{\"text\":\"";
            out += escape_json_text(player.notes[n].text);
            out += '"';
            append_text(out, "by", player.notes[n].by);
            fmt::format_to(it, ",\"created\":\"{}\"}}", utc_time_text(player.notes[n].created));
        }
        fmt::format_to(it, "],\"banned\":{}}}", player.banned);
    }
    out += "]}";
    return out;
}

// Gives ISO 8601 text in UTC, so 0 becomes "1970-01-01T00:00:00Z". fmt::gmtime() fills a struct of
// its own, where std::gmtime() returns a shared buffer that concurrent threads could overwrite. It
// throws for a time it cannot convert.
std::string utc_time_text(std::int64_t unix_seconds) {
    const std::time_t time = static_cast<std::time_t>(unix_seconds);
    return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", fmt::gmtime(time));
}

}  // namespace dartem::webpanel
