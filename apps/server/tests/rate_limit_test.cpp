/*
 * Checks the limits on how many messages of a kind one player may have handled, from the bucket
 * that counts them to the game that drops the excess. The setting's text is parsed into an
 * optional limit for each message kind, laid over a default that limits chat alone. The game tests
 * then deliver bursts from one address at chosen instants and compare what was relayed or logged
 * with the drop counters. Time is passed in as an argument throughout, so the expected counts are
 * exact and no test sleeps.
 */
#include "game/rate_limit.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "app/settings.hpp"
#include "game_fixture.hpp"

namespace dartem::game {
namespace {

using namespace std::chrono_literals;
using testing::address;
using testing::sample_state;
using testing::sent;

constexpr TimePoint T0 = TimePoint{} + std::chrono::hours(1);

// How many of `count` messages at one instant the bucket lets through.
int taken(TokenBucket& bucket, const RateLimit& limit, TimePoint now, int count) {
    // Every attempt is made even after a refusal, so the counts below also show that refused
    // messages cost the bucket nothing.
    int passed = 0;
    for (int i = 0; i < count; ++i)
        passed += bucket.take(limit, now) ? 1 : 0;
    return passed;
}

TEST(TokenBucket, ABurstAtOnceThenTheRateAndNeverMoreThanTheBurst) {
    TokenBucket bucket;
    // A new bucket starts full. The chat limit is 20 at once and 10 a second, so one message is
    // earned each 100 ms: after 99 ms there is still none to spend, and the refused tries there
    // must not discard the part already earned, or the next check would find nothing 1 ms later.
    EXPECT_EQ(taken(bucket, CHAT_LIMIT, T0, 30), 20);
    EXPECT_EQ(taken(bucket, CHAT_LIMIT, T0 + 99ms, 5), 0);
    EXPECT_EQ(taken(bucket, CHAT_LIMIT, T0 + 100ms, 5), 1);
    EXPECT_EQ(taken(bucket, CHAT_LIMIT, T0 + 600ms, 10), 5);
    // A long quiet spell refills the burst, not more.
    EXPECT_EQ(taken(bucket, CHAT_LIMIT, T0 + 1h, 30), 20);
    // A clock that seems to go back refills nothing and takes nothing away.
    EXPECT_EQ(taken(bucket, CHAT_LIMIT, T0, 5), 0);
    // One passes because the bucket kept its latest time through the step back. Had it moved to
    // T0, the hour since would count again and all 5 would pass.
    EXPECT_EQ(taken(bucket, CHAT_LIMIT, T0 + 1h + 100ms, 5), 1);
}

TEST(ParseRateLimits, NamesTheRelayedKindsWithWholeRatesAndChatIsLimitedByDefault) {
    struct Case {
        std::string text;
        std::vector<std::pair<net::MessageType, double>> limited;  // besides chat's default
    };
    // Blanks around names and rates are dropped and empty pieces skipped. When a kind is named
    // more than once the last rate holds, so 5, 7 and 9 leave 9.
    const std::vector<Case> cases = {
        {"", {}},
        {"object_batch=30", {{net::MessageType::ObjectBatch, 30}}},
        {" player_state = 120 , impact=10,",
         {{net::MessageType::PlayerState, 120}, {net::MessageType::Impact, 10}}},
        {"world_state=1,player_aux=2,value_list=3,pair_list=100000",
         {{net::MessageType::WorldState, 1},
          {net::MessageType::PlayerAux, 2},
          {net::MessageType::ValueList, 3},
          {net::MessageType::PairList, 100000}}},
        {"object_batch=5,,object_batch=7,object_batch=9", {{net::MessageType::ObjectBatch, 9}}},
        {"chat=1000", {{net::MessageType::Chat, 1000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parse_rate_limits(c.text);
        // The streamed text is evaluated only when the assertion fails, which is when the variant
        // holds the refused piece; on success that std::get would throw.
        ASSERT_TRUE(std::holds_alternative<RateLimits>(parsed)) << std::get<std::string>(parsed);
        const RateLimits& limits = std::get<RateLimits>(parsed);
        RateLimits expected = default_rate_limits();
        // A configured rate is also its burst. For chat this replaces the default burst too:
        // "chat=1000" allows 1000 at once, not 20.
        for (const auto& [type, rate] : c.limited)
            expected[kind_index(type)] = RateLimit{rate, rate};
        for (std::size_t i = 0; i < KIND_COUNT; ++i) {
            SCOPED_TRACE(i);
            // Stops the test on a mismatch, as the lines below read both optionals once one is
            // known to be set.
            ASSERT_EQ(limits[i].has_value(), expected[i].has_value());
            if (!limits[i]) continue;
            EXPECT_EQ(limits[i]->per_second, expected[i]->per_second);
            EXPECT_EQ(limits[i]->burst, expected[i]->burst);
        }
    }
    EXPECT_EQ(default_rate_limits()[kind_index(net::MessageType::Chat)]->burst, 20);
    EXPECT_EQ(default_rate_limits()[kind_index(net::MessageType::Chat)]->per_second, 10);
}

// A piece naming no limited kind, or no whole rate in bounds, is the answer: a list is never
// taken in part, so a mistyped limit cannot leave a kind unlimited without a word.
TEST(ParseRateLimits, TheFirstUnreadablePieceIsRefused) {
    // The answer is the offending piece with its outer blanks dropped. Valid pieces before it
    // don't save the list, and 100001 is refused where the test above takes 100000.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"join=1,ping=5", "join=1"},  // answered or the server's, never relayed
        {"welcome=1", "welcome=1"},
        {"object_batch=0", "object_batch=0"},
        {"impact=-1", "impact=-1"},
        {"player_aux=1.5", "player_aux=1.5"},
        {"value_list=100001", "value_list=100001"},
        {"pair_list=x", "pair_list=x"},
        {"object_batch=5, world_state", "world_state"},
        {"Object_Batch=5", "Object_Batch=5"},
        {"chat=0", "chat=0"},
        {"chat=", "chat="},
        {"=5", "=5"},
        {" impact=10 , object_batch=5x ", "object_batch=5x"},
    };
    for (const auto& [text, piece] : cases) {
        SCOPED_TRACE(text);
        const auto parsed = parse_rate_limits(text);
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
        EXPECT_EQ(std::get<std::string>(parsed), piece);
    }
}

TEST(RateLimitsText, EachLimitedKindWithItsRateAndABurstThatDiffers) {
    EXPECT_EQ(rate_limits_text(default_rate_limits()), "chat=10 (20 at once)");
    // The output keeps its own order of kinds, whatever order the text had. Chat set to 4 has a
    // burst of 4 as well, so no "at once" part is shown.
    EXPECT_EQ(rate_limits_text(std::get<RateLimits>(parse_rate_limits("pair_list=3,chat=4"))),
              "chat=4, pair_list=3");
}

TEST(ParseRateLimits, TheSettingIsReadFromTheEnvironmentAndUnsetLimitsOnlyChat) {
    const auto object_batch = kind_index(net::MessageType::ObjectBatch);
    dartem::testing::FakeEnv env;
    EXPECT_FALSE(app::read_settings({}, env).game.rate_limits[object_batch].has_value());
    env.set("DARTEM_RATE_LIMITS", " ");
    // A blank setting counts as unset and isn't refused as an unreadable piece.
    EXPECT_FALSE(app::read_settings({}, env).game.rate_limits[object_batch].has_value());
    env.set("DARTEM_RATE_LIMITS", "object_batch=5");
    const RateLimits limits = app::read_settings({}, env).game.rate_limits;
    ASSERT_TRUE(limits[object_batch].has_value());
    EXPECT_EQ(limits[object_batch]->per_second, 5);
    // Naming one kind leaves chat's default limit in place.
    EXPECT_TRUE(limits[kind_index(net::MessageType::Chat)].has_value());
}

// A game with two addresses to play from and readers for its two drop counters: chat over its
// limit is counted as "chat_rate", every other limited kind as "over_rate".
class RateLimitTest : public testing::GameTest {
  protected:
    // Declaring the constructor below removes the implicit default one, which TEST_F needs to
    // build the fixture.
    RateLimitTest() = default;
    explicit RateLimitTest(const GameSettings& settings) : GameTest(settings) {}
    std::uint64_t chat_drops() const {
        return game.metrics.dropped[control::DropReason("chat_rate").index].load();
    }
    std::uint64_t rate_drops() const {
        return game.metrics.dropped[control::DropReason("over_rate").index].load();
    }
    const sys::SocketAddress flooder = address("127.0.0.2", 1000);
    const sys::SocketAddress other = address("127.0.0.3", 1000);
};

// One player typing far faster than anybody can: the lines over the limit are neither written,
// relayed nor run as commands, and only that player's are held back.
TEST_F(RateLimitTest, ChatOverThePlayersLimitIsDroppedAndCounted) {
    admit(flooder, "flooder", at(0ms));
    admit(other, "other", at(0ms));
    int relayed_back = 0;
    for (int i = 0; i < 25; ++i) {
        // Lines and commands alternate and draw on the same bucket. The first 20 pass, 10 of each,
        // and the last 5 are dropped.
        deliver(flooder, net::Chat{0, "", i % 2 == 0 ? "spam" : "/kill"}, at(1s));
    }
    for (const std::string& datagram : sink.take()) {
        // Recorded datagrams start with the receiver's address. Chat goes to the other player too,
        // so only those sent to the flooder are counted.
        if (datagram.starts_with(sys::to_text(flooder))) ++relayed_back;
    }
    EXPECT_EQ(log.take_out().size(), 20u);
    EXPECT_EQ(relayed_back, 20);  // 10 chat lines to everybody and 10 commands answered
    EXPECT_EQ(chat_drops(), 5u);
    EXPECT_EQ(find_player(game.players, flooder)->last_seen, at(1s));  // still alive

    // The other player is not held back, and the flooder gets one line per 100 ms again.
    EXPECT_TRUE(deliver(other, net::Chat{0, "", "hello"}, at(1s)));
    EXPECT_EQ(log.take_out(), std::vector<std::string>{"[chat] other: hello"});
    sink.take();
    // Half a message has been earned 50 ms after the bucket ran empty, so this one is refused and
    // becomes the sixth drop; at 100 ms a whole one is there.
    EXPECT_FALSE(deliver(flooder, net::Chat{0, "", "spam"}, at(1050ms)));
    EXPECT_TRUE(deliver(flooder, net::Chat{0, "", "spam"}, at(1100ms)));
    EXPECT_EQ(log.take_out(), std::vector<std::string>{"[chat] flooder: spam"});
    EXPECT_EQ(chat_drops(), 6u);
}

// The game is built with its settings, so the limit has to be handed to the base constructor and
// can't be set in a test body.
class ConfiguredRateLimitTest : public RateLimitTest {
  protected:
    ConfiguredRateLimitTest()
        : RateLimitTest(GameSettings{
              .rate_limits = std::get<RateLimits>(parse_rate_limits("object_batch=5"))}) {}
};

TEST_F(RateLimitTest, WithoutTheSettingOtherKindsAreNotLimited) {
    admit(flooder, "flooder", at(0ms));
    admit(other, "other", at(0ms));
    for (int i = 0; i < 50; ++i)
        deliver(flooder, net::ObjectBatch{0, {}}, at(1s));
    // A batch goes to the other player and not back to its sender, so 50 batches make 50
    // datagrams.
    EXPECT_EQ(sink.take().size(), 50u);
    EXPECT_EQ(rate_drops(), 0u);
}

TEST_F(ConfiguredRateLimitTest, AConfiguredKindIsLimitedAndTheOthersAreNot) {
    admit(flooder, "flooder", at(0ms));
    admit(other, "other", at(0ms));
    // Returns how many batches got through, one datagram each with a single receiver, and empties
    // the sink for the next call.
    const auto batches_at = [&](TimePoint now, int count) {
        for (int i = 0; i < count; ++i)
            deliver(flooder, net::ObjectBatch{0, {}}, now);
        return sink.take().size();
    };
    EXPECT_EQ(batches_at(at(2s), 8), 5u);
    EXPECT_EQ(rate_drops(), 3u);
    // 200 ms at 5 a second earns one batch. The other 7 are dropped, which brings the counter from
    // 3 to 10.
    EXPECT_EQ(batches_at(at(2200ms), 8), 1u);
    EXPECT_EQ(rate_drops(), 10u);
    // States stay unlimited.
    for (int i = 0; i < 50; ++i)
        deliver(flooder, sample_state(), at(2200ms));
    EXPECT_EQ(rate_drops(), 10u);
    // Only the 50 states are in this count: neither the 6 batches relayed nor the 10 dropped add
    // to it.
    EXPECT_EQ(find_player(game.players, flooder)->rx_packets, 50u);
}

}  // namespace
}  // namespace dartem::game
