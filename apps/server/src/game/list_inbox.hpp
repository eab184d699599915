// The announcements and the allowed players read again from a database the servers of a fleet
// share: the store thread puts each new read here, and the game loop takes it at a periodic run
// without ever waiting for that thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "records/records.hpp"

namespace dartem::game {

struct RefreshedLists {
    std::vector<records::AnnouncementRecord> announcements;
    std::vector<records::AllowedPlayerRecord> allowed_players;
    // This server's list writes the read already holds.
    std::uint64_t stored_writes = 0;
};

class ListInbox {
  public:
    // The store thread: replaces a read the game has not taken yet.
    void put(RefreshedLists lists);
    // The latest read, once; nothing when there is none or the store thread is putting one.
    std::optional<RefreshedLists> take();

  private:
    std::mutex mutex_;
    std::optional<RefreshedLists> waiting_;
};

struct Game;

// A waiting read, unless it was made before this server's latest list write was written: then
// it would undo that change, and the next read will hold it.
std::optional<RefreshedLists> take_refreshed_lists(Game& game);

}  // namespace dartem::game
