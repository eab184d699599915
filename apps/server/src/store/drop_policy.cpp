/*
 * Sorts queued writes into kept, chat and other, removes up to a given number, and words the
 * console line about the loss. give_up returns its tallies, while due_drop_line reports and clears
 * those gathered in a DropLine. Neither calls the other, so the caller adds the tallies to unsaid.
 */
#include "store/drop_policy.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include <fmt/format.h>

namespace dartem::store {

// A Write type not named here counts as one that may go, so a new record that must last has to be
// added.
bool is_kept(const Write& write) {
    return std::holds_alternative<PutBan>(write) || std::holds_alternative<DropBan>(write) ||
           std::holds_alternative<AddAudit>(write) || std::holds_alternative<AddWarning>(write) ||
           std::holds_alternative<AddNote>(write) ||
           std::holds_alternative<PutAnnouncement>(write) ||
           std::holds_alternative<DropAnnouncement>(write) ||
           std::holds_alternative<PutAllowedPlayer>(write) ||
           std::holds_alternative<DropAllowedPlayer>(write);
}

bool is_chat(const Write& write) {
    const auto* event = std::get_if<AddEvent>(&write);
    return event != nullptr && event->event.kind == "chat";
}

Dropped give_up(std::deque<Write>& writes, std::size_t count, bool chat_only) {
    if (count == 0) return {};
    const auto chats =
        static_cast<std::size_t>(std::count_if(writes.begin(), writes.end(), is_chat));
    const auto others = static_cast<std::size_t>(
        std::count_if(writes.begin(), writes.end(),
                      [](const Write& write) { return !is_kept(write) && !is_chat(write); }));
    const std::size_t chats_to_go = std::min(count, chats);
    // With count 5, 3 chats and 4 others, 3 chats and 2 others go; with chat_only just the 3
    // chats.
    const std::size_t others_to_go = chat_only ? 0 : std::min(count - chats_to_go, others);
    Dropped dropped;
    std::erase_if(writes, [&](const Write& write) {
        if (is_kept(write)) return false;
        std::uint64_t& gone = is_chat(write) ? dropped.chat : dropped.other;
        // Once a kind's tally reaches its share, its later writes stay.
        if (gone == (is_chat(write) ? chats_to_go : others_to_go)) return false;
        ++gone;
        return true;
    });
    return dropped;
}

std::optional<std::string> due_drop_line(DropLine& line,
                                         std::chrono::steady_clock::time_point now) {
    if (line.unsaid.total() == 0) return std::nullopt;
    // Returns before unsaid is touched, so these drops add to the next line's; the first line has
    // no wait.
    if (line.last_line && now - *line.last_line < DROP_LINE_INTERVAL) return std::nullopt;
    line.last_line = now;
    const Dropped said = std::exchange(line.unsaid, Dropped{});
    return fmt::format(
        "[dartem-server] store: {} writes dropped ({} chat events, {} other), the database is not "
        "keeping up",
        said.total(), said.chat, said.other);
}

}  // namespace dartem::store
