#include "game/restart_warnings.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "game/players.hpp"

namespace dartem::game {

namespace {

constexpr std::string_view RESTART_TEXT = "Restart serwera";
constexpr std::string_view CANCELLED_TEXT = "Restart serwera odwołany";

}  // namespace

std::string minutes_text(std::int64_t minutes) {
    if (minutes == 1) return "1 minutę";
    const std::int64_t last = minutes % 10;
    const std::int64_t last_two = minutes % 100;
    const bool few = last >= 2 && last <= 4 && (last_two < 12 || last_two > 14);
    return fmt::format("{} {}", minutes, few ? "minuty" : "minut");
}

RestartStep restart_step(std::span<const std::uint32_t> warning_minutes,
                         const std::optional<control::PlannedRestart>& next, WarnedRestart& warned,
                         std::int64_t now) {
    // Lead 0 is the moment carried out: what follows it is the next restart, not a cancellation.
    const bool called_off = next != warned.plan && warned.lead.value_or(0) > 0;
    if (next != warned.plan) warned = WarnedRestart{next, std::nullopt};
    const RestartStep nothing =
        called_off ? RestartStep{std::string(CANCELLED_TEXT), false} : RestartStep{};
    if (!next) return nothing;
    const std::int64_t left = next->at - now;
    if (left <= 0) {
        if (warned.lead == 0) return nothing;
        warned.lead = 0;
        return {with_reason(fmt::format("{} teraz", RESTART_TEXT), next->reason), true};
    }
    std::optional<std::int64_t> due;
    for (const std::uint32_t minutes : warning_minutes) {
        const std::int64_t lead = std::int64_t{minutes} * 60;
        if (left <= lead) due = std::min(due.value_or(lead), lead);
    }
    if (!due || (warned.lead && *warned.lead <= *due)) return nothing;
    warned.lead = due;
    // To the nearest minute: the panel reads the wall clock and the loop counts it from the start,
    // and the second or two between them must not add a minute to a restart asked just now.
    const std::int64_t minutes_left = std::max<std::int64_t>((left + 30) / 60, 1);
    return {with_reason(fmt::format("{} za {}", RESTART_TEXT, minutes_text(minutes_left)),
                        next->reason),
            false};
}

}  // namespace dartem::game
