// The server's restarts: the daily times the operator set, one an admin asked on the panel, and
// which of them comes next. The loop carries the next one out and the panel shows, asks, cancels
// and skips by the same rule, so both see the same restart. Times are Unix seconds; the host's
// time zone is a function handed in, so the rule runs on any zone and any clock.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dartem::control {

// A time of day on the host's clock.
struct DailyTime {
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    friend bool operator==(const DailyTime&, const DailyTime&) = default;
};

// Seconds the local time stands ahead of UTC at a Unix time (negative west of Greenwich).
using UtcOffsetAt = std::int64_t (*)(std::int64_t unix_seconds);

enum class RestartKind { Scheduled, Asked };

constexpr std::string_view restart_kind_name(RestartKind kind) {
    return kind == RestartKind::Asked ? "asked" : "scheduled";
}

struct AskedRestart {
    std::int64_t at = 0;
    std::string reason;
    std::string by;
};

struct RestartState {
    std::vector<DailyTime> daily;         // set once at start; none: nothing is scheduled
    UtcOffsetAt utc_offset_at = nullptr;  // the host's zone, set with the daily times
    std::optional<AskedRestart> asked;
    // Every scheduled restart up to this time is skipped; skipping the next moves it on.
    std::int64_t skipped_through = 0;
};

struct PlannedRestart {
    std::int64_t at = 0;
    RestartKind kind = RestartKind::Scheduled;
    std::string reason;
    std::string by;
    friend bool operator==(const PlannedRestart&, const PlannedRestart&) = default;
};

inline constexpr std::int64_t SECONDS_PER_DAY = 86400;

// The instant the clock shows `local` (seconds since the epoch as the wall reads them). A time
// the clock shows twice, when it goes back, is its first showing, so the restart comes once; a
// time it skips, when it goes forward, comes as long after the change as it stood after the
// last time shown before it (02:30 skipped from 02:00 to 03:00 comes at 03:30).
inline std::int64_t instant_of_local(std::int64_t local, UtcOffsetAt offset_at) {
    // No zone changes its offset twice within a day, so these are the offsets on either side.
    const std::array<std::int64_t, 2> offsets{offset_at(local - SECONDS_PER_DAY),
                                              offset_at(local + SECONDS_PER_DAY)};
    std::optional<std::int64_t> first;
    for (const std::int64_t offset : offsets) {
        const std::int64_t instant = local - offset;
        if (instant + offset_at(instant) == local)
            first = std::min(first.value_or(instant), instant);
    }
    return first.value_or(local - offsets[0]);
}

// The first daily time after `after`, past every skipped one; nothing without daily times.
inline std::optional<std::int64_t> next_scheduled_restart(const std::vector<DailyTime>& daily,
                                                          UtcOffsetAt offset_at, std::int64_t after,
                                                          std::int64_t skipped_through) {
    if (daily.empty() || offset_at == nullptr) return std::nullopt;
    const std::int64_t from = std::max(after, skipped_through);
    const std::int64_t local = from + offset_at(from);
    // Floored, so a time before 1970 still falls on its own day.
    const std::int64_t today = (local >= 0 ? local : local - SECONDS_PER_DAY + 1) / SECONDS_PER_DAY;
    std::optional<std::int64_t> next;
    // Yesterday's too: a zone's day may begin before UTC's.
    for (std::int64_t day = today - 1; day <= today + 2; ++day) {
        for (const DailyTime& time : daily) {
            const std::int64_t instant = instant_of_local(
                day * SECONDS_PER_DAY + time.hour * 3600 + time.minute * 60, offset_at);
            if (instant > from) next = std::min(next.value_or(instant), instant);
        }
    }
    return next;
}

// The restart that comes first: the asked one, whenever it is, or the next scheduled after
// `scheduled_after`; an asked one at the same time as a scheduled one is the asked one.
inline std::optional<PlannedRestart> next_restart(const RestartState& state,
                                                  std::int64_t scheduled_after) {
    const auto scheduled = next_scheduled_restart(state.daily, state.utc_offset_at, scheduled_after,
                                                  state.skipped_through);
    if (state.asked && (!scheduled || state.asked->at <= *scheduled)) {
        return PlannedRestart{state.asked->at, RestartKind::Asked, state.asked->reason,
                              state.asked->by};
    }
    if (scheduled) return PlannedRestart{*scheduled, RestartKind::Scheduled, {}, {}};
    return std::nullopt;
}

}  // namespace dartem::control
