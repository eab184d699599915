// The announcements as the loop sends them: each a server chat line to every player, first at the
// periodic run after it is added, changed or turned on (or after the start), then every
// `interval_minutes` on the loop's clock while it is on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "game/clock.hpp"
#include "records/records.hpp"

namespace dartem::game {

struct ScheduledAnnouncement {
    records::AnnouncementRecord announcement;
    std::optional<TimePoint> next;  // nothing: due at the next run
};

// By number, as the records list them.
using AnnouncementSchedule = std::vector<ScheduledAnnouncement>;

// Adds it, or replaces the one of its number; one that changed is due at the next run again.
void put_announcement(AnnouncementSchedule& schedule,
                      const records::AnnouncementRecord& announcement);
void drop_announcement(AnnouncementSchedule& schedule, std::uint64_t id);
// The whole list read again from the records: an announcement that did not change keeps its turn.
void replace_announcements(AnnouncementSchedule& schedule,
                           const std::vector<records::AnnouncementRecord>& announcements);
// The texts of those due at `now`, in the schedule's order; each is next due one interval after
// the turn it had, or one interval from now when the loop was held up past it, so a stalled
// server sends each once and not the turns it missed.
std::vector<std::string> due_announcements(AnnouncementSchedule& schedule, TimePoint now);

struct Game;

// The due announcements sent to every player as server chat lines, and noted as chat events.
void send_announcements(Game& game, TimePoint now);

}  // namespace dartem::game
