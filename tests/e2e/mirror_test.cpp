// Mirror solo-test mode as a lone tester sees it: the ghost, player 99, introduced on joining,
// answering every state, reachable with "/tp 99" and carrying the player's own lists.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "support/free_port.hpp"
#include "support/game_server.hpp"
#include "support/http_client.hpp"
#include "support/udp_client.hpp"

namespace dartem::e2e {
namespace {

using namespace std::chrono_literals;

// The next message that is not the world broadcast, which arrives whenever it falls due.
std::optional<net::Message> next_reply(UdpClient& client, std::chrono::milliseconds timeout) {
    // The end time is fixed once, so skipped broadcasts use up the same budget. With a timeout of
    // 1000 ms and a broadcast after 300 ms, the next receive waits about 700 ms, and a steady run
    // of broadcasts can't keep the loop going for good.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The cast cuts fractions off, so less than one millisecond left counts as expired and
        // receive never gets a zero or negative wait.
        if (left.count() <= 0) return std::nullopt;
        auto message = client.receive(left);
        // The empty case is tested first because looking into an empty optional is undefined. Only
        // a WorldState goes round the loop again; an empty result goes back to the caller as it
        // is.
        if (!message || !std::holds_alternative<net::WorldState>(*message)) return message;
    }
}

// The server handles datagrams in order, so whatever an earlier message caused arrives before
// the Pong: a Pong next means nothing else was sent.
void expect_nothing_before_pong(UdpClient& client, std::uint32_t token) {
    client.send(net::Ping{token});
    // The token is part of the comparison, so a Pong left over from an earlier check fails here.
    // That is why callers pass a new token each time on the same client.
    EXPECT_EQ(next_reply(client, REPLY_TIMEOUT), net::Message{net::Pong{token}});
}

// The fields get mostly different values, so comparing whole messages shows one that was lost or
// swapped on its way through the server. Only the position is the caller's choice.
net::PlayerState player_state(net::Vec3 pos) {
    net::PlayerState s;
    s.player_id = 7;  // the server puts the sender's own number here
    s.opaque32 = 0x01020304;
    s.pos = pos;
    s.aim_target = {1.0f, 2.0f, 3.0f};
    s.vel = {0.5f, -1.25f, 0.0f};
    s.heading = 135.5f;
    s.ped_hash = 0x0000000012345678;
    s.veh_hash = 0;
    s.weapon_hash = 0xa2719263;
    s.seat = -128;
    s.move_state = 0x01;
    s.hp = 175;
    s.veh_flags = 0;
    s.level = 2;
    s.opaque_a = 9;
    s.opaque_b = 10;
    return s;
}

// Members are initialised in the order they are declared: the options need the port, and the
// process needs both. Moving a member up would make it read one that is not set yet.
struct MirrorServer {
    std::uint16_t game_port = find_free_port();
    ServerOptions options = mirror_options(game_port);
    std::unique_ptr<ServerProcess> process =
        start_game_server(options, "127.0.0.1:" + std::to_string(game_port), true);

