/*
 * Writes two JSON documents by hand, appending one object per record in the order of the vector
 * given. Text taken from a record goes through escape_json_text, since a raw quote in it would end
 * the JSON string early, while ids, minutes and booleans are written bare.
 */
#include "webpanel/lists_report.hpp"

#include <cstddef>

#include <fmt/format.h>

#include "webpanel/report.hpp"

namespace dartem::webpanel {

std::string build_announcements_report(
    const std::vector<records::AnnouncementRecord>& announcements) {
    std::string out = "{\"announcements\":[";
    for (std::size_t i = 0; i < announcements.size(); ++i) {
        const records::AnnouncementRecord& announcement = announcements[i];
        // The comma goes before each element but the first, so none trails, and an empty list
        // gives {"announcements":[]}.
        if (i > 0) out += ',';
        out += fmt::format(
            "{{\"id\":{},\"text\":\"{}\",\"interval_minutes\":{},\"enabled\":{},\"by\":\"{}\","
            "\"created\":\"{}\"}}",
            announcement.id, escape_json_text(announcement.text), announcement.interval_minutes,
            announcement.enabled, escape_json_text(announcement.by),
            utc_time_text(announcement.created));
    }
    out += "]}";
    return out;
}

std::string build_allowed_report(const std::vector<records::AllowedPlayerRecord>& players,
                                 bool private_server) {
    // Doubled braces are fmt's escape for one literal brace; the bool prints as true or false,
    // which is valid JSON unquoted.
    std::string out = fmt::format("{{\"private\":{},\"players\":[", private_server);
    for (std::size_t i = 0; i < players.size(); ++i) {
        const records::AllowedPlayerRecord& player = players[i];
        if (i > 0) out += ',';
        out += fmt::format("{{\"ip\":\"{}\",\"name\":\"{}\",\"by\":\"{}\",\"created\":\"{}\"}}",
                           escape_json_text(player.ip), escape_json_text(player.name),
                           escape_json_text(player.by), utc_time_text(player.created));
    }
    out += "]}";
    return out;
}

}  // namespace dartem::webpanel
