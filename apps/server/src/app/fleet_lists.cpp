/*
 * Makes a function that reads the announcements and allowed players again and puts them in the
 * game's inbox when they differ from what it last put there. The function shares ownership of the
 * inbox but only refers to `writer`, which must outlive it.
 */
#include "app/fleet_lists.hpp"

#include <utility>
#include <variant>
#include <vector>

namespace dartem::app {

namespace {

// `done` tells "nothing delivered yet" from "empty lists delivered", so the first complete read
// goes out even when both lists are empty.
struct LastRead {
    game::RefreshedLists lists;
    bool done = false;
};

}  // namespace

std::function<void(store::SharedDatabase&)> fleet_lists_refresh(
    std::shared_ptr<game::ListInbox> inbox, const store::StoreWriter& writer) {
    auto last = std::make_shared<LastRead>();
    return [inbox = std::move(inbox), last, &writer](store::SharedDatabase& shared) {
        // On the store thread, between writes: the count holds still while the lists are read.
        game::RefreshedLists read;
        read.stored_writes = writer.list_writes_done();
        const bool complete = shared.with_lock([&](store::Database& database) {
            auto announcements = database.announcements();
            auto allowed = database.allowed_players();
            // A failed read changes nothing; the failing writes are what the console reports.
            if (std::holds_alternative<store::StoreError>(announcements) ||
                std::holds_alternative<store::StoreError>(allowed)) {
                return false;
            }
            read.announcements =
                std::get<std::vector<store::AnnouncementRecord>>(std::move(announcements));
            read.allowed_players =
                std::get<std::vector<store::AllowedPlayerRecord>>(std::move(allowed));
            return true;
        });
        if (!complete) return;
        // The write count is compared too: unchanged lists with a new count are still delivered.
        if (last->done && last->lists.stored_writes == read.stored_writes &&
            last->lists.announcements == read.announcements &&
            last->lists.allowed_players == read.allowed_players) {
            return;
        }
        // Copied before the move below empties `read`.
        last->lists = read;
        last->done = true;
        inbox->put(std::move(read));
    };
}

}  // namespace dartem::app
