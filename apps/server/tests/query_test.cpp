/*
 * Pins how server queries are parsed, answered and limited, down to exact bytes. Small builders
 * assemble request and reply datagrams, which feed first the parser and encoders, then the
 * challenge table and the reply budget on their own, and finally the responder that joins them.
 * Responder tests go through ask(), which passes the fixture's guard, counters and identity to
 * respond() and counts how often the live view is read. Challenges come from a fixed queue in
 * order, so a test's expected values depend on which requests came before. Time is passed in as
 * offsets from T0, so expiry and refill are tested without waiting.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "query/a2s.hpp"
#include "query/challenge_table.hpp"
#include "query/reply_budget.hpp"
#include "query/responder.hpp"
#include "sys/socket_address.hpp"

namespace dartem::query {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

Bytes bytes_of(std::string_view text) {
    return Bytes(text.begin(), text.end());
}
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}
// Gives the least significant byte first, whatever the host's byte order: 0x11223344 becomes 44 33
// 22 11. The casts are needed because a braced list refuses the narrowing from 32 to 8 bits.
Bytes le32(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

// These four bytes have two roles: they open a datagram, and read as a 32-bit number they are -1,
// the value that stands for "no challenge yet". That is why the player and rules requests below
// end with HEADER again.
const Bytes HEADER = {0xFF, 0xFF, 0xFF, 0xFF};
// 25 bytes: 4 of header, 1 of kind, 19 of text and the terminator. bytes_of() copies no
// terminator, so the zero has to be added by hand.
const Bytes INFO_REQUEST = concat({HEADER, {0x54}, bytes_of("Source Engine Query"), {0x00}});
const Bytes PLAYER_REQUEST = concat({HEADER, {0x55}, HEADER});
const Bytes RULES_REQUEST = concat({HEADER, {0x56}, HEADER});

// An info request carries its challenge after the complete bare request, growing from 25 to 29
// bytes. Player and rules requests have a fixed slot for it, so there the value replaces the -1
// and the size stays 9.
Bytes with_challenge(QueryKind kind, std::uint32_t challenge) {
    switch (kind) {
        case QueryKind::Info:
            return concat({INFO_REQUEST, le32(challenge)});
        case QueryKind::Player:
            return concat({HEADER, {0x55}, le32(challenge)});
        case QueryKind::Rules:
            return concat({HEADER, {0x56}, le32(challenge)});
    }
    // Reached only with a value outside the three kinds; it gives the function a result on that
    // path.
    return {};
}

sys::SocketAddress loopback(std::uint8_t last, std::uint16_t port) {
    // The parse result is dereferenced unchecked, which holds because a std::uint8_t gives a last
    // part between 0 and 255.
    return sys::SocketAddress::from_ip(*sys::parse_ipv4("127.0.0." + std::to_string(last)), port);
}

// An arbitrary fixed instant, far enough from the clock's zero that join times such as T0 - 90s
// stay positive.
const TimePoint T0 = TimePoint(std::chrono::hours(1000));

TEST(QueryRequest, OnlyTheExactRequestsParse) {
    struct Case {
        std::string name;
        Bytes datagram;
        std::optional<QueryKind> kind;
        // Empty both when the request has no challenge and when it carries -1, since the parser
        // must treat the two alike.
        std::optional<std::uint32_t> challenge;
    };
    const std::vector<Case> cases = {
        {"info asking for a challenge", INFO_REQUEST, QueryKind::Info, std::nullopt},
        {"info with a challenge", with_challenge(QueryKind::Info, 0x11223344), QueryKind::Info,
         0x11223344},
        {"info with -1 as its challenge", concat({INFO_REQUEST, HEADER}), QueryKind::Info,
         std::nullopt},
        {"player asking", PLAYER_REQUEST, QueryKind::Player, std::nullopt},
        {"player with a challenge", with_challenge(QueryKind::Player, 7), QueryKind::Player, 7},
        {"rules asking", RULES_REQUEST, QueryKind::Rules, std::nullopt},
        {"rules with a challenge", with_challenge(QueryKind::Rules, 0xFFFFFFFE), QueryKind::Rules,
         0xFFFFFFFE},
        {"empty", {}, std::nullopt, std::nullopt},
        {"split header", concat({{0xFE, 0xFF, 0xFF, 0xFF, 0x55}, HEADER}), std::nullopt,
         std::nullopt},
        {"unknown kind", concat({HEADER, {0x57}, HEADER}), std::nullopt, std::nullopt},
        {"info with another payload",
         concat({HEADER, {0x54}, bytes_of("Source Engine Querx"), {0x00}}), std::nullopt,
         std::nullopt},
        {"info payload without its terminator",
         concat({HEADER, {0x54}, bytes_of("Source Engine Query!")}), std::nullopt, std::nullopt},
        {"info with a short challenge", concat({INFO_REQUEST, {1, 2}}), std::nullopt, std::nullopt},
        {"info with a trailing byte", concat({INFO_REQUEST, le32(5), {0}}), std::nullopt,
         std::nullopt},
        {"player with a trailing byte", concat({PLAYER_REQUEST, {0}}), std::nullopt, std::nullopt},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const auto parsed = parse_query_request(test.datagram);
        // Has to be an ASSERT: if only one side held a value, the dereferences below would read an
        // empty optional.
        ASSERT_EQ(parsed.has_value(), test.kind.has_value());
        if (!parsed) continue;
        EXPECT_EQ(parsed->kind, *test.kind);
        EXPECT_EQ(parsed->challenge, test.challenge);
    }
}

TEST(QueryRequest, EveryTruncationOfEveryRequestIsRejected) {
    for (const Bytes& whole : {INFO_REQUEST, with_challenge(QueryKind::Info, 9), PLAYER_REQUEST,
                               RULES_REQUEST, with_challenge(QueryKind::Rules, 9)}) {
        // Stops one byte short of the whole request, so only true prefixes are tried, starting
        // with the empty datagram.
        for (std::size_t size = 0; size < whole.size(); ++size) {
            // A challenged info request cut back to the bare request is that request, not a cut.
            if (size == INFO_REQUEST.size() && whole.size() > size) continue;
            SCOPED_TRACE(::testing::Message()
                         << "request of " << whole.size() << " cut to " << size);
            // The span covers just the first `size` bytes of the full buffer, so the parser has to
            // go by the length it is given and not by the bytes that still follow in memory.
            EXPECT_FALSE(parse_query_request(std::span(whole.data(), size)));
        }
    }
}

// The info reply of server "Srv" (version 0.1.0, game port 7777) with 3 players, one of them the
// ghost, as the encoder and the responder must both give it.
const Bytes SRV_INFO_REPLY = concat({HEADER,
                                     {0x49, 17},
                                     bytes_of("Srv"),
                                     {0},
                                     bytes_of("world"),
                                     {0},
                                     bytes_of("dartem"),
                                     {0},
                                     bytes_of("Dartem MP"),
                                     {0},
                                     {0, 0, 3, 16, 1, 'd', 'l', 0, 0},
                                     bytes_of("0.1.0"),
                                     {0},
                                     {0x80, 0x61, 0x1E}});

TEST(QueryReplies, HaveTheirExactBytes) {
    // The four value bytes all differ, so a swapped byte order would show: 0x0A0B0C0D must go out
    // as 0D 0C 0B 0A.
    EXPECT_EQ(encode_challenge(0x0A0B0C0D), concat({HEADER, {0x41, 0x0D, 0x0C, 0x0B, 0x0A}}));

    InfoReply info;
    info.name = "Srv";
    info.map = "world";
    info.folder = "dartem";
    info.game = "Dartem MP";
    info.version = "0.1.0";
    info.players = 3;
    info.max_players = 16;
    info.bots = 1;
    // 7777 is 0x1E61, hence the 0x61, 0x1E that end the expected reply after the 0x80 byte.
    info.game_port = 7777;
    EXPECT_EQ(encode_info(info), SRV_INFO_REPLY);

    // The explicit length 3 keeps the zero inside the second name; without it the string would
    // stop at "c" anyway and test nothing. The encoder must cut there itself, because a zero ends
    // a string on the wire and "d" would be read as part of the next field. The times 1.5 and -1.0
    // appear below as their IEEE 754 bit patterns, 0x3FC00000 and 0xBF800000.
    const std::vector<PlayerEntry> players = {{"ab", 1.5f}, {std::string("c\0d", 3), -1.0f}};
    EXPECT_EQ(encode_players(players), concat({HEADER,
                                               {0x44, 2},
                                               {0},
                                               bytes_of("ab"),
                                               {0},
                                               le32(0),
                                               le32(0x3FC00000),
                                               {1},
                                               bytes_of("c"),
                                               {0},
                                               le32(0),
                                               le32(0xBF800000)}));

    // Unlike the single count byte of the player list, the rule count takes two bytes, low byte
    // first, so two rules give 2, 0.
    const std::vector<Rule> rules = {{"mirror", "1"}, {"weather", "0x0"}};
    EXPECT_EQ(encode_rules(rules), concat({HEADER,
                                           {0x45, 2, 0},
                                           bytes_of("mirror"),
                                           {0},
                                           bytes_of("1"),
                                           {0},
                                           bytes_of("weather"),
                                           {0},
                                           bytes_of("0x0"),
                                           {0}}));
}

TEST(QueryReplies, StayInOneDatagram) {
    InfoReply info;
    info.name = std::string(100, 'x');
    const Bytes encoded = encode_info(info);
    // The name starts at offset 6, after 4 header bytes, the kind and one more byte (0x49 and 17
    // in the reply above).
    EXPECT_EQ(std::string(encoded.begin() + 6, encoded.begin() + 6 + 64), std::string(64, 'x'));
    EXPECT_EQ(encoded[6 + 64], 0) << "the name is cut to 64 bytes";

    // 300 entries overrun both the size limit and what a one-byte count can hold, so the encoder
    // has to stop early and write the number it really listed.
    const std::vector<PlayerEntry> many(300, PlayerEntry{std::string(32, 'n'), 1.0f});
    const Bytes listed = encode_players(many);
    EXPECT_LE(listed.size(), MAX_REPLY_SIZE);
    // An entry takes 42 bytes: 1 for the index, 33 for the name with its terminator, 8 for the two
    // 32-bit fields. Integer division gives the number of whole entries that fit after the 6
    // leading bytes, so a half-written last entry or a count of 300 would fail here.
    EXPECT_EQ(listed[5], (MAX_REPLY_SIZE - 6) / (1 + 33 + 8));

    const std::vector<Rule> rules(200, Rule{std::string(10, 'r'), std::string(10, 'v')});
    const Bytes ruled = encode_rules(rules);
    EXPECT_LE(ruled.size(), MAX_REPLY_SIZE);
    // A rule takes 22 bytes, two strings of 10 with their terminators, and 7 bytes come before the
    // first one. The shift binds tighter than the |, so this joins the low and high count bytes.
    EXPECT_EQ(ruled[5] | ruled[6] << 8, (MAX_REPLY_SIZE - 7) / 22);
}

TEST(QueryReplies, InfoCutsAtACharacterBoundary) {
    InfoReply info;
    // 63 + 2 makes 65 bytes. A plain cut at 64 would keep 0xC3 without its second byte, which is
    // invalid UTF-8, so the whole character has to go and the terminator lands right after the
    // 63rd 'x'.
    info.name = std::string(63, 'x') + "\xC3\xA9";  // "é" would straddle byte 64
    const Bytes encoded = encode_info(info);
    EXPECT_EQ(std::string(encoded.begin() + 6, encoded.begin() + 6 + 63), std::string(63, 'x'));
    EXPECT_EQ(encoded[6 + 63], 0);
}

TEST(ChallengeTableTest, ChallengesExpireAndTheOldestGivesWayWhenFull) {
    // Two slots, so that the third address already forces an eviction, and a lifetime of 30 s.
    ChallengeTable table(2, 30s);
    const auto a = loopback(1, 1000);
    const auto b = loopback(2, 1000);
    const auto c = loopback(3, 1000);
    table.issue(a, 11, T0);
    EXPECT_EQ(table.live_challenge(a, T0 + 29s), 11u);
    // The lifetime excludes its end: at 29 s the challenge still counts, at exactly 30 s it is
    // gone.
    EXPECT_EQ(table.live_challenge(a, T0 + 30s), std::nullopt);
    EXPECT_EQ(table.live_challenge(loopback(1, 1001), T0), std::nullopt) << "per address and port";

    table.issue(b, 22, T0 + 1s);
    table.issue(a, 12, T0 + 2s);  // renewed: a now holds the newer slot
    table.issue(c, 33, T0 + 3s);  // takes b's slot, the oldest
    // Only 2 s have passed since b's challenge was issued, so it is missing because of the
    // eviction and not because it expired. Had the renewal not moved a forward, a would have been
    // the oldest and lost its slot instead.
    EXPECT_EQ(table.live_challenge(b, T0 + 3s), std::nullopt);
    EXPECT_EQ(table.live_challenge(a, T0 + 3s), 12u);
    EXPECT_EQ(table.live_challenge(c, T0 + 3s), 33u);
    EXPECT_EQ(table.size(), 2u);
}

TEST(ChallengeTableTest, AFloodOfAddressesNeverGrowsIt) {
    ChallengeTable table(64, 30s);
    // 4999 different keys, all issued at T0 so that none can expire: the size can stay at 64 only
    // by reusing occupied slots.
    for (std::uint16_t port = 1; port < 5000; ++port)
        table.issue(loopback(9, port), port, T0);
    EXPECT_EQ(table.size(), 64u);
}

TEST(ReplyBudgetTest, RefillsWithTimeUpToOneSecondsWorth) {
    ReplyBudget budget(10);
    int granted = 0;
    // The calls share one instant, so nothing refills between them and exactly the starting 10 can
    // be granted.
    for (int i = 0; i < 50; ++i)
        granted += budget.take(T0) ? 1 : 0;
    EXPECT_EQ(granted, 10);
    // At 10 a second one reply takes 100 ms to earn. After 50 ms only half of it is there, and the
    // refused call must not use that half up, or the take at 100 ms would fail as well.
    EXPECT_FALSE(budget.take(T0 + 50ms));
    EXPECT_TRUE(budget.take(T0 + 100ms));
    granted = 0;
    for (int i = 0; i < 50; ++i)
        granted += budget.take(T0 + 1h) ? 1 : 0;
    EXPECT_EQ(granted, 10) << "an idle hour buys no larger burst";
}

// A responder with predictable challenges and a known server, driven on a known clock.
struct ResponderTest : ::testing::Test {
    // Handed out from the front, one for each new challenge. The last two, 0 and 0xFFFFFFFF, are
    // values the guard may not send as they are; the test that reaches them expects them changed
    // to their neighbours.
    std::deque<std::uint32_t> challenges{0xC0FFEE01, 0xC0FFEE02, 0xC0FFEE03, 0, 0xFFFFFFFF};
    // The lambda reads `challenges` through `this`, so a test can add values or clear the queue
    // after the guard is built. An empty queue gives nullopt, which stands for a random source
    // that failed.
    QueryGuard guard{ChallengeTable(), ReplyBudget(), [this]() -> std::optional<std::uint32_t> {
                         if (challenges.empty()) return std::nullopt;
                         const std::uint32_t next = challenges.front();
                         challenges.pop_front();
                         return next;
                     }};
    QueryCounters counters;
    ServerIdentity identity{"Srv", "0.1.0", 7777, true, "Ghost"};
    // Join times, not durations: alice has been on for 90 s at T0 and bob for 30 s. The last three
    // numbers come back in the rules reply as weather "0xabcd" and world time "18:05".
    QueryView view{{{"alice", T0 - 90s}, {"bob", T0 - 30s}}, 0xABCD, 18, 5};
    // Raised inside the callback and not in ask() itself, so it shows whether respond() really
    // asked for the live state.
    int views_taken = 0;

    Bytes ask(const Bytes& request, const sys::SocketAddress& from, TimePoint now = T0) {
        return respond(guard, counters, request, from, now, identity, [this] {
            ++views_taken;
            return view;
        });
    }
};

TEST_F(ResponderTest, EveryKindIsAnsweredOnlyAfterTheChallenge) {
    const auto client = loopback(5, 40000);
    // Three requests, yet a single value leaves the queue: while the address's challenge is live,
    // it is sent again instead of being replaced.
    for (const Bytes& unchallenged : {INFO_REQUEST, PLAYER_REQUEST, RULES_REQUEST}) {
        EXPECT_EQ(ask(unchallenged, client), encode_challenge(0xC0FFEE01))
            << "one challenge per address, whatever the kind";
    }
    EXPECT_EQ(views_taken, 0) << "the live state is not read for a challenge";

    EXPECT_EQ(ask(with_challenge(QueryKind::Info, 0xC0FFEE01), client), SRV_INFO_REPLY);
    // Asked half a second after T0 so that the fractions show: alice has 90.5 s (0x42B50000) and
    // bob 30.5 s (0x41F40000). The ghost comes last with -1.0 as its time.
    EXPECT_EQ(ask(with_challenge(QueryKind::Player, 0xC0FFEE01), client, T0 + 500ms),
              concat({HEADER,
                      {0x44, 3},
                      {0},
                      bytes_of("alice"),
                      {0},
                      le32(0),
                      le32(0x42B50000),
                      {1},
                      bytes_of("bob"),
                      {0},
                      le32(0),
                      le32(0x41F40000),
                      {2},
                      bytes_of("Ghost"),
                      {0},
                      le32(0),
                      le32(0xBF800000)}));
    // The rules come in a fixed order, the minute is padded to two digits (5 gives "18:05") and
    // the weather is lower-case hex.
    EXPECT_EQ(ask(with_challenge(QueryKind::Rules, 0xC0FFEE01), client),
              concat({HEADER,
                      {0x45, 4, 0},
                      bytes_of("mirror"),
                      {0},
                      bytes_of("1"),
                      {0},
                      bytes_of("world_time"),
                      {0},
                      bytes_of("18:05"),
                      {0},
                      bytes_of("weather"),
                      {0},
                      bytes_of("0xabcd"),
                      {0},
                      bytes_of("protocol_version"),
                      {0},
                      bytes_of("2"),
                      {0}}));
    EXPECT_EQ(views_taken, 3);
    // Counts challenge replies sent, not values drawn: the three requests above shared one value.
    EXPECT_EQ(counters.challenges_issued, 3u);
    EXPECT_EQ(counters.info_answered, 1u);
    EXPECT_EQ(counters.player_answered, 1u);
    EXPECT_EQ(counters.rules_answered, 1u);
}

TEST_F(ResponderTest, OutsideMirrorModeThereIsNoBot) {
    // ask() passes the identity anew on each call, so changing it here takes effect at once.
    identity.mirror = false;
    const auto client = loopback(5, 40000);
    ask(INFO_REQUEST, client);
    const Bytes info = ask(with_challenge(QueryKind::Info, 0xC0FFEE01), client);
    // Offset of the player count, 35: the 6 leading bytes, then "Srv", "world", "dartem" and
    // "Dartem MP" with their terminators (4, 6, 7, 10), then two zero bytes. From there follow
    // players, maximum and bots: without the ghost 2, 16, 0 instead of 3, 16, 1.
    const std::size_t counts = 6 + 4 + 6 + 7 + 10 + 2;
    EXPECT_EQ(Bytes(info.begin() + counts, info.begin() + counts + 3), (Bytes{2, 16, 0}));
    const Bytes players = ask(with_challenge(QueryKind::Player, 0xC0FFEE01), client);
    EXPECT_EQ(players[5], 2);
}

TEST_F(ResponderTest, AWrongStaleOrForeignChallengeEarnsOnlyAChallenge) {
    const auto client = loopback(5, 40000);
    const auto other = loopback(6, 40000);
    ask(INFO_REQUEST, client);
    // The wrong guess is the very value that is next in the queue. It must neither be accepted nor
    // use up that value, which the next step expects for the other address.
    EXPECT_EQ(ask(with_challenge(QueryKind::Rules, 0xC0FFEE02), client),
              encode_challenge(0xC0FFEE01))
        << "a wrong value gets the address's live challenge again";
    EXPECT_EQ(ask(with_challenge(QueryKind::Rules, 0xC0FFEE01), other),
              encode_challenge(0xC0FFEE02))
        << "another address's challenge is no use";
    // Asks with the right value at exactly the end of its lifetime, which no longer counts as
    // live.
    EXPECT_EQ(ask(with_challenge(QueryKind::Rules, 0xC0FFEE01), client, T0 + CHALLENGE_LIFETIME),
              encode_challenge(0xC0FFEE03))
        << "an expired challenge is replaced";
    EXPECT_EQ(views_taken, 0);
    // Never 0 or -1, which clients read as "no challenge" and "asking for one".
    EXPECT_EQ(ask(INFO_REQUEST, loopback(7, 1)), encode_challenge(1));
    EXPECT_EQ(ask(INFO_REQUEST, loopback(8, 1)), encode_challenge(0xFFFFFFFE));
}

TEST_F(ResponderTest, NoUnchallengedReplyIsLargerThanItsRequest) {
    // Every request an address can send before it knows its challenge, and guesses after.
    const std::vector<Bytes> requests = {
        INFO_REQUEST,
        PLAYER_REQUEST,
        RULES_REQUEST,
        with_challenge(QueryKind::Info, 1234),
        with_challenge(QueryKind::Player, 1234),
        with_challenge(QueryKind::Rules, 1234),
        concat({HEADER, {0x57}, HEADER}),
        concat({HEADER, {0x55}}),
        Bytes(1400, 0xFF),
    };
    std::uint16_t port = 1;
    // Each request gets a port of its own, so none of them profits from a challenge issued for
    // another. The repeats cover the case where the address already holds a live one.
    for (const Bytes& request : requests) {
        for (int repeat = 0; repeat < 3; ++repeat) {
            SCOPED_TRACE(::testing::Message()
                         << "request of " << request.size() << " bytes, try " << repeat);
            const Bytes reply = ask(request, loopback(10, port));
            // Keeps a forged sender address from turning the server into an amplifier. An empty
            // reply passes too, as for the malformed requests in the list.
            EXPECT_LE(reply.size(), request.size());
        }
        ++port;
    }
    EXPECT_EQ(views_taken, 0);
    // The tightest case: a player request is 9 bytes (4 + 1 + 4) and so is the challenge reply.
    // One more byte in that reply would break the rule for player and rules requests, while info
    // requests, at 25 bytes, would still have room.
    EXPECT_EQ(PLAYER_REQUEST.size(), CHALLENGE_REPLY_SIZE);
}

TEST_F(ResponderTest, MalformedAndTruncatedQueriesGetNothing) {
    const auto client = loopback(5, 40000);
    // Gives the client a live challenge first, so that `good` would be answered if it arrived
    // whole and only its shape can be the reason for silence.
    ask(INFO_REQUEST, client);
    const Bytes good = with_challenge(QueryKind::Player, 0xC0FFEE01);
    for (std::size_t size = 0; size < good.size(); ++size) {
        SCOPED_TRACE(size);
        EXPECT_TRUE(ask(Bytes(good.begin(), good.begin() + size), client).empty());
    }
    EXPECT_TRUE(ask(concat({good, {0}}), client).empty());
    // The hex escape ends at the 'T', which is the info kind 0x54. bytes_of() leaves out the
    // literal's terminator, so this is an info request lacking just its last byte.
    EXPECT_TRUE(ask(bytes_of("\xFF\xFF\xFF\xFFTSource Engine Query"), client).empty());
    // The 9 prefixes, the empty one included, plus the trailing byte and the unterminated info
    // request: 11.
    EXPECT_EQ(counters.malformed, good.size() + 2);
    EXPECT_EQ(views_taken, 0);
}

sys::SocketAddress source(const std::string& ip, std::uint16_t port) {
    // The text must be a valid address, since the parse result is dereferenced without a check.
    return sys::SocketAddress::from_ip(*sys::parse_ipv4(ip), port);
}

// An address in a network of its own for each `i`.
sys::SocketAddress far_source(int i) {
    return source("127." + std::to_string(1 + i / 250) + "." + std::to_string(i % 250) + ".1", 1);
}

TEST_F(ResponderTest, WorkPastTheGlobalBudgetGetsNothing) {
    // Enough values for each flooding address to draw its own, so a missing reply means a spent
    // budget and not an empty queue. Starting at 100 keeps clear of 0 and 0xFFFFFFFF.
    for (int i = 0; i < 1000; ++i)
        challenges.push_back(static_cast<std::uint32_t>(i + 100));
    const auto holder = source("127.0.0.5", 40000);
    ASSERT_EQ(ask(INFO_REQUEST, holder), encode_challenge(0xC0FFEE01));
    // From networks of their own, so only the budget for everybody holds them.
    int replies = 0;
    for (int i = 0; i < 1000; ++i)
        replies += ask(INFO_REQUEST, far_source(i)).empty() ? 0 : 1;
    // Requests without a valid challenge may use the global budget only down to the reserve. The
    // last 1 is the challenge the holder took above, at the same instant.
    EXPECT_EQ(replies, static_cast<int>(QUERY_REPLIES_PER_SECOND - QUERY_CHALLENGED_RESERVE) - 1);
    EXPECT_EQ(counters.refused, 1000u - replies);
    // What they leave is for the requests with their challenge.
    for (std::uint32_t i = 0; i < QUERY_CHALLENGED_RESERVE; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(ask(with_challenge(QueryKind::Info, 0xC0FFEE01), source("127.0.0.5", 40000)),
                  SRV_INFO_REPLY);
    }
    EXPECT_TRUE(ask(with_challenge(QueryKind::Info, 0xC0FFEE01), holder).empty());
    EXPECT_FALSE(ask(with_challenge(QueryKind::Info, 0xC0FFEE01), holder, T0 + 10ms).empty())
        << "the budget refills with time";
    // After 10 ms there is enough for a challenged request, as the line before shows, but the
    // level is still below the reserve, so an unchallenged one is refused. After a full second it
    // is above it again.
    EXPECT_TRUE(ask(INFO_REQUEST, far_source(999), T0 + 10ms).empty()) << "within the reserve";
    EXPECT_FALSE(ask(INFO_REQUEST, far_source(999), T0 + 1s).empty());
}

// One address flooding, forged or not, or its neighbours together, spend only their own budgets:
// a client elsewhere is answered throughout.
TEST_F(ResponderTest, AFloodFromOneAddressOrOneNetworkLeavesTheOthersTheirReplies) {
    // The two cases send 2 × 20 × 101 = 4040 requests without a challenge. Even if each drew a
    // value, the queue would last.
    for (int i = 0; i < 5000; ++i)
        challenges.push_back(static_cast<std::uint32_t>(i + 100));
    struct Case {
        std::string name;
        std::function<sys::SocketAddress(int)> flooder;
        int answered;  // of 2000 requests in the first second
    };
    for (const Case& c : std::initializer_list<Case>{
             {"one address, many ports",
              [](int i) { return source("127.0.0.9", static_cast<std::uint16_t>(1 + i)); },
              static_cast<int>(QUERY_UNCHALLENGED_PER_ADDRESS)},
             {"its neighbours",
              [](int i) { return source("127.0.0." + std::to_string(i % 250), 7); },
              static_cast<int>(QUERY_UNCHALLENGED_PER_NETWORK)},
         }) {
        SCOPED_TRACE(c.name);
        // Both cases start again at T0, so the budgets and challenges left by the first would
        // distort the second. The queue of challenge values is kept.
        guard.budget = ReplyBudget();
        guard.sources = SourceBudgets();
        guard.challenges = ChallengeTable();
        int answered = 0;
        int client_answered = 0;
        // Outside the flooders' 127.0.0 network, so it shares neither their address budget nor
        // their network budget, only the global one.
        const auto client = source("127.0.1.5", 40000);
        // 20 rounds, 50 ms apart, run from T0 to T0 + 950 ms with 100 flood requests each, 2000 in
        // all. The client asks after the flood of its round, when the shared budget is at its
        // lowest.
        for (int round = 0; round < 20; ++round) {
            const TimePoint now = T0 + round * 50ms;
            for (int i = 0; i < 100; ++i)
                answered += ask(INFO_REQUEST, c.flooder(round * 100 + i), now).empty() ? 0 : 1;
            const Bytes challenge = ask(INFO_REQUEST, client, now);
            // Checked before the bytes at 5 to 8 are read; a refused request would give an empty
            // reply.
            ASSERT_EQ(challenge.size(), 9u);
            // Reverses le32(): the four bytes after the kind, lowest first. The cast turns the
            // signed result of the shifts back into the unsigned value.
            const std::uint32_t value = static_cast<std::uint32_t>(
                challenge[5] | challenge[6] << 8 | challenge[7] << 16 | challenge[8] << 24);
            client_answered +=
                ask(with_challenge(QueryKind::Info, value), client, now).empty() ? 0 : 1;
        }
        EXPECT_EQ(client_answered, 20);
        // A burst of a second's worth, then the refill over the 0.95 s.
        EXPECT_LE(answered, c.answered * 2);
        // The burst alone must get through: the flooder is slowed to its own budget, not shut out.
        EXPECT_GE(answered, c.answered);
    }
}

TEST_F(ResponderTest, NoSecureChallengeMeansNoReply) {
    // With the queue empty the source returns nullopt. The server must then stay silent and count
    // a refusal, not fall back to a value that could be guessed.
    challenges.clear();
    EXPECT_TRUE(ask(INFO_REQUEST, loopback(5, 1)).empty());
    EXPECT_EQ(counters.refused, 1u);
}

}  // namespace
}  // namespace dartem::query
