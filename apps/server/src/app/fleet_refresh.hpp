// What a server of a fleet reads again from the shared database, on the store thread: the bans,
// so a ban given on one server refuses the join on every other within FLEET_REFRESH_INTERVAL and
// a periodic run.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "game/ban_inbox.hpp"
#include "store/writer.hpp"

namespace dartem::app {

inline constexpr auto FLEET_REFRESH_INTERVAL = std::chrono::seconds(3);

// The store thread's task: the bans in force, built into the game's list there and put into the
// inbox when they differ from the last read (or more of this server's writes are in).
std::function<void(store::SharedDatabase&)> fleet_refresh(std::shared_ptr<game::BanInbox> inbox,
                                                          const store::StoreWriter& writer);

}  // namespace dartem::app
