#include "webpanel/report.hpp"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <optional>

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
    auto it = std::back_inserter(out);
    const net::PlayerState& state = player.state;
    fmt::format_to(it, "{{\"id\":{},\"name\":\"", player.id);
    out += escape_json_text(player.name);
    out += "\",\"addr\":\"";
    out += escape_json_text(player.addr);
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
    if (value) {
        fmt::format_to(std::back_inserter(out), "\"0x{:x}\"", *value);
    } else {
        out += "null";
    }
}

void append_ghost_settings(std::string& out, const control::GhostSettings& ghost) {
    auto it = std::back_inserter(out);
    fmt::format_to(it,
                   ",\"ghost_settings\":{{\"ped_hash\":\"0x{:x}\",\"veh_hash\":", ghost.ped_hash);
    append_optional_hash(out, ghost.veh_hash);
    out += ",\"weapon_hash\":";
    append_optional_hash(out, ghost.weapon_hash);
    out += ",\"hp\":";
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
    if (now < start) return 0;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(now - start).count());
}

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
    fmt::format_to(it, ",\"player_slots\":{}}}", state.player_slots);
    return out;
}

std::string build_bans_report(const std::vector<control::BanEntry>& bans, control::TimePoint now) {
    std::string out = "{\"bans\":[";
    for (std::size_t i = 0; i < bans.size(); ++i) {
        const control::BanEntry& ban = bans[i];
        if (i > 0) out += ',';
        out += "{\"ip\":\"";
        out += escape_json_text(ban.ip);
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
        out += '}';
    }
    out += "]}";
    return out;
}

}  // namespace dartem::webpanel
