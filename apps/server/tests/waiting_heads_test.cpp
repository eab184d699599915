// Which waiting connection a full listener closes for a newcomer: the oldest admitted still
// waiting for its head, with nothing unread or taken and not looked at, not closed already.
#include "http/waiting_heads.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sys/tcp_socket.hpp"
#include "unix_sockets.hpp"

namespace dartem::http {
namespace {

using testing::connected_pair;
using Pair = testing::SocketPair;

// What became of each connection: its receives read the end (closed), or would wait.
std::vector<bool> closed_ones(const std::vector<Pair>& pairs) {
    std::vector<bool> closed;
    for (const Pair& pair : pairs) {
        std::uint8_t byte = 0;
        closed.push_back(::recv(pair.server.get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0);
    }
    return closed;
}

// Five connections admitted in order; what each does before the newcomers come.
enum class Before { Waits, NotTakenUp, HeadCame, HasUnread, Taking, Left };

TEST(WaitingHeads, TheOldestStillWaitingIsClosedFirst) {
    struct Case {
        std::string name;
        std::vector<Before> before;
        int newcomers;
        std::vector<bool> closed;
        std::vector<bool> closed_for_newcomer;
    };
    using enum Before;
    for (const Case& c : std::initializer_list<Case>{
             {"in the order admitted, not the order taken up",
              {Waits, Waits, Waits},
              2,
              {true, true, false},
              {true, true, false}},
             {"a head come, bytes unread or taken and not looked at, or a wait over are passed "
              "over",
              {HeadCame, HasUnread, Taking, Left, Waits},
              1,
              {false, false, false, false, true},
              {false, false, false, false, true}},
             {"one whose thread has not started yet is closed too",
              {HeadCame, NotTakenUp, Waits},
              1,
              {false, true, false},
              {false, true, false}},
             {"none left to close", {Waits, HeadCame}, 3, {true, false}, {true, false}},
         }) {
        SCOPED_TRACE(c.name);
        WaitingHeads heads;
        std::vector<Pair> pairs;
        pairs.reserve(c.before.size());  // each socket stays where it was entered
        std::vector<WaitingHeads::Ticket> tickets;
        for (std::size_t i = 0; i < c.before.size(); ++i) {
            pairs.push_back(connected_pair());
            tickets.push_back(heads.enter(pairs.back().server));
        }
        // Taken up newest first: the order that counts is the accept loop's.
        std::vector<std::unique_ptr<WaitingHeads::Wait>> waits(c.before.size());
        for (std::size_t i = c.before.size(); i-- > 0;) {
            if (c.before[i] == NotTakenUp) continue;
            waits[i] = std::make_unique<WaitingHeads::Wait>(heads, tickets[i]);
            if (c.before[i] == HeadCame) waits[i]->head_came();
            if (c.before[i] == HasUnread) {
                ASSERT_EQ(::write(pairs[i].client.get(), "G", 1), 1);
            }
            if (c.before[i] == Taking) {
                ASSERT_TRUE(waits[i]->take_bytes());
            }
            if (c.before[i] == Left) waits[i].reset();
        }
        int made = 0;
        for (int i = 0; i < c.newcomers; ++i)
            made += heads.close_oldest() ? 1 : 0;
        for (std::size_t i = 0; i < c.before.size(); ++i) {
            if (c.before[i] == NotTakenUp)
                waits[i] = std::make_unique<WaitingHeads::Wait>(heads, tickets[i]);
        }
        const int expected_made =
            static_cast<int>(std::count(c.closed.begin(), c.closed.end(), true));
        EXPECT_EQ(made, expected_made);
        EXPECT_EQ(closed_ones(pairs), c.closed);
        std::vector<bool> told;
        for (const auto& wait : waits)
            told.push_back(wait != nullptr && wait->closed_for_newcomer());
        EXPECT_EQ(told, c.closed_for_newcomer);
        // Bytes that come after the close are not taken.
        std::vector<bool> may_take;
        for (const auto& wait : waits)
            may_take.push_back(wait == nullptr || wait->take_bytes());
        std::vector<bool> still_open = c.closed;
        still_open.flip();
        EXPECT_EQ(may_take, still_open);
    }
}

}  // namespace
}  // namespace dartem::http
