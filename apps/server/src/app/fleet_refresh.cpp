/*
 * Builds the periodic task that reads the bans in force, compares them with its previous read and
 * hands a freshly built list to the game through the inbox. The task keeps a reference to the
 * writer, which must outlive it.
 */
#include "app/fleet_refresh.hpp"

#include <utility>
#include <variant>
#include <vector>

#include "control/clock.hpp"

namespace dartem::app {

namespace {

struct LastRead {
    std::vector<store::BanRecord> bans;
    std::uint64_t stored_writes = 0;
    bool done = false;
};

}  // namespace

std::function<void(store::SharedDatabase&)> fleet_refresh(std::shared_ptr<game::BanInbox> inbox,
                                                          const store::StoreWriter& writer) {
    // Held by pointer because std::function may copy the lambda; copies then share one memory of
    // the last read.
    auto last = std::make_shared<LastRead>();
    return [inbox = std::move(inbox), last, &writer](store::SharedDatabase& shared) {
        // On the store thread, between writes: the count holds still while the bans are read.
        const std::uint64_t stored_writes = writer.ban_writes_done();
        const auto now = control::Clock::now();
        const store::UnixSeconds wall = std::chrono::duration_cast<std::chrono::seconds>(
                                            std::chrono::system_clock::now().time_since_epoch())
                                            .count();
        auto read = shared.with_lock(
            [&](store::Database& database) { return database.bans_in_force(wall); });
        // A failed read changes nothing; the failing writes are what the console reports.
        if (std::holds_alternative<store::StoreError>(read)) return;
        auto& bans = std::get<std::vector<store::BanRecord>>(read);
        // Skips only when bans and write count both match. If the count went from 5 to 6 with
        // equal bans, the list is still put; `done` lets a first, empty read through.
        if (last->done && last->stored_writes == stored_writes && last->bans == bans) return;
        game::RefreshedBans refreshed;
        game::load_bans(refreshed.list, bans, now, wall);
        refreshed.published = game::published_bans(refreshed.list);
        refreshed.stored_writes = stored_writes;
        inbox->put(std::move(refreshed));
        *last = LastRead{std::move(bans), stored_writes, true};
    };
}

}  // namespace dartem::app
