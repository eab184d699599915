/*
 * Drives a game turn by turn with hand-made bytes and times, and judges it by the decoded value
 * and by the lines recorded in its log. The decoding tests build raw headers to see which refused
 * input earns an error line. The later tests join players through dispatch, then move a TimePoint
 * forward themselves and hand it to handle_datagram or handle_quiet_turn, so seconds of play need
 * no real waiting. Reading the log with take_out also empties it, so where it is called decides
 * which lines an expectation sees.
 */
#include "game/turn.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "game_fixture.hpp"

namespace dartem::game {
namespace {

using namespace std::chrono_literals;
using testing::address;

// Six bytes of magic, version and type, then `body` zero bytes on top of them: header(1, 3, 74) is
// 80 bytes long.
std::vector<std::uint8_t> header(std::uint8_t version, std::uint8_t type, std::size_t body) {
    std::vector<std::uint8_t> bytes(6 + body, 0);
    const std::uint8_t start[] = {'D', 'X', '3', '0', version, type};
    std::copy(std::begin(start), std::end(start), bytes.begin());
    return bytes;
}

// A game of its own per case, so every case's datagram is the first from its address.
struct FreshGame {
    testing::RecordingSink sink;
    testing::RecordingLog log;
    control::SharedControl control{app::initial_control_state("127.0.0.1:7777", false)};
    dartem::testing::FakeEnv env;
    // Has to stay below the sink, log, control and env it is built from, as members are
    // initialised in the order of their declaration.
    Game game{sink, log, control, {}, TimePoint{} + 1h, env};
    TimePoint now = TimePoint{} + 1h;
};

// Five bytes are the least that hold the magic and a version, so 'D' 'X' '3' '0' 3 is reported
// while the same without the 3 is not. Once the magic fits and the version differs, type and
// length no longer matter. Under version 2 an unknown type, or a state body one byte short at 73,
// is refused without a line.
TEST(DecodeAndCount, OnlyAnotherVersionBehindOurMagicIsReported) {
    const auto from = address("127.0.0.5", 4242);
    struct Case {
        std::string name;
        std::vector<std::uint8_t> bytes;
        std::vector<std::string> err;
    };
    const std::vector<Case> cases = {
        {"five bytes, version 3",
         {'D', 'X', '3', '0', 3},
         {"[dartem-server] protocol mismatch from 127.0.0.5:4242: got v3, expected v2"}},
        {"five bytes, version 2", {'D', 'X', '3', '0', 2}, {}},
        {"a whole state of version 1",
         header(1, 3, 74),
         {"[dartem-server] protocol mismatch from 127.0.0.5:4242: got v1, expected v2"}},
        {"version 255",
         header(255, 7, 4),
         {"[dartem-server] protocol mismatch from 127.0.0.5:4242: got v255, expected v2"}},
        {"type 0", header(2, 0, 0), {}},
        {"type 16", header(2, 16, 10), {}},
        {"too short for a state", header(2, 3, 73), {}},
        {"another magic", {'D', 'X', '3', '1', 3, 1, 0}, {}},
        {"four bytes", {'D', 'X', '3', '0'}, {}},
        {"empty", {}, {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        FreshGame fresh;
        auto& log = fresh.log;
        // No message comes out in any of the cases, whether the refusal is logged or silent.
        EXPECT_FALSE(decode_and_count(fresh.game, test.bytes, from, fresh.now).has_value());
        EXPECT_EQ(log.err_lines, test.err);
        EXPECT_EQ(log.out_lines, std::vector<std::string>{});
    }
}

// The brackets keep the port apart from the colons of the address itself: ::1 with port 7 reads
// [::1]:7.
TEST(DecodeAndCount, AnIpv6SenderIsNamedInBrackets) {
    FreshGame fresh;
    auto& log = fresh.log;
    decode_and_count(fresh.game, header(9, 1, 1), address("::1", 7), fresh.now);
    EXPECT_EQ(log.err_lines,
              std::vector<std::string>{
                  "[dartem-server] protocol mismatch from [::1]:7: got v9, expected v2"});
}

// The surplus 0xEE must neither make the datagram invalid nor change the value, so the result is
// compared with the very Ping that was encoded.
TEST(DecodeAndCount, AValidDatagramDecodesAndTrailingBytesAreIgnored) {
    FreshGame fresh;
    auto& log = fresh.log;
    auto bytes = net::encode_message(net::Ping{0x01020304});
    bytes.push_back(0xEE);
    EXPECT_EQ(decode_and_count(fresh.game, bytes, address("127.0.0.5", 1), fresh.now),
              (net::Message{net::Ping{0x01020304}}));
    EXPECT_TRUE(log.err_lines.empty());
}

// Datagrams after which the handler does not ask for the periodic tasks, sent ten times a second
// while the players stay silent: a queued kick is still carried out within the periodic interval,
// and the silent players still time out after five seconds.
class PeriodicTasksUnderJunk : public testing::GameTest {};

// Ids follow the order of joining, so 'a', 'b' and 'c' are #1, #2 and #3. 'b' is kicked and 'a'
// stays silent in every case; 'c' times out too, except in the last case, where the datagrams come
// from its own address and keep it in the game.
TEST_F(PeriodicTasksUnderJunk, RunWithinTheirIntervalWhateverTheDatagram) {
    const auto stranger = address("127.0.0.9", 9000);
    const auto chatter = address("127.0.0.4", 1);
    const struct {
        std::string name;
        sys::SocketAddress from;
        std::vector<std::uint8_t> bytes;
        std::vector<std::string> timed_out;
    } cases[] = {
        {"bytes of no protocol", stranger, {'j', 'u', 'n', 'k'}, {"#1 'a'", "#3 'c'"}},
        {"another version", stranger, header(1, 3, 74), {"#1 'a'", "#3 'c'"}},
        {"a state from a non-player",
         stranger,
         net::encode_message(testing::sample_state()),
         {"#1 'a'", "#3 'c'"}},
        {"a player's chat command",
         chatter,
         net::encode_message(net::Chat{0, "", "/w"}),
         {"#1 'a'"}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        testing::RecordingSink fresh_sink;
        testing::RecordingLog fresh_log;
        const control::SharedControl fresh_control(
            app::initial_control_state("127.0.0.1:7777", false));
        Game fresh(fresh_sink, fresh_log, fresh_control, {}, START, env);
        dispatch(fresh, net::Join{"a"}, address("127.0.0.2", 1), START);
        dispatch(fresh, net::Join{"b"}, address("127.0.0.3", 1), START);
        dispatch(fresh, net::Join{"c"}, chatter, START);
        // Discards what the joins logged, so the loop below starts with an empty log.
        fresh_log.take_out();
        // Queued after the joins, because the request names its player by id: 2 is 'b'.
        fresh_control.with_lock([](control::ControlState& state) {
            state.pending_requests.push_back(control::KickRequest{2, ""});
        });

        std::vector<std::string> lines;
        // Each step stands for one datagram, 52 in all. Running 200 ms past the five seconds lets
        // a time-out that comes late, or a second time, show up under its own label instead of
        // being missed.
        for (auto since = 100ms; since <= 5200ms; since += 100ms) {
            handle_datagram(fresh, test.bytes, test.from, START + since);
            for (const std::string& line : fresh_log.take_out()) {
                if (line.starts_with("[dartem-server] kicked") ||
                    line.starts_with("[dartem-server] - player")) {
                    lines.push_back(fmt::format("{} ms: {}", since.count(), line));
                }
            }
        }
        // The request waits from the start, is not yet served at 100 ms and must be at 200 ms.
        std::vector<std::string> expected = {
            "200 ms: [dartem-server] kicked player #2 'b' (127.0.0.3:1)"};
        for (const std::string& player : test.timed_out)
            expected.push_back("5000 ms: [dartem-server] - player " + player + " timed out");
        // Both players time out at the same 5000 ms, so the lines are sorted before comparing; the
        // expected list has to be written in sorted order, with 200 before 5000 and #1 before #3.
        EXPECT_EQ(testing::sorted(lines), expected);
    }
}

// The process frozen for six seconds (a paused VM, a debugger) while two players played; their
// datagrams wait in the socket's queue. On resume nobody times out for the freeze, while a player
// that really went silent before it is still given no more than its five seconds of turns.
TEST(StalledLoop, AFreezeTimesNobodyOutAndASilentPlayerStillGoes) {
    const TimePoint start = TimePoint{} + 1h;
    // After a freeze the loop may first see a receive time-out or a queued datagram. Whichever
    // comes first meets the six-second jump, so both orders are played.
    for (const bool quiet_turn_first : {false, true}) {
        SCOPED_TRACE(quiet_turn_first ? "a receive time-out first" : "a datagram first");
        testing::RecordingSink sink;
        testing::RecordingLog log;
        const control::SharedControl control(app::initial_control_state("127.0.0.1:7777", false));
        Game game(sink, log, control, {}, start, dartem::testing::FakeEnv{});
        const auto anna = address("127.0.0.2", 1);
        const auto bert = address("127.0.0.3", 1);
        const auto silent = address("127.0.0.4", 1);
        for (const auto& player : {anna, bert, silent})
            dispatch(game, net::Join{"p"}, player, start);
        const auto state = net::encode_message(testing::sample_state());
        // Empties the log at each call, so a time-out is returned once and other lines are
        // dropped.
        const auto time_outs = [&] {
            std::vector<std::string> lines;
            for (const std::string& line : log.take_out()) {
                if (line.ends_with(" timed out")) lines.push_back(line);
            }
            return lines;
        };
        TimePoint now = start;
        // 60 steps of 16 ms make 960 ms, in which the third player sends nothing after its join.
        for (int i = 0; i < 60; ++i) {
            now += 16ms;
            handle_datagram(game, state, anna, now);
            handle_datagram(game, state, bert, now);
        }
        log.take_out();

        // Longer than the five-second limit: counted in full, it would time out the silent player
        // at once, and the other two as well if checked before their datagrams are handled.
        now += 6s;
        if (quiet_turn_first) handle_quiet_turn(game, now);
        handle_datagram(game, state, anna, now);
        handle_datagram(game, state, bert, now);
        EXPECT_EQ(time_outs(), std::vector<std::string>{}) << "timed out for the freeze";

        // The silent one had 1 s of turns before the freeze: it goes after 4 s more of them.
        std::vector<std::string> timed_out;
        const TimePoint resumed = now;
        // Of the silent player's 5 s, 960 ms are used up. If the freeze costs it nothing, 4.04 s
        // remain and the first step past that is at 4.048 s. Dividing by 1s drops the fraction, so
        // a time-out from 4 s to just under 5 s after the resume prints as 4.
        while (now < resumed + 5s) {
            now += 16ms;
            handle_datagram(game, state, anna, now);
            handle_datagram(game, state, bert, now);
            for (const std::string& line : time_outs())
                timed_out.push_back(fmt::format("{} after resume: {}", (now - resumed) / 1s, line));
        }
        EXPECT_EQ(timed_out, std::vector<std::string>{
                                 "4 after resume: [dartem-server] - player #3 'p' timed out"});
    }
}

}  // namespace
}  // namespace dartem::game