    static ServerOptions mirror_options(std::uint16_t port) {
        ServerOptions options = game_server_options(port);
        // Assigning replaces any arguments the common options already hold; it does not add to
        // them.
        options.arguments = {"--mirror"};
        return options;
    }
};

// Joins and reads the introductions, so the tests below start with the client as player 1.
void join(UdpClient& client) {
    // Both replies have to be read here, in this order, or the next next_reply in a test would
    // return an introduction instead of the answer to its own message. Welcome must carry number
    // 1, so this works only for the first client of a fresh server.
    client.send(net::Join{"solo"});
    EXPECT_EQ(next_reply(client, REPLY_TIMEOUT), net::Message{(net::Welcome{1, 12, 0, 0})});
    EXPECT_EQ(next_reply(client, REPLY_TIMEOUT),
              net::Message{(net::PlayerInfo{99, "Mirror Ghost"})});
}

TEST(MirrorMode, StartupLineAndTheGhostIntroducedAfterTheWelcome) {
    MirrorServer server;
    const std::string port = std::to_string(server.game_port);
    std::vector<std::string> startup_lines;
    // All matching lines are gathered, not just the first, so a second listening line would fail
    // the comparison as well.
    for (const std::string& out : server.process->lines(Stream::Out)) {
        if (out.starts_with("[dartem-server] listening")) startup_lines.push_back(out);
    }
    EXPECT_EQ(startup_lines,
              std::vector<std::string>{"[dartem-server] listening on 127.0.0.1:" + port +
                                       " (max 16 players, MIRROR solo-test mode)"});

    UdpClient client("127.0.0.1", server.game_port);
    join(client);
    // A Pong straight after the two introductions shows that no third one follows them.
    expect_nothing_before_pong(client, 1);
}

TEST(MirrorMode, EachStateIsAnsweredByOneGhostStateAtTheFollowPosition) {
    MirrorServer server;
    UdpClient client("127.0.0.1", server.game_port);
    join(client);

    // A start, a half-unit step, a far jump, large coordinates and the origin. The ghost has to be
    // at the offset at once, whatever came before: after the jump to (-1234.25, 0, -7.5) it is
    // expected at (-1230.25, 4, -7.5), with no trailing behind.
    const std::vector<net::Vec3> positions = {{100.0f, 200.0f, 30.0f},
                                              {100.5f, 200.0f, 30.0f},
                                              {-1234.25f, 0.0f, -7.5f},
                                              {99990.0f, -99990.0f, 99999.0f},
                                              {0.0f, 0.0f, 0.0f}};
    std::uint32_t token = 100;
    for (const net::Vec3& pos : positions) {
        SCOPED_TRACE("player at (" + std::to_string(pos.x) + ", " + std::to_string(pos.y) + ", " +
                     std::to_string(pos.z) + ")");
        const net::PlayerState sent = player_state(pos);
        client.send(sent);

        // Starting from a copy means that velocity, heading, health and the rest must come back as
        // sent; only the number and the position differ. The sums are exact in float, so plain
        // equality is enough.
        net::PlayerState ghost = sent;
        ghost.player_id = 99;
        ghost.pos = {pos.x + 4.0f, pos.y + 4.0f, pos.z};
        EXPECT_EQ(next_reply(client, REPLY_TIMEOUT), net::Message{ghost});
        // The new token, 101 in the first round, proves that the state drew one answer and not
        // two.
        expect_nothing_before_pong(client, ++token);
    }
}

TEST(MirrorMode, TeleportToTheGhostGivesTheFollowPosition) {
    MirrorServer server;
    UdpClient client("127.0.0.1", server.game_port);
    join(client);

    // Before the first state there is no position to go from.
    client.send(net::Chat{0, "", "/tp 99"});
    // Neither an action nor a chat line may come back for the refused teleport.
    expect_nothing_before_pong(client, 1);

    client.send(player_state({10.25f, -20.5f, 3.75f}));
    const auto ghost = next_reply(client, REPLY_TIMEOUT);
    // The ghost's answer has to be taken off the socket first, or it would be read below in place
    // of the action.
    ASSERT_TRUE(ghost && std::holds_alternative<net::PlayerState>(*ghost));

    client.send(net::Chat{0, "", "/tp 99"});
    // The default offset of 4 applies to x and y: 10.25 becomes 14.25, -20.5 becomes -16.50, and z
    // stays 3.75. The text always has two decimals here, so the trailing zero matters.
    EXPECT_EQ(next_reply(client, REPLY_TIMEOUT),
              net::Message{(net::Action{1, "tp:14.25,-16.50,3.75"})});
    expect_nothing_before_pong(client, 2);
}

// The panel steers the ghost onto a circle; the teleport still names the follow position with
// the new offsets.
TEST(MirrorMode, OrbitSetFromThePanelAndTeleportIgnoringIt) {
    MirrorServer server;
    const std::string web_port_text = server.options.environment.at("DARTEM_MP_WEB_PORT");
    const auto web_port = static_cast<std::uint16_t>(std::stoi(web_port_text));
    // Waiting for this line keeps the request below from being sent before the panel has reported
    // that it runs.
    ASSERT_EQ(server.process->wait_for_line_starting(Stream::Out, "[dartem-web] test panel",
                                                     STARTUP_TIMEOUT),
              "[dartem-web] test panel running at http://127.0.0.1:" + web_port_text);
    const std::string body =
        "{\"anim_mode\":\"orbit_sprint\",\"offset_x\":-2.5,\"offset_y\":1,\"offset_z\":0.5}";
    // The reply is read before the client joins, so the new settings are already in place when the
    // first state arrives.
    const HttpReply reply = split_reply(
        exchange("127.0.0.1", web_port, http_request("POST", "/api/ghost", web_port, body)));
    ASSERT_EQ(reply.status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(reply.body, "{\"ok\":true}");

    UdpClient client("127.0.0.1", server.game_port);
    join(client);
    const net::PlayerState sent = player_state({50.0f, 60.0f, 7.0f});
    client.send(sent);
    const auto reply_message = next_reply(client, REPLY_TIMEOUT);
    ASSERT_TRUE(reply_message && std::holds_alternative<net::PlayerState>(*reply_message));
    const auto& ghost = std::get<net::PlayerState>(*reply_message);
    EXPECT_EQ(ghost.player_id, 99);
    // The angle on the circle is not known to the test, so it checks only the distance from the
    // player, 4.5, with a small tolerance for rounding.
    EXPECT_NEAR(std::hypot(ghost.pos.x - 50.0f, ghost.pos.y - 60.0f), 4.5, 1e-3);
    // The height still follows the offset: 7.0 + 0.5 = 7.5.
    EXPECT_EQ(ghost.pos.z, 7.5f);
    // The player's own speed is about 1.35, from (0.5, -1.25), so 6.5 can't be a copy of it. The
    // same goes for the move state, sent as 0x01 and expected as 0x02.
    EXPECT_NEAR(std::hypot(ghost.vel.x, ghost.vel.y), 6.5, 1e-3);
    EXPECT_EQ(ghost.move_state, 0x02);

    client.send(net::Chat{0, "", "/tp 99"});
    // 50 - 2.5, 60 + 1 and 7 + 0.5: the point given by the offsets, not the ghost's place on the
    // circle.
    EXPECT_EQ(next_reply(client, REPLY_TIMEOUT),
              net::Message{(net::Action{1, "tp:47.50,61.00,7.50"})});
}

TEST(MirrorMode, ListsAndAuxComeBackAsTheGhostsButObjectsDoNot) {
    MirrorServer server;
    UdpClient client("127.0.0.1", server.game_port);
    join(client);

    // Each pair is a message and its expected echo, equal except for the number, where 99 takes
    // the place of the sender's.
    const std::vector<std::pair<net::Message, net::Message>> echoes = {
        {net::ValueList{7, {1, 0xffffffff, 42}}, net::ValueList{99, {1, 0xffffffff, 42}}},
        {net::PairList{7, {{1, 2}, {3, 4}}}, net::PairList{99, {{1, 2}, {3, 4}}}},
        {net::PlayerAux{7, 1, 2, 0xdeadbeef, 4, 5, 6000, 7000, 8},
         net::PlayerAux{99, 1, 2, 0xdeadbeef, 4, 5, 6000, 7000, 8}},
    };
    std::uint32_t token = 10;
    for (const auto& [sent, echo] : echoes) {
        // A variant's index starts at 0, so one is added to name the kind in a failure.
        SCOPED_TRACE("kind " + std::to_string(sent.index() + 1));
        client.send(sent);
        EXPECT_EQ(next_reply(client, REPLY_TIMEOUT), echo);
        expect_nothing_before_pong(client, ++token);
    }

    client.send(net::ObjectBatch{7, {net::ObjectRecord{1, 2, {3, 4, 5}, {0, 0, 0}, 90, true}}});
    // The objects must draw no answer at all, so the Pong comes next.
    expect_nothing_before_pong(client, ++token);
}

}  // namespace
}  // namespace dartem::e2e
