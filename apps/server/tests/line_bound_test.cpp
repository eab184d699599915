// The bounds on lines strangers can cause, on a driven clock: exact lines and exact counts.
#include "game/line_bound.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include <string>
#include <vector>

#include "game_fixture.hpp"
#include "sys/system_error.hpp"

namespace dartem::game {
namespace {

using namespace std::chrono_literals;
using testing::address;

// Times in the tests are offsets from this fixed point, so ten-second intervals are covered
// without waiting.
constexpr TimePoint START = TimePoint{} + 1h;

sys::IpAddress ip(const std::string& text) {
    return sys::parse_ipv4(text).value();
}

// The interval runs from the last printed line, not from the last one held back: the call at 9999
// ms is refused, yet the one at 10000 ms prints.
TEST(SourceLineBound, OneLinePerSourcePerIntervalThenTheCountOfThoseHeldBack) {
    SourceLineBound bound;
    struct Step {
        std::string source;
        std::chrono::milliseconds at;
        LineVerdict expected;
    };
    // One bound serves all the steps, so their order matters. The print at 10000 ms carries 2, for
    // the calls held back at 1 ms and 9999 ms. Printing clears that count and opens the next
    // window, which is why 10001 ms is refused. A refused verdict carries 0.
    const std::vector<Step> steps = {
        {"127.0.0.5", 0ms, {true, 0}},       // the first at once
        {"127.0.0.5", 1ms, {false, 0}},      // then counted
        {"127.0.0.6", 2ms, {true, 0}},       // another source has its own window
        {"127.0.0.5", 9999ms, {false, 0}},   // still within 10 s of its line
        {"127.0.0.5", 10000ms, {true, 2}},   // due again: two were held back
        {"127.0.0.5", 10001ms, {false, 0}},  // a new window
        {"127.0.0.6", 30000ms, {true, 0}},   // nothing held back: no count to tell
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.source + " at " + std::to_string(step.at.count()) + " ms");
        EXPECT_EQ(bound.admit(ip(step.source), START + step.at), step.expected);
    }
}

TEST(SourceLineBound, AllSourcesTogetherStayUnderTheCapPerSecond) {
    // The second argument is the cap per second over all sources. Fifty sources each ask for a
    // first line at the same instant, so their own intervals refuse none of them and the cap alone
    // stops the count at 20.
    SourceLineBound bound(MAX_LINE_SOURCES, 20);
    std::size_t printed = 0;
    for (int i = 0; i < 50; ++i) {
        if (bound.admit(ip("127.0.1." + std::to_string(i)), START + 10ms).print) ++printed;
    }
    EXPECT_EQ(printed, 20u);
    // The next second has room again; a source held back by the cap tells its count.
    EXPECT_EQ(bound.admit(ip("127.0.1.30"), START + 1010ms), (LineVerdict{true, 1}));
    // Addresses 30 and 31 came after the first 20 and were refused by the cap. That refusal starts
    // no 10 s interval of their own, so both print one second later.
    EXPECT_EQ(bound.admit(ip("127.0.1.31"), START + 1010ms), (LineVerdict{true, 1}));
}

TEST(SourceLineBound, AFloodFromManyAddressesForgetsTheOldestAndStaysBounded) {
    // Room for four sources, and a cap of 1000 that the 1000 calls, spread over 999 ms, cannot
    // exceed. What is left to observe is the forgetting.
    SourceLineBound bound(4, 1000);
    for (int i = 0; i < 1000; ++i) {
        bound.admit(ip("127.0." + std::to_string(i / 250) + "." + std::to_string(i % 250)),
                    START + std::chrono::milliseconds(i));
    }
    EXPECT_EQ(bound.sources(), 4u);
    // The last four are remembered; an earlier one counts as new again.
    EXPECT_EQ(bound.admit(ip("127.0.3.249"), START + 2s), (LineVerdict{false, 0}));
    // This source printed at 0 ms and would be refused at 2 s if it were still remembered. Taking
    // it in again pushes another one out, so the size stays at four.
    EXPECT_EQ(bound.admit(ip("127.0.0.0"), START + 2s), (LineVerdict{true, 0}));
    EXPECT_EQ(bound.sources(), 4u);
}

TEST(SingleLineBound, OneLinePerIntervalThenTheCount) {
    SingleLineBound bound;
    EXPECT_EQ(bound.admit(START), (LineVerdict{true, 0}));
    EXPECT_EQ(bound.admit(START + 1s), (LineVerdict{false, 0}));
    EXPECT_EQ(bound.admit(START + 2s), (LineVerdict{false, 0}));
    EXPECT_EQ(bound.admit(START + 10s), (LineVerdict{true, 2}));
}

class BoundedLines : public testing::GameTest {
  protected:
    // The magic, version 1 and type 3, with no body: six bytes are enough for the version to be
    // judged.
    std::vector<std::uint8_t> other_version = {'D', 'X', '3', '0', 1, 3};
    void mismatch(const sys::SocketAddress& from, std::chrono::milliseconds at) {
        EXPECT_FALSE(decode_and_count(game, other_version, from, START + at).has_value());
    }
    // Slot 0 counts mismatch lines held back, slot 1 those of receive errors.
    std::uint64_t suppressed(std::size_t line) const {
        return game.metrics.suppressed_lines[line].load();
    }
    std::uint64_t dropped(control::DropReason reason) const {
        return game.metrics.dropped[reason.index].load();
    }
};

TEST_F(BoundedLines, TheMismatchLineOfASourceAndItsSuppressionLine) {
    const auto first = address("127.0.0.5", 4242);
    const auto same_ip_other_port = address("127.0.0.5", 4243);
    mismatch(first, 0ms);
    // Odd turns use port 4243 and even ones 4242, at 100 to 500 ms. All five are held back
    // together because the bound goes by IP address and not by port, which is also why the
    // suppression line names no port.
    for (int i = 1; i <= 5; ++i)
        mismatch(i % 2 == 0 ? first : same_ip_other_port, std::chrono::milliseconds(i * 100));
    mismatch(same_ip_other_port, 10s);
    // The count of those held back comes just before the line that is due again.
    EXPECT_EQ(log.take_err(),
              (std::vector<std::string>{
                  "[dartem-server] protocol mismatch from 127.0.0.5:4242: got v1, expected v2",
                  "[dartem-server] suppressed 5 protocol mismatch lines from 127.0.0.5",
                  "[dartem-server] protocol mismatch from 127.0.0.5:4243: got v1, expected v2",
              }));
    EXPECT_EQ(suppressed(0), 5u);
    // Every datagram reaches the metrics, printed or not.
    EXPECT_EQ(dropped(control::DropReason("other_version")), 7u);
}

// The error at 0 s prints, those at 1, 2 and 3 s are held back, and the one at 10 s prints after
// their count. The metric still counts all five.
TEST_F(BoundedLines, RecvErrorLinesOnePerIntervalWithTheirCount) {
    for (int i = 0; i < 4; ++i)
        report_receive_error(game, ECONNREFUSED, START + std::chrono::seconds(i));
    report_receive_error(game, ECONNREFUSED, START + 10s);
    // The error text comes from the same helper, so the expectation does not depend on the
    // system's wording.
    const std::string line = "[dartem-server] recv error: " + sys::system_error_text(ECONNREFUSED);
    EXPECT_EQ(log.take_err(), (std::vector<std::string>{
                                  line, "[dartem-server] suppressed 3 recv error lines", line}));
    EXPECT_EQ(suppressed(1), 3u);
    EXPECT_EQ(game.metrics.counters[control::Counter("dartem_receive_errors_total").index].load(),
              5u);
}

}  // namespace
}  // namespace dartem::game
