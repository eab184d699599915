// Bans read again from a database the servers of a fleet share: the store thread puts each new
// read here, built into the game's list and the panel's, and the game loop takes it at a periodic
// run without ever waiting for that thread. The lists a read replaces go back the same way, so
// the loop never frees ten thousand bans either.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "control/control_state.hpp"
#include "game/bans.hpp"

namespace dartem::game {

struct RefreshedBans {
    BanList list;
    std::vector<control::BanEntry> published;  // `list` as the panel shows it
    // This server's ban writes the read already holds (`BanList::stored_writes` when complete).
    std::uint64_t stored_writes = 0;
};

class BanInbox {
  public:
    // The store thread: replaces a read the game has not taken yet, and frees what came back.
    void put(RefreshedBans bans);
    // The latest read, once; nothing when there is none or the store thread is putting one.
    std::optional<RefreshedBans> take();
    // Lists the game is done with, for the store thread to free; false, leaving them with the
    // caller, when the store thread holds the inbox.
    bool give_back(RefreshedBans& done);

  private:
    std::mutex mutex_;
    std::optional<RefreshedBans> waiting_;
    std::vector<RefreshedBans> returned_;
};

struct Game;

// Takes a waiting read as the game's ban list, unless it was made before this server's latest ban
// or unban was written: then it would undo that change, and the next read will hold it.
void take_refreshed_bans(Game& game);
// A published list the panel no longer shows, kept for the store thread to free (with a shared
// database; freed at once otherwise).
void retire_published(Game& game, std::vector<control::BanEntry> published);
// Hands what the game no longer needs back to the store thread, when it can without waiting.
void give_back_bans(Game& game);

}  // namespace dartem::game
