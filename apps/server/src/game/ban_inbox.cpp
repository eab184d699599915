/*
 * Ban lists circulate between two threads under one mutex, which `put` waits for and the loop's
 * calls only try. A read whose write count matches is swapped in; what it displaces gathers in
 * `game.retired_bans` until `give_back_bans` returns it.
 */
#include "game/ban_inbox.hpp"

#include <utility>

#include "game/game.hpp"

namespace dartem::game {

void BanInbox::put(RefreshedBans bans) {
    // Declared outside the locked block, so the old lists are destroyed after the unlock and the
    // loop's attempts seldom fail.
    std::optional<RefreshedBans> replaced;
    std::vector<RefreshedBans> freed;
    {
        const std::lock_guard guard(mutex_);
        replaced = std::exchange(waiting_, std::move(bans));
        freed.swap(returned_);
    }
}

std::optional<RefreshedBans> BanInbox::take() {
    const std::unique_lock guard(mutex_, std::try_to_lock);
    if (!guard.owns_lock()) return std::nullopt;
    // The exchange empties the slot; a plain move would leave it engaged, to be taken again.
    return std::exchange(waiting_, std::nullopt);
}

bool BanInbox::give_back(RefreshedBans& done) {
    const std::unique_lock guard(mutex_, std::try_to_lock);
    if (!guard.owns_lock()) return false;
    returned_.push_back(std::exchange(done, RefreshedBans{}));
    return true;
}

void take_refreshed_bans(Game& game) {
    if (game.ban_inbox == nullptr) return;
    auto refreshed = game.ban_inbox->take();
    if (!refreshed) return;
    if (refreshed->stored_writes != game.bans.stored_writes) {
        game.ban_inbox->give_back(*refreshed);
        return;
    }
    // The swap brings in the read's own counter, so the game's is put back for the next
    // comparison.
    const std::uint64_t stored_writes = game.bans.stored_writes;
    std::swap(game.bans, refreshed->list);
    game.bans.stored_writes = stored_writes;
    game.bans.changed = false;
    // Still set when an earlier read's list was not picked up; overwriting it would free it on the
    // loop.
    if (game.refreshed_bans) retire_published(game, std::move(*game.refreshed_bans));
    game.refreshed_bans = std::move(refreshed->published);
    // The list it replaced waits with the loop until it can be given back.
    game.retired_bans.push_back(std::move(*refreshed));
}

void retire_published(Game& game, std::vector<control::BanEntry> published) {
    if (game.ban_inbox == nullptr) return;
    RefreshedBans retired;
    retired.published = std::move(published);
    game.retired_bans.push_back(std::move(retired));
}

void give_back_bans(Game& game) {
    if (game.ban_inbox == nullptr) return;
    // A failed attempt leaves the rest for a later call.
    while (!game.retired_bans.empty() && game.ban_inbox->give_back(game.retired_bans.back()))
        game.retired_bans.pop_back();
}

}  // namespace dartem::game
