// Two players on the real server over loopback: joining, seeing each other, chatting, and what
// the server says on its console meanwhile.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/free_port.hpp"
#include "support/game_server.hpp"
#include "support/udp_client.hpp"

namespace dartem::e2e {
namespace {

using namespace std::chrono_literals;

// Starts a fresh server on its own free port before each test, so player numbers begin at 1 and
// the console holds only that test's lines. The tests send datagrams from clients on different
// loopback addresses, then check both sides of the outcome: the messages that come back and the
// lines the server prints. Replies and console lines are consumed in order, so the steps within a
// test build on each other and cannot be rearranged freely.
class GamePlay : public ::testing::Test {
  protected:
    void SetUp() override {
        port = find_free_port();
        server = start_game_server(game_server_options(port), bind_address());
    }
    std::string bind_address() const { return "127.0.0.1:" + std::to_string(port); }

    // Joins and reads the Welcome; the player's number.
    std::uint16_t join(UdpClient& client, const std::string& name) {
        client.send(net::Join{name});
        // Takes the next datagram of whatever kind, so the client must have nothing unread when
        // this is called.
        const auto welcome = client.receive(REPLY_TIMEOUT);
        EXPECT_TRUE(welcome && std::holds_alternative<net::Welcome>(*welcome));
        // Waiting for the console line also uses it up, so a later wait with a similar prefix does
        // not meet this join again.
        const auto line =
            server->wait_for_line_starting(Stream::Out, "[dartem-server] + player", REPLY_TIMEOUT);
        EXPECT_TRUE(line.has_value());
        // 0 stands for no reply at all; the expectation above has already failed then.
        return welcome ? std::get<net::Welcome>(*welcome).player_id : 0;
    }

