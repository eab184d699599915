/*
 * Passes list reads from one thread to another through a single mutex-guarded slot, and gives the
 * game a read only when it counts exactly the list writes the game has submitted.
 */
#include "game/list_inbox.hpp"

#include <utility>

#include "game/game.hpp"

namespace dartem::game {

void ListInbox::put(RefreshedLists lists) {
    // Declared before the guard, so it is destroyed after the unlock and freeing an untaken read's
    // vectors does not lengthen the hold on the mutex.
    std::optional<RefreshedLists> replaced;
    const std::lock_guard guard(mutex_);
    replaced = std::exchange(waiting_, std::move(lists));
}

std::optional<RefreshedLists> ListInbox::take() {
    const std::unique_lock guard(mutex_, std::try_to_lock);
    if (!guard.owns_lock()) return std::nullopt;
    return std::exchange(waiting_, std::nullopt);
}

std::optional<RefreshedLists> take_refreshed_lists(Game& game) {
    if (game.list_inbox == nullptr) return std::nullopt;
    auto refreshed = game.list_inbox->take();
    if (!refreshed || refreshed->stored_writes != game.list_writes_submitted) return std::nullopt;
    return refreshed;
}

}  // namespace dartem::game
