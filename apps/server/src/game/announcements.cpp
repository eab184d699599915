/*
 * Turns a list of timed texts into server chat. The editing functions carry an entry's `next` over
 * when its record compares equal and clear it otherwise; due_announcements reads and advances
 * `next`, and send_announcements passes on what that returns. The time comes in as `now`; no clock
 * is read here.
 */
#include "game/announcements.hpp"

#include <algorithm>
#include <chrono>

#include "game/events.hpp"
#include "game/game.hpp"

namespace dartem::game {

namespace {

AnnouncementSchedule::iterator find_announcement(AnnouncementSchedule& schedule, std::uint64_t id) {
    return std::find_if(schedule.begin(), schedule.end(), [&](const ScheduledAnnouncement& entry) {
        return entry.announcement.id == id;
    });
}

}  // namespace

void put_announcement(AnnouncementSchedule& schedule,
                      const records::AnnouncementRecord& announcement) {
    const auto found = find_announcement(schedule, announcement.id);
    if (found == schedule.end()) {
        // The first larger id marks the place: a new 2 goes between 1 and 3. With none larger this
        // is end(), and the entry is appended.
        const auto after =
            std::find_if(schedule.begin(), schedule.end(), [&](const ScheduledAnnouncement& entry) {
                return entry.announcement.id > announcement.id;
            });
        schedule.insert(after, ScheduledAnnouncement{announcement, std::nullopt});
        return;
    }
    if (found->announcement == announcement) return;
    *found = ScheduledAnnouncement{announcement, std::nullopt};
}

void drop_announcement(AnnouncementSchedule& schedule, std::uint64_t id) {
    const auto found = find_announcement(schedule, id);
    if (found != schedule.end()) schedule.erase(found);
}

void replace_announcements(AnnouncementSchedule& schedule,
                           const std::vector<records::AnnouncementRecord>& announcements) {
    AnnouncementSchedule replaced;
    replaced.reserve(announcements.size());
    for (const records::AnnouncementRecord& announcement : announcements) {
        // Looked up in the old schedule, which must stay whole until the swap below because `next`
        // is copied from it.
        const auto found = find_announcement(schedule, announcement.id);
        const bool same = found != schedule.end() && found->announcement == announcement;
        replaced.push_back(ScheduledAnnouncement{announcement, same ? found->next : std::nullopt});
    }
    schedule.swap(replaced);
}

std::vector<std::string> due_announcements(AnnouncementSchedule& schedule, TimePoint now) {
    std::vector<std::string> due;
    for (ScheduledAnnouncement& entry : schedule) {
        if (!entry.announcement.enabled) continue;
        if (entry.next && *entry.next > now) continue;
        const auto interval = std::chrono::minutes(entry.announcement.interval_minutes);
        // Counted from the planned turn, so small delays do not add up: due 12:00, run at
        // 12:00:05, every 10 minutes gives 12:10. Run at 12:25 instead, 12:10 is already past and
        // the next turn is 12:35.
        TimePoint next = entry.next.value_or(now) + interval;
        if (next <= now) next = now + interval;
        entry.next = next;
        due.push_back(entry.announcement.text);
    }
    return due;
}

void send_announcements(Game& game, TimePoint now) {
    for (std::string& text : due_announcements(game.announcements, now)) {
        // Nobody to read it: the turn passes all the same, and no chat event says it was sent.
        if (game.players.empty()) continue;
        // The text is copied here, before note_event takes it over.
        send_to_everybody(game, net::Chat{0, "SERVER", text});
        note_event(game, now, "chat", 0, "SERVER", {}, std::move(text));
    }
}

}  // namespace dartem::game