    std::uint16_t port = 0;
    std::unique_ptr<ServerProcess> server;
};

// The game service's own lines, without the web panel's.
std::vector<std::string> game_lines(const std::vector<std::string>& lines) {
    // Both services write to the same streams, so exact comparisons with an empty list need the
    // panel's lines taken out first. The order of the rest is kept.
    std::vector<std::string> game;
    for (const std::string& line : lines) {
        if (!line.starts_with("[dartem-web]")) game.push_back(line);
    }
    return game;
}

net::PlayerState walking(float x) {
    net::PlayerState state;
    // Deliberately not a number the server has given out: the relayed copy must carry the sender's
    // real number instead.
    state.player_id = 55;
    // 20.5 and 3.25 are exact in binary, so the relayed state can be compared with == and the
    // console text is predictable.
    state.pos = {x, 20.5f, 3.25f};
    state.vel = {1, 0, 0};
    state.heading = 90;
    state.ped_hash = 0x705E61F2;
    state.seat = -128;
    state.hp = 200;
    state.level = 1;
    return state;
}

TEST_F(GamePlay, TwoPlayersJoinAreIntroducedAndSeeEachOther) {
    UdpClient anna("127.0.0.2", port);
    UdpClient bert("127.0.0.3", port);

    anna.send(net::Join{"anna"});
    EXPECT_EQ(anna.receive(REPLY_TIMEOUT), (net::Message{net::Welcome{1, 12, 0, 0}}));
    // The wait for bert below uses this same prefix and expects #2, so it relies on this line
    // having been consumed here.
    EXPECT_EQ(server->wait_for_line_starting(Stream::Out, "[dartem-server] +", REPLY_TIMEOUT),
              "[dartem-server] + player #1 'anna' from " + anna.local_address_text());

    bert.send(net::Join{"bert"});
    // Plain receive pins the order for a newcomer: the Welcome first, then the players already
    // present. Anna is asked by kind instead, since world broadcasts may arrive in between.
    EXPECT_EQ(bert.receive(REPLY_TIMEOUT), (net::Message{net::Welcome{2, 12, 0, 0}}));
    EXPECT_EQ(bert.receive(REPLY_TIMEOUT), (net::Message{net::PlayerInfo{1, "anna"}}));
    EXPECT_EQ(anna.receive_kind<net::PlayerInfo>(REPLY_TIMEOUT), (net::PlayerInfo{2, "bert"}));
    EXPECT_EQ(server->wait_for_line_starting(Stream::Out, "[dartem-server] +", REPLY_TIMEOUT),
              "[dartem-server] + player #2 'bert' from " + bert.local_address_text());

    // Anna's first state: bert hears her introduction again, then the state as hers.
    anna.send(walking(10.0f));
    // Everything but the number must come through unchanged: 55 goes in, 1 comes out.
    net::PlayerState relayed = walking(10.0f);
    relayed.player_id = 1;
    EXPECT_EQ(bert.receive_kind<net::PlayerInfo>(REPLY_TIMEOUT), (net::PlayerInfo{1, "anna"}));
    EXPECT_EQ(bert.receive_kind<net::PlayerState>(REPLY_TIMEOUT), relayed);
    EXPECT_EQ(server->wait_for_line_starting(Stream::Out, "[dartem-server] #1", REPLY_TIMEOUT),
              "[dartem-server] #1 pos=(10.00, 20.50, 3.25) vel=(1.00, 0.00, 0.00) hdg=90.0 "
              "seat=-128 veh=0x0");

    // A chat line reaches both, under the name anna registered.
    anna.send(net::Chat{9, "mallory", "hello\nbert"});
    // The claimed number 9 and name "mallory" are replaced by 1 and "anna", while the text keeps
    // its real line break.
    const net::Chat chat{1, "anna", "hello\nbert"};
    EXPECT_EQ(anna.receive_kind<net::Chat>(REPLY_TIMEOUT), chat);
    EXPECT_EQ(bert.receive_kind<net::Chat>(REPLY_TIMEOUT), chat);
    // On the console the line break is written as a backslash and an n, so one chat message stays
    // one line.
    EXPECT_EQ(server->wait_for_line_starting(Stream::Out, "[chat]", REPLY_TIMEOUT),
              "[chat] anna: hello\\nbert");

    // A command is answered to its sender and shown to nobody.
    bert.send(net::Chat{0, "", "/tp 1"});
    // The coordinates are the position anna sent above, printed with two decimals, so this step
    // depends on her state having been handled first.
    EXPECT_EQ(bert.receive_kind<net::Action>(REPLY_TIMEOUT),
              (net::Action{2, "tp:10.00,20.50,3.25"}));
    // Anna's copy of the earlier chat was read above, so a chat arriving now could only be the
    // command leaking out.
    EXPECT_EQ(anna.receive_kind<net::Chat>(300ms), std::nullopt);
}

TEST_F(GamePlay, AStrangerGetsAPongAndNothingElse) {
    UdpClient stranger("127.0.0.9", port);
    // No Join is sent before this, and the value must come back unchanged in the Pong.
    stranger.send(net::Ping{0xFEEDBEEF});
    EXPECT_EQ(stranger.receive(REPLY_TIMEOUT), (net::Message{net::Pong{0xFEEDBEEF}}));
    stranger.send(walking(1));
    stranger.send(net::Chat{0, "", "anyone?"});
    EXPECT_EQ(stranger.expect_nothing(500ms), std::nullopt);
    // The state and the chat must leave no trace on standard output either; both would print a
    // line if they came from a player.
    EXPECT_EQ(game_lines(server->lines_during(Stream::Out, 100ms)), std::vector<std::string>{});
}

TEST_F(GamePlay, AnotherProtocolVersionIsReportedOnStandardError) {
    UdpClient client("127.0.0.4", port);
    // The fifth byte is the version, here 3. The datagram ends there, so the mismatch must be
    // reported without needing a body.
    const std::vector<std::uint8_t> five_bytes = {'D', 'X', '3', '0', 3};
    client.send_bytes(five_bytes);
    EXPECT_EQ(server->wait_for_line_starting(Stream::Err, "[dartem-server]", REPLY_TIMEOUT),
              "[dartem-server] protocol mismatch from " + client.local_address_text() +
                  ": got v3, expected v2");

    // Same leading bytes with version 1 at index 4, which is what "got v1" below refers to.
    std::vector<std::uint8_t> old_state(80, 0);
    old_state[0] = 'D';
    old_state[1] = 'X';
    old_state[2] = '3';
    old_state[3] = '0';
    old_state[4] = 1;
    old_state[5] = 3;
    // A second one from the same address within the interval is only counted; another address
    // has its own first line.
    client.send_bytes(old_state);
    // Silent although the version differs from the first report (1 after 3): the limit goes by
    // sender, not by version.
    EXPECT_EQ(game_lines(server->lines_during(Stream::Err, 300ms)), std::vector<std::string>{});
    UdpClient other("127.0.0.7", port);
    // The very same bytes are reported here, which shows that the silence above came from the
    // limit and not from the datagram.
    other.send_bytes(old_state);
    EXPECT_EQ(server->wait_for_line_starting(Stream::Err, "[dartem-server]", REPLY_TIMEOUT),
              "[dartem-server] protocol mismatch from " + other.local_address_text() +
                  ": got v1, expected v2");

    // The right version with a bad body, and garbage, are dropped silently.
    client.send_bytes(std::vector<std::uint8_t>{'D', 'X', '3', '0', 2});
    client.send_bytes(std::vector<std::uint8_t>{'D', 'X', '3', '0', 2, 16, 0, 0, 0, 0});
    client.send_bytes(std::vector<std::uint8_t>{'x'});
    // Waiting for replies first gives the server time to handle all three datagrams before its
    // error output is checked.
    EXPECT_EQ(client.expect_nothing(300ms), std::nullopt);
    EXPECT_EQ(game_lines(server->lines_during(Stream::Err, 100ms)), std::vector<std::string>{});
}

TEST_F(GamePlay, ASilentPlayerTimesOutAndTheWorldIsBroadcastMeanwhile) {
    UdpClient quiet("127.0.0.5", port);
    UdpClient talker("127.0.0.6", port);
    // Quiet joins first and so becomes #1, the number written out in the console line expected at
    // the end.
    const auto quiet_id = join(quiet, "quiet");
    join(talker, "talker");
    // Taken after both joins, so slightly later than quiet's last datagram. The measured wait is
    // therefore a little shorter than the silence the server saw.
    const auto joined = std::chrono::steady_clock::now();

    // The talker keeps itself alive with pings and meanwhile hears the world broadcast.
    bool world_seen = false;
    std::optional<net::PlayerLeft> left;
    // Each round pings and then waits at most 500ms, so talker is never silent for long. The 8s
    // limit ends the loop if no PlayerLeft comes; left then stays empty and the comparison below
    // fails.
    while (!left && std::chrono::steady_clock::now() - joined < 8s) {
        talker.send(net::Ping{1});
        auto message = talker.receive(500ms);
        if (!message) continue;
        if (std::holds_alternative<net::WorldState>(*message)) {
            EXPECT_EQ(std::get<net::WorldState>(*message), (net::WorldState{12, 0, 0, 0}));
            world_seen = true;
        }
        // Copied out because the message is gone at the end of the round.
        if (auto* gone = std::get_if<net::PlayerLeft>(&*message)) left = *gone;
    }
    const auto waited = std::chrono::steady_clock::now() - joined;
    // Without this, the WorldState comparison in the loop would pass unnoticed if no broadcast
    // ever came.
    EXPECT_TRUE(world_seen);
    EXPECT_EQ(left, (net::PlayerLeft{quiet_id}));
    // A lower bound as well, so that a player dropped too early fails the test.
    EXPECT_GE(waited, 4500ms);
    EXPECT_EQ(server->wait_for_line_starting(Stream::Out, "[dartem-server] -", REPLY_TIMEOUT),
              "[dartem-server] - player #1 'quiet' timed out");
}

}  // namespace
}  // namespace dartem::e2e
