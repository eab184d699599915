/*
 * Checks what decode_and_count returns and what it logs for single raw datagrams. A valid one
 * comes back as a message with nothing logged, and a refused one gives no value. An error line is
 * expected only when the magic matches and the version differs, and it names the sender's address
 * and port. Fake sink, log and environment stand in for the real ones, so the text can be compared
 * exactly.
 */
#include "game/loop.hpp"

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

// The six header bytes are followed by a body of zeros, so header(2, 3, 73) is 79 bytes long, one
// short of a whole state.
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
    // Members are built in the order they are declared, so the game has to come after the sink,
    // log, control and env it is given.
    Game game{sink, log, control, {}, TimePoint{} + 1h, env};
    TimePoint now = TimePoint{} + 1h;
};

TEST(DecodeAndCount, OnlyAnotherVersionBehindOurMagicIsReported) {
    const auto from = address("127.0.0.5", 4242);
    struct Case {
        std::string name;
        std::vector<std::uint8_t> bytes;
        std::vector<std::string> err;
    };
    // The version is judged before type and length: five bytes with version 3 are reported
    // although no type follows. With version 2, a wrong type or a short body is dropped without a
    // line.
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
        // With one shared game, the second mismatch from this address would be held back by the
        // line bound and its case would fail.
        FreshGame fresh;
        auto& log = fresh.log;
        EXPECT_FALSE(decode_and_count(fresh.game, test.bytes, from, fresh.now).has_value());
        EXPECT_EQ(log.err_lines, test.err);
        EXPECT_EQ(log.out_lines, std::vector<std::string>{});
    }
}

TEST(DecodeAndCount, AnIpv6SenderIsNamedInBrackets) {
    FreshGame fresh;
    auto& log = fresh.log;
    decode_and_count(fresh.game, header(9, 1, 1), address("::1", 7), fresh.now);
    EXPECT_EQ(log.err_lines,
              std::vector<std::string>{
                  "[dartem-server] protocol mismatch from [::1]:7: got v9, expected v2"});
}

TEST(DecodeAndCount, AValidDatagramDecodesAndTrailingBytesAreIgnored) {
    FreshGame fresh;
    auto& log = fresh.log;
    auto bytes = net::encode_message(net::Ping{0x01020304});
    // One byte beyond the ping's own length must neither refuse the message nor change its value.
    bytes.push_back(0xEE);
    EXPECT_EQ(decode_and_count(fresh.game, bytes, address("127.0.0.5", 1), fresh.now),
              (net::Message{net::Ping{0x01020304}}));
    EXPECT_TRUE(log.err_lines.empty());
}

}  // namespace
}  // namespace dartem::game
