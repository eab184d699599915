// Which writes the store thread may give up when the database does not keep up, in which order,
// and the bounded console line that says so. The operator's records (bans, unbans, warnings,
// notes, announcements, allowed players) and the audit trail are never given up: a ban that is
// accepted is a ban that holds. Chat events go first; the other events and the sessions (joins and
// leaves the operator reads back) go only while no chat event waits.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "store/records.hpp"

namespace dartem::store {

bool is_kept(const Write& write);
bool is_chat(const Write& write);

// Writes given up, by what they were.
struct Dropped {
    std::uint64_t chat = 0;
    std::uint64_t other = 0;
    std::uint64_t total() const { return chat + other; }
    Dropped& operator+=(const Dropped& more) {
        chat += more.chat;
        other += more.other;
        return *this;
    }
};

// Gives up `count` of `writes`, or as many as may go: chat events first, then (unless
// `chat_only`) the other writes that are not kept, oldest first each; the rest keep their order.
Dropped give_up(std::deque<Write>& writes, std::size_t count, bool chat_only = false);

inline constexpr auto DROP_LINE_INTERVAL = std::chrono::seconds(10);

// The drops not yet said and the line's bound, as the failure line is bounded.
struct DropLine {
    Dropped unsaid;
    std::optional<std::chrono::steady_clock::time_point> last_line;
};

// The line for the drops since the last one, when there are some and DROP_LINE_INTERVAL has
// passed since that line; nothing otherwise, the drops kept for the next.
std::optional<std::string> due_drop_line(DropLine& line, std::chrono::steady_clock::time_point now);

}  // namespace dartem::store
