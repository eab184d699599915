// The session's rules over a driven clock: what it sends and when, and which status the answers
// (or their absence) lead to.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "dartem/net/codec.hpp"
#include "dartem/net/session.hpp"

namespace dartem::net {
namespace {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

// The session's datagrams, decoded, with the time each was sent.
class Recorder final : public DatagramOut {
  public:
    void send(std::span<const std::uint8_t> datagram) override {
        auto message = decode_message(datagram);
        // A failed ASSERT returns from send() only, so the bad datagram is not recorded and the
        // test goes on, marked as failed.
        ASSERT_TRUE(message) << "the session sent an undecodable datagram";
        sent.push_back({at, *message});
    }
    struct Sent {
        Ms at;
        Message message;
    };
    // send() is given no time, so whoever calls advance() must set this first.
    Ms at{0};
    std::vector<Sent> sent;
};

// A session on a clock that starts at 0 and moves only when told.
struct Driven {
    // Must stay above session, which is constructed from it: members are initialised in the order
    // they are declared.
    SessionTime start = SessionTime{} + 1h;
    Session session{SessionSettings{.name = "Kasia"}, start};
    Recorder out;

    // The first 10 ms step that has not been run yet.
    Ms next{0};

    SessionTime time(Ms at) const { return start + at; }
    // Advances every 10 ms and at `until` itself, as a client's loop would.
    void run_to(Ms until) {
        // Picks up where the last call ended, so consecutive calls do not repeat steps. Called
        // again with the same time, the loop does nothing and only the single advance at `until`
        // below happens.
        for (; next < until; next += 10ms) {
            out.at = next;
            session.advance(time(next), out);
        }
        out.at = until;
        session.advance(time(until), out);
        next = until + 10ms;
    }
    // Stamps the message with the time of the last step, so run_to() has to come first.
    void hear(const Message& message) { session.received(message, time(out.at)); }
    // The times at which messages of kind T were sent.
    template <class T>
    std::vector<Ms> sent_times() const {
        std::vector<Ms> times;
        for (const auto& s : out.sent) {
            if (std::holds_alternative<T>(s.message)) times.push_back(s.at);
        }
        return times;
    }
};

// Without an answer there are exactly five tries, 1.5 s apart from 0 to 6 s, and nothing more up
// to 10 s.
TEST(Session, RetriesTheJoinSlowerThanTheServersCooldownAndSendsAPingWithEach) {
    Driven d;
    d.run_to(10s);
    const std::vector<Ms> joins = d.sent_times<Join>();
    EXPECT_EQ(joins, (std::vector<Ms>{0ms, 1500ms, 3000ms, 4500ms, 6000ms}));
    EXPECT_EQ(d.sent_times<Ping>(), joins);
    for (std::size_t i = 1; i < joins.size(); ++i)
        EXPECT_GT(joins[i] - joins[i - 1], 1s) << "the server drops joins closer than 1 s";
    // The Join goes out ahead of the Ping sent at the same moment.
    EXPECT_EQ(std::get<Join>(d.out.sent.front().message).name, "Kasia");
}

// Both lists must be in ascending time, because the test walks each of them once with a single
// index.
struct StatusCase {
    std::string name;
    // What the server answers, and when.
    std::vector<std::pair<Ms, Message>> answers;
    // The status expected at each of these times.
    std::vector<std::pair<Ms, SessionStatus>> expected;
};

TEST(Session, StatusFollowsWhatTheServerAnswers) {
    const Welcome welcome{7, 12, 0, 0};
    const WorldState world{12, 0, 0, 0};
    std::vector<std::pair<Ms, Message>> pongs_every_second;
    for (Ms at = 100ms; at < 20s; at += 1s)
        pongs_every_second.push_back({at, Pong{}});
    // The Welcome and the first Pong share the time 100 ms; answers due together are delivered in
    // list order, so the Welcome comes first.
    std::vector<std::pair<Ms, Message>> joined_then_pongs = {{100ms, welcome}};
    joined_then_pongs.insert(joined_then_pongs.end(), pongs_every_second.begin(),
                             pongs_every_second.end());

    // The limits follow from the last event. The fifth join at 6000 ms plus 1500 gives up at 7500
    // ms; a Welcome at 100 ms followed by silence is slow at 1600 ms and lost at 5100 ms. Pongs
    // keep the session from being lost, but without world states it is dropped at 5100 ms. World
    // states 2 s apart leave a slow stretch before each one, yet never reach 5 s.
    const std::vector<StatusCase> cases = {
        {"nothing answers: no server once the five joins have had their time",
         {},
         {{0ms, SessionStatus::Joining},
          {7400ms, SessionStatus::Joining},
          {7500ms, SessionStatus::NoServer},
          {20s, SessionStatus::NoServer}}},
        {"Pongs but no Welcome: refused",
         pongs_every_second,
         {{7400ms, SessionStatus::Joining}, {7500ms, SessionStatus::Refused}}},
        {"a Welcome at the third try",
         {{3100ms, welcome}},
         {{3000ms, SessionStatus::Joining}, {3100ms, SessionStatus::Joined}}},
        {"welcomed, then silence: slow after 1.5 s, lost after 5 s",
         {{100ms, welcome}},
         {{100ms, SessionStatus::Joined},
          {1590ms, SessionStatus::Joined},
          {1600ms, SessionStatus::Slow},
          {5090ms, SessionStatus::Slow},
          {5100ms, SessionStatus::Lost},
          {20s, SessionStatus::Lost}}},
        {"slow, then the server is heard again",
         {{100ms, welcome}, {3000ms, world}},
         {{2900ms, SessionStatus::Slow}, {3000ms, SessionStatus::Joined}}},
        {"Pongs only after the Welcome: no longer a player after 5 s",
         joined_then_pongs,
         {{5090ms, SessionStatus::Joined},
          {5100ms, SessionStatus::Dropped},
          {20s, SessionStatus::Dropped}}},
        {"world states every 2 s keep it joined",
         {{100ms, welcome},
          {2100ms, world},
          {4100ms, world},
          {6100ms, world},
          {8100ms, world},
          {10100ms, world}},
         {{10s, SessionStatus::Slow}, {10100ms, SessionStatus::Joined}}},
        {"a Welcome after giving up still counts",
         {{9s, welcome}},
         {{8s, SessionStatus::NoServer}, {9s, SessionStatus::Joined}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Driven d;
        std::size_t next_answer = 0;
        std::size_t next_check = 0;
        // Each step advances the session, then delivers the answers due, then checks the status. A
        // Welcome at 3100 ms therefore already counts in the check at 3100 ms.
        for (Ms at = 0ms; at <= 20s; at += 10ms) {
            d.run_to(at);
            while (next_answer < c.answers.size() && c.answers[next_answer].first <= at)
                d.hear(c.answers[next_answer++].second);
            while (next_check < c.expected.size() && c.expected[next_check].first <= at) {
                // Compared as text so that a failure shows the names of the statuses.
                EXPECT_EQ(to_text(d.session.status()), to_text(c.expected[next_check].second))
                    << "at " << at.count() << " ms";
                ++next_check;
            }
        }
        // Makes sure that every expectation was reached; one set later than 20 s would otherwise
        // go unchecked.
        EXPECT_EQ(next_check, c.expected.size());
    }
}

TEST(Session, OnceJoinedPingsEverySecondAndNeverJoinsAgain) {
    Driven d;
    d.run_to(100ms);
    d.hear(Welcome{5, 0, 0, 0});
    EXPECT_EQ(d.session.player_id(), 5);
    // Hearing both kinds every 200 ms keeps the session clear of slow and dropped, so only the
    // ping rhythm is left to see.
    for (Ms at = 200ms; at <= 4s; at += 200ms) {
        d.run_to(at);
        d.hear(Pong{});
        d.hear(WorldState{});
    }
    EXPECT_EQ(d.sent_times<Join>(), std::vector<Ms>{0ms});
    // After the Welcome at 100 ms the pings count from there: 1100, 2100 and 3100 ms. The next
    // one, at 4100 ms, lies beyond the end of the run.
    EXPECT_EQ(d.sent_times<Ping>(), (std::vector<Ms>{0ms, 1100ms, 2100ms, 3100ms}));
    EXPECT_EQ(d.session.status(), SessionStatus::Joined);
}

TEST(Session, RejoinStartsOverAndAnswersLikeTheFirstTime) {
    Driven d;
    d.run_to(100ms);
    d.hear(Welcome{5, 0, 0, 0});
    // The last message was at 100 ms, so the session has been lost since 5100 ms.
    d.run_to(6s);
    ASSERT_EQ(d.session.status(), SessionStatus::Lost);
    const std::size_t before = d.out.sent.size();
    d.run_to(8s);
    EXPECT_EQ(d.out.sent.size(), before) << "a lost session sends nothing until told";
    // rejoin() has no output to send through, so the new Join leaves with the next advance. The
    // following run_to(8s) gives exactly one, at the same time.
    d.session.rejoin(d.time(8s));
    d.run_to(8s);
    EXPECT_EQ(d.session.status(), SessionStatus::Joining);
    EXPECT_EQ(d.sent_times<Join>(), (std::vector<Ms>{0ms, 8s}));
    d.hear(Welcome{9, 0, 0, 0});
    // No advance lies between the Welcome and this check: receiving it changes the status at once,
    // and the new player id replaces 5.
    EXPECT_EQ(d.session.status(), SessionStatus::Joined);
    EXPECT_EQ(d.session.player_id(), 9);
}

// A client loop sleeps until next_due; nothing may fall due before it.
TEST(Session, NothingFallsDueBeforeNextDue) {
    Driven d;
    d.run_to(100ms);
    d.hear(Welcome{5, 0, 0, 0});
    for (Ms at = 100ms; at < 8s;) {
        const SessionTime due = d.session.next_due();
        // Strictly later, or the loop would stay at the same time forever.
        ASSERT_GT(due, d.time(at));
        const auto status = d.session.status();
        const std::size_t sent = d.out.sent.size();
        // One millisecond before the due time, neither the status nor the number of datagrams sent
        // may have changed.
        const Ms just_before = std::chrono::duration_cast<Ms>(due - d.start) - Ms(1);
        if (just_before > at) {
            d.session.advance(d.time(just_before), d.out);
            EXPECT_EQ(d.out.sent.size(), sent);
            EXPECT_EQ(d.session.status(), status);
        }
        // SessionTime::max() means that nothing more will fall due. The check above has by then
        // already tried a moment just short of it.
        if (due == SessionTime::max()) break;
        at = std::chrono::duration_cast<Ms>(due - d.start);
        d.out.at = at;
        d.session.advance(due, d.out);
    }
    // Nothing is heard after the Welcome, so jumping from one due time to the next must be enough
    // to reach Lost.
    EXPECT_EQ(d.session.status(), SessionStatus::Lost);
}

}  // namespace
}  // namespace dartem::net
