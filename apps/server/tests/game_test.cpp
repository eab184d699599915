/*
 * Checks who receives a message from the three send helpers and how the recipients reach the sink.
 * The fixture's sink keeps two records: the datagrams, and one recipient list per hand-over.
 * Comparing both shows that one call makes one hand-over for the whole group, unless the group
 * exceeds MAX_PLAYERS.
 */
#include "game/game.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "game_fixture.hpp"

namespace dartem::game {
namespace {

using namespace std::chrono_literals;
using testing::address;
using testing::sent;

// Recipient order is not part of what is checked, so both sides are sorted before they are
// compared.
std::vector<std::string> sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Four players, numbered 1 to 4 in the order of `addresses`.
class SendHelpersTest : public testing::GameTest {
  protected:
    void SetUp() override {
        for (const sys::SocketAddress& player : addresses)
            admit(player, "p", at(0ms));
        // The tests count hand-overs from zero, so those recorded while the players were admitted
        // are dropped.
        sink.hand_overs.clear();
    }

    // The IPv6 entry makes the group a mix of address families. Positions here are one less than
    // player numbers: index 3 is player 4.
    const std::vector<sys::SocketAddress> addresses = {
        address("127.0.0.2", 1000), address("127.0.0.3", 1000), address("127.0.0.4", 1000),
        address("::1", 1000)};
};

TEST_F(SendHelpersTest, AMessageIsEncodedOnceAndHandedOverOnceWithItsRecipients) {
    // The third case shows that the address and the number exclude independently: addresses[1]
    // removes player 2, number 4 removes player 4, and indices 0 and 2 remain.
    struct Case {
        std::string name;
        std::function<void(Game&, const net::Message&)> send;
        std::vector<std::size_t> recipients;  // indices into `addresses`
    };
    const std::vector<Case> cases = {
        {"everybody",
         [](Game& g, const net::Message& m) { send_to_everybody(g, m); },
         {0, 1, 2, 3}},
        {"the others of player 2",
         [this](Game& g, const net::Message& m) { send_to_others(g, addresses[1], 2, m); },
         {0, 2, 3}},
        {"an entry with the sender's number is passed over too",
         [this](Game& g, const net::Message& m) { send_to_others(g, addresses[1], 4, m); },
         {0, 2}},
        {"target 0 is everybody",
         [](Game& g, const net::Message& m) { send_to_target(g, 0, m); },
         {0, 1, 2, 3}},
        {"target 3", [](Game& g, const net::Message& m) { send_to_target(g, 3, m); }, {2}},
    };
    const net::Message message = net::Chat{0, "SERVER", "hello"};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        test.send(game, message);
        std::vector<std::string> recipients;
        std::vector<std::string> datagrams;
        for (std::size_t index : test.recipients) {
            recipients.push_back(sys::to_text(addresses[index]));
            datagrams.push_back(sent(addresses[index], message));
        }
        // Has to stop the test on a mismatch, since the next check reads hand_overs[0].
        ASSERT_EQ(sink.hand_overs.size(), 1u);
        EXPECT_EQ(sorted(sink.hand_overs[0]), sorted(recipients));
        EXPECT_EQ(sorted(sink.take()), sorted(datagrams));
        sink.hand_overs.clear();
    }
}

// Three ways to have no recipient: an unknown target, a sender who is the last player left, and an
// empty game. The sink must see no call at all, not a call with an empty list.
TEST_F(SendHelpersTest, NobodyToSendToHandsNothingOver) {
    send_to_target(game, 9, net::Chat{0, "SERVER", "nobody"});
    for (std::size_t i = 1; i < addresses.size(); ++i)
        game.players.erase(addresses[i]);
    send_to_others(game, addresses[0], 1, net::PlayerLeft{1});
    game.players.clear();
    send_to_everybody(game, net::PlayerLeft{1});
    EXPECT_EQ(sink.hand_overs, std::vector<std::vector<std::string>>{});
    EXPECT_EQ(sink.take(), std::vector<std::string>{});
}

// Players are put straight into the map, past admission, to get more entries than MAX_PLAYERS. The
// two extra ones must arrive in a second list rather than be lost.
TEST_F(SendHelpersTest, MoreEntriesThanPlayersAreHandedOverInFullLists) {
    game.players.clear();
    std::vector<std::string> expected;
    // The counter is also the last part of an IPv4 address, so MAX_PLAYERS + 2 must not exceed
    // 255.
    for (std::uint16_t i = 1; i <= MAX_PLAYERS + 2; ++i) {
        const sys::SocketAddress peer = address("127.0.1." + std::to_string(i), 2000);
        Player player;
        player.id = i;
        game.players.emplace(peer, std::move(player));
        expected.push_back(sent(peer, net::PlayerLeft{99}));
    }
    send_to_everybody(game, net::PlayerLeft{99});
    ASSERT_EQ(sink.hand_overs.size(), 2u);
    EXPECT_EQ(sink.hand_overs[0].size(), MAX_PLAYERS);
    EXPECT_EQ(sink.hand_overs[1].size(), 2u);
    EXPECT_EQ(sorted(sink.take()), sorted(expected));
}

}  // namespace
}  // namespace dartem::game
