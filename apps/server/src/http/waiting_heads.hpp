// The admitted connections whose request head has not come whole yet, oldest first. When the
// listener is full, the oldest of them is closed to make room for a newcomer: holders that keep
// connections idle, or trickle their heads, from a few networks within their limits would
// otherwise keep every slot. A connection whose head has come is being answered and is never
// closed for a newcomer.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "sys/unique_fd.hpp"

namespace dartem::http {

class WaitingHeads {
  public:
    using Ticket = std::uint64_t;

    // A connection's wait, taken up by its thread under the ticket the accept loop gave it, until
    // its head. It ends when destroyed, which must be before its socket closes, so the list never
    // names a closed socket.
    class Wait {
      public:
        Wait(WaitingHeads& heads, Ticket ticket) : heads_(heads), ticket_(ticket) {}
        Wait(const Wait&) = delete;
        Wait& operator=(const Wait&) = delete;
        ~Wait() { heads_.forget(ticket_); }
        // Before each receive: the bytes taken so far have been looked at, and are no head.
        void receiving();
        // Bytes have come: false when it was closed for a newcomer first, else it is not closed
        // until the next receiving(), so bytes taken are always looked at.
        bool take_bytes();
        // The whole head has come: from now on never closed for a newcomer.
        void head_came() { heads_.forget(ticket_); }
        // Whether it was closed to make room before its head came.
        bool closed_for_newcomer();

      private:
        WaitingHeads& heads_;
        Ticket ticket_;
    };

    // The accept loop's, in the order it admits connections: the next one begins to wait, closable
    // from now on, before its thread has started too. `socket` must stay open until forget().
    Ticket enter(const sys::UniqueFd& socket);
    // The wait is over, or was never taken up: the thread did not start, and then this comes
    // from the accept loop before it closes any other connection.
    void forget(Ticket ticket);

    // Ends the receiving of the oldest connection still waiting, not closed yet, with nothing
    // unread and nothing taken that it has not looked at: its receives read the end. False when
    // there is none.
    bool close_oldest();

  private:
    struct Entry {
        Ticket ticket;
        const sys::UniqueFd* socket;
        bool closed;
        bool taking;  // bytes taken and not yet looked at
    };
    std::mutex mutex_;
    std::vector<Entry> waiting_;  // in the order they were admitted
    Ticket next_ = 0;

    std::vector<Entry>::iterator find(Ticket ticket);
};

}  // namespace dartem::http
