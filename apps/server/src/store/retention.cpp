/*
 * Turns each list's days into a cut-off time and deletes older rows batch by batch, one list after
 * another. Every batch takes the database lock anew, so a long backlog does not hold it
 * throughout. A short or failed batch ends only its own list's turn, and the next list still gets
 * its batches.
 */
#include "store/retention.hpp"

#include <array>
#include <utility>
#include <variant>

namespace dartem::store {

namespace {

struct ListDays {
    AgedList list;
    std::uint32_t days;
};

// False when the list is done for this pass: nothing more to delete, or a failure.
bool forget_batch(SharedDatabase& database, AgedList list, UnixSeconds before,
                  std::uint64_t& forgotten) {
    const auto done = database.with_lock(
        [&](Database& opened) { return opened.forget_older(list, before, RETENTION_BATCH_ROWS); });
    const auto* rows = std::get_if<std::uint64_t>(&done);
    if (rows == nullptr) return false;
    forgotten += *rows;
    // A full batch means more may be left: 1,200 expired rows go as 500, 500 and 200, and the 200
    // ends the list.
    return *rows == RETENTION_BATCH_ROWS;
}

}  // namespace

std::uint64_t forget_expired(SharedDatabase& database, const Retention& retention,
                             UnixSeconds now) {
    const std::array<ListDays, 3> lists = {{{AgedList::Events, retention.events_days},
                                            {AgedList::Chat, retention.chat_days},
                                            {AgedList::Audit, retention.audit_days}}};
    std::uint64_t forgotten = 0;
    for (const ListDays& kept : lists) {
        // Zero days means no limit; without this skip the cut-off would be `now` and every earlier
        // row would expire.
        if (kept.days == 0) continue;
        const UnixSeconds before = now - static_cast<std::int64_t>(kept.days) * SECONDS_PER_DAY;
        for (std::size_t batch = 0; batch < RETENTION_PASS_BATCHES; ++batch) {
            if (!forget_batch(database, kept.list, before, forgotten)) break;
        }
    }
    return forgotten;
}

std::function<void(SharedDatabase&)> retention_task(Retention retention,
                                                    std::function<UnixSeconds()> wall_now) {
    return [retention, wall_now = std::move(wall_now)](SharedDatabase& database) {
        forget_expired(database, retention, wall_now());
    };
}

}  // namespace dartem::store
