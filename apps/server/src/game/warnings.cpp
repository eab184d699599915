/*
 * Looks the player up by number, sends the chat line, notes a "warn" event and then submits the
 * record, all from the one entry found at the start.
 */
#include "game/warnings.hpp"

#include <string>

#include "game/events.hpp"
#include "game/game.hpp"
#include "sys/socket_address.hpp"

namespace dartem::game {

void warn_player(Game& game, const control::WarnRequest& request, TimePoint now) {
    const auto entry = find_entry_by_id(game.players, request.target_id);
    if (entry == game.players.end()) return;
    send_message(game, entry->first, &entry->second,
                 net::Chat{0, "SERVER", with_reason(WARNING_TEXT, request.reason)});
    note_event(game, now, "warn", request.target_id, entry->second.name,
               sys::to_text(entry->first.ip()), request.reason);
    // Without records the player has still been told and the event noted; only the stored warning
    // is missing.
    if (game.records == nullptr) return;
    game.records->submit(
        store::AddWarning{store::WarningRecord{entry->second.name, sys::to_text(entry->first.ip()),
                                               request.reason, request.by, request.created}});
}

}  // namespace dartem::game
