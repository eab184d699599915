// What a server of a fleet reads again from the shared database besides the bans, on the store
// thread: the announcements and the allowed players, so a change made on one server's panel is
// sent and admitted by every other within FLEET_REFRESH_INTERVAL and a periodic run.
#pragma once

#include <functional>
#include <memory>

#include "game/list_inbox.hpp"
#include "store/writer.hpp"

namespace dartem::app {

// The store thread's task: both lists, put into the inbox when they differ from the last read
// (or more of this server's list writes are in).
std::function<void(store::SharedDatabase&)> fleet_lists_refresh(
    std::shared_ptr<game::ListInbox> inbox, const store::StoreWriter& writer);

}  // namespace dartem::app
