#include "game/ban_inbox.hpp"

#include <utility>

#include "game/game.hpp"

namespace dartem::game {

void BanInbox::put(RefreshedBans bans) {
    const std::lock_guard guard(mutex_);
    waiting_ = std::move(bans);
}

std::optional<RefreshedBans> BanInbox::take() {
    const std::unique_lock guard(mutex_, std::try_to_lock);
    if (!guard.owns_lock()) return std::nullopt;
    return std::exchange(waiting_, std::nullopt);
}

void take_refreshed_bans(Game& game) {
    if (game.ban_inbox == nullptr) return;
    auto refreshed = game.ban_inbox->take();
    if (!refreshed || refreshed->stored_writes != game.bans.stored_writes) return;
    const std::uint64_t stored_writes = game.bans.stored_writes;
    game.bans = std::move(refreshed->list);
    game.bans.stored_writes = stored_writes;
    game.bans.changed = true;
}

}  // namespace dartem::game
