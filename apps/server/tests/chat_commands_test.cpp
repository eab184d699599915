/*
 * Sends chat texts through the game as a player would and checks who gets what. A slash command is
 * answered with one action to its sender or with nothing, while other text is broadcast. The
 * fixture admits three peers, gives one of them a position and empties the output sinks, so a test
 * sees just what its own text causes. A second fixture turns on mirror mode, where /tp 99 leads to
 * the ghost.
 */
#include "game/chat_commands.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/ghost.hpp"
#include "game_fixture.hpp"

namespace dartem::game {
namespace {

using namespace std::chrono_literals;
using testing::address;
using testing::sample_state;
using testing::sent;

class ChatCommandsTest : public testing::GameTest {
  protected:
    using GameTest::GameTest;
    // Admission order gives the ids the tests use: me is 1, walker 2 and newcomer 3. Newcomer
    // sends no state, so /tp 3 has no position to go to.
    void SetUp() override {
        admit(me, "me", at(0ms));
        admit(walker, "walker", at(0ms));
        admit(newcomer, "newcomer", at(0ms));
        net::PlayerState state = sample_state();
        state.pos = {-10.5f, 20.126f, 3.0f};
        deliver(walker, state, at(0ms));
        sink.take();
        log.take_out();
    }

    // What `me` gets back for the text; whether it counted as a command.
    struct Outcome {
        // What deliver returned: false when the text was taken as a command, true when it was
        // broadcast.
        bool periodic;
        std::vector<std::string> sent;
    };
    Outcome say(const std::string& text) {
        const bool periodic = deliver(me, net::Chat{0, "", text}, at(1s));
        return {periodic, sink.take()};
    }

    const sys::SocketAddress me = address("127.0.0.2", 1);
    const sys::SocketAddress walker = address("127.0.0.3", 1);
    const sys::SocketAddress newcomer = address("127.0.0.4", 1);
};

class MirrorChatCommandsTest : public ChatCommandsTest {
  protected:
    MirrorChatCommandsTest() : ChatCommandsTest(GameSettings{.mirror_mode = true}) {}
};

TEST_F(ChatCommandsTest, CommandsAnswerTheSenderAloneAndAreShownToNobody) {
    struct Case {
        std::string text;
        std::optional<std::string> action;  // nothing: a command that sends nothing
    };
    // The argument is the first word after the command; U+3000 separates words too, and a gap
    // after the slash is skipped. Coordinates are rounded to two decimals, so 20.126 gives 20.13.
    // +0002 reads as 2, and 70000 does not fit 16 bits.
    const std::vector<Case> cases = {
        {"/w EXTRASUNNY", "w:EXTRASUNNY"},
        {"/w  rain\u3000 ignored words", "w:rain"},
        {"/car adder", "car:adder"},
        {"/kill", "kill"},
        {"/kill me now", "kill"},
        {"/ kill", "kill"},
        {"/tp 2", "tp:-10.50,20.13,3.00"},
        {"/tp +0002", "tp:-10.50,20.13,3.00"},
        {"/car", std::nullopt},
        {"/w", std::nullopt},
        {"/tp", std::nullopt},
        {"/tp abc", std::nullopt},
        {"/tp -2", std::nullopt},
        {"/tp 70000", std::nullopt},
        {"/tp 3", std::nullopt},   // no state yet
        {"/tp 1", std::nullopt},   // myself, no state yet
        {"/tp 42", std::nullopt},  // nobody
        {"/tp 99", std::nullopt},  // the ghost exists only in mirror mode
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.text);
        const Outcome outcome = say(test.text);
        EXPECT_FALSE(outcome.periodic);
        EXPECT_EQ(outcome.sent,
                  test.action ? std::vector<std::string>{sent(me, net::Action{1, *test.action})}
                              : std::vector<std::string>{});
        // A command hidden from the other players still gets its chat line in the log, with the
        // text as typed.
        EXPECT_EQ(log.take_out(), std::vector<std::string>{"[chat] me: " + test.text});
    }
}

TEST_F(ChatCommandsTest, TextsThatAreNoCommandGoToEverybody) {
    for (const std::string text :
         {"/", "/   ", "/W x", "/KILL", "/teleport 2", "hello /kill", " /kill", "/\u00a0"}) {
        SCOPED_TRACE(text);
        const Outcome outcome = say(text);
        EXPECT_TRUE(outcome.periodic);
        // Three copies go out, the sender's own included.
        EXPECT_EQ(outcome.sent.size(), 3u);
        // The text before the arrow is cut off. The rest shows that a chat sent with id 0 and no
        // name goes out with id 1 and the name me.
        EXPECT_EQ(outcome.sent[0].substr(outcome.sent[0].find(" <- ")),
                  " <- " + testing::describe(net::Chat{1, "me", text}));
    }
}

TEST_F(ChatCommandsTest, ASenderMayTeleportToItself) {
    net::PlayerState state = sample_state();
    state.pos = {1.0f, 2.0f, 3.0f};
    deliver(me, state, at(0ms));
    sink.take();
    EXPECT_EQ(say("/tp 1").sent,
              std::vector<std::string>{sent(me, net::Action{1, "tp:1.00,2.00,3.00"})});
}

TEST_F(MirrorChatCommandsTest, InMirrorModeTpNinetyNineGoesToTheGhostsFollowPosition) {
    EXPECT_EQ(say("/tp 99").sent, std::vector<std::string>{}) << "no state of my own yet";

    net::PlayerState state = sample_state();
    state.pos = {100.0f, 200.0f, 30.0f};
    deliver(me, state, at(0ms));
    sink.take();
    control.with_lock([](control::ControlState& c) {
        c.ghost.offset_x = -1.5f;
        c.ghost.offset_y = 2.25f;
        c.ghost.offset_z = 0.5f;
        c.ghost.anim_mode = "orbit_sprint";  // the follow position all the same
    });
    // The offset is added to my position: 100 - 1.5, 200 + 2.25 and 30 + 0.5.
    EXPECT_EQ(say("/tp 99").sent,
              std::vector<std::string>{sent(me, net::Action{1, "tp:98.50,202.25,30.50"})});
}

}  // namespace
}  // namespace dartem::game
