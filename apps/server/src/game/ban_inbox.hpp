// Bans read again from a database the servers of a fleet share: the store thread puts each new
// read here, and the game loop takes it at a periodic run without ever waiting for that thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "game/bans.hpp"

namespace dartem::game {

struct RefreshedBans {
    BanList list;
    // This server's ban writes the read already holds (`BanList::stored_writes` when complete).
    std::uint64_t stored_writes = 0;
};

class BanInbox {
  public:
    // Replaces a read the game has not taken yet.
    void put(RefreshedBans bans);
    // The latest read, once; nothing when there is none or the store thread is putting one.
    std::optional<RefreshedBans> take();

  private:
    std::mutex mutex_;
    std::optional<RefreshedBans> waiting_;
};

struct Game;

// Takes a waiting read as the game's ban list, unless it was made before this server's latest ban
// or unban was written: then it would undo that change, and the next read will hold it.
void take_refreshed_bans(Game& game);

}  // namespace dartem::game
