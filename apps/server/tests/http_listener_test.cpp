// The accept loop's accounting: connections per client address and per network, and the room a
// full listener makes for a newcomer.
#include "http/listener.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "unix_sockets.hpp"

namespace dartem::http {
namespace {

sys::IpAddress ip(const std::string& text) {
    if (auto v4 = sys::parse_ipv4(text)) return *v4;
    return sys::parse_ipv6(text).value();
}

// How many of `wanted` connections from each address in turn the slots let in.
std::vector<int> taken(AddressSlots& slots, const std::vector<std::string>& addresses, int wanted) {
    std::vector<int> counts;
    for (const std::string& address : addresses) {
        int count = 0;
        for (int i = 0; i < wanted; ++i)
            count += slots.take(ip(address)) ? 1 : 0;
        counts.push_back(count);
    }
    return counts;
}

TEST(AddressSlots, EachAddressAndEachNetworkHasItsLimit) {
    struct Case {
        std::string name;
        std::vector<std::string> addresses;
        std::vector<int> expected;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"one address keeps eight", {"10.0.0.1"}, {8}},
             {"a /24 keeps sixteen",
              {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.1.1"},
              {8, 8, 0, 8}},
             {"a /64 keeps sixteen",
              {"2001:db8::1", "2001:db8::ffff:1", "2001:db8:0:0:1::1", "2001:db8:0:1::1"},
              {8, 8, 0, 8}},
             {"a mapped address counts as its IPv4 one",
              {"10.0.0.1", "::ffff:10.0.0.1", "::ffff:10.0.0.2", "10.0.0.3"},
              {8, 0, 8, 0}},
         }) {
        SCOPED_TRACE(c.name);
        AddressSlots slots;
        EXPECT_EQ(taken(slots, c.addresses, 9), c.expected);
    }
}

TEST(AddressSlots, GivingBackFreesTheAddressAndItsNetwork) {
    AddressSlots slots(2, 3);
    EXPECT_EQ(taken(slots, {"10.0.0.1", "10.0.0.2", "10.0.0.3"}, 2), (std::vector<int>{2, 1, 0}));
    slots.give_back(ip("10.0.0.1"));
    EXPECT_TRUE(slots.take(ip("10.0.0.3")));
    EXPECT_FALSE(slots.take(ip("10.0.0.3"))) << "the /24 holds three again";
    slots.give_back(ip("::ffff:10.0.0.1"));
    EXPECT_TRUE(slots.take(ip("10.0.0.2")));
    EXPECT_FALSE(slots.take(ip("10.0.0.2"))) << "the address holds two";
    // Refused takes leave nothing behind: once its holders are gone the network is free.
    for (const char* holder : {"10.0.0.2", "10.0.0.2", "10.0.0.3"})
        slots.give_back(ip(holder));
    EXPECT_EQ(taken(slots, {"10.0.0.4", "10.0.0.5"}, 2), (std::vector<int>{2, 1}));
}

// A listener on an abstract Unix socket (support/unix_sockets.hpp), whose peers have no IP
// address: only the limit in all applies. The listener thread stays blocked in accept until exit.
using testing::connect_unix;
using testing::unix_listener;

// What the server sent up to its close, or nothing when it is still open at the deadline.
std::optional<std::string> read_until_close(const sys::UniqueFd& client,
                                            std::chrono::milliseconds deadline) {
    std::string received;
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        pollfd readable{client.get(), POLLIN, 0};
        if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
            return std::nullopt;
        }
        char buffer[512];
        const ssize_t n = ::read(client.get(), buffer, sizeof buffer);
        if (n <= 0) return received;
        received.append(buffer, static_cast<std::size_t>(n));
    }
}

// The listeners outlive the test on their detached threads, and so must their console and
// counts: each thread holds its own counts, so nothing it writes is freed at the exit under it.
sys::ConsoleLines console;

const std::string REQUEST = "GET / HTTP/1.1\r\n\r\n";
const std::string OK_REPLY =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n"
    "Connection: close\r\n\r\nok";

// Two slots held, then a newcomer with its request: holders whose heads have not come give the
// oldest one's slot up, closed without a byte and counted; holders whose heads have come keep
// theirs, and the newcomer is closed as before.
TEST(HttpListener, AFullListenerClosesItsOldestHolderWithoutAWholeHeadForANewcomer) {
    struct Case {
        std::string name;
        std::string held;  // what each holder sends, and then nothing
        bool room;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"idle holders", "", true},
             {"holders with a part of a head", "GET / HT", true},
             {"holders whose bodies have not come", "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\n",
              false},
         }) {
        SCOPED_TRACE(c.name);
        static int listeners = 0;
        const std::string name = "dartem-http-listener-test-" + std::to_string(::getpid()) + "-" +
                                 std::to_string(listeners++);
        const auto counts = std::make_shared<RefusalCounts>();
        RefusalCounts& refused = *counts;
        auto listener = std::make_shared<HttpListener>(HttpService{
            .answer =
                [](const HttpRequest&) {
                    return Reply{"200 OK", "text/plain", "ok"};
                },
            .max_connections = 2,
            .refused = &refused,
        });
        std::thread([fd = unix_listener(name), listener, counts]() mutable {
            run_http_listener(std::move(fd), listener, "[test]", console);
        }).detach();

        const sys::UniqueFd oldest = connect_unix(name, c.held);
        const sys::UniqueFd second = connect_unix(name, c.held);
        const auto closed = [&](Refusal refusal) {
            return refused[static_cast<std::size_t>(refusal)].load();
        };
        // A newcomer before both holders' threads have begun to wait finds no room yet, and
        // another comes; well within the second the idle holders may stay silent.
        const auto first = std::chrono::steady_clock::now();
        std::optional<std::string> answered;
        do {
            const sys::UniqueFd newcomer = connect_unix(name, REQUEST);
            answered = read_until_close(newcomer, std::chrono::milliseconds(500));
        } while (c.room && answered == "" && closed(Refusal::ClosedForNewcomer) == 0 &&
                 std::chrono::steady_clock::now() - first < std::chrono::milliseconds(300));
        if (c.room) {
            EXPECT_EQ(answered, OK_REPLY);
            // Which one is the oldest depends on which thread began to wait first (the order
            // itself is WaitingHeads's); one of them makes room, and only one.
            const auto first_one = read_until_close(oldest, std::chrono::milliseconds(500));
            const auto other_one =
                read_until_close(second, std::chrono::milliseconds(first_one ? 10 : 500));
            EXPECT_NE(first_one.has_value(), other_one.has_value()) << "one holder makes room";
            EXPECT_EQ(first_one.value_or(other_one.value_or("neither closed")), "");
            EXPECT_EQ(closed(Refusal::ClosedForNewcomer), 1u);
        } else {
            EXPECT_EQ(answered, "");
            EXPECT_EQ(closed(Refusal::TooManyConnections), 1u);
            EXPECT_EQ(closed(Refusal::ClosedForNewcomer), 0u);
            for (const sys::UniqueFd* holder : {&oldest, &second}) {
                ASSERT_EQ(::send(holder->get(), "hello", 5, MSG_NOSIGNAL), 5);
                EXPECT_EQ(read_until_close(*holder, std::chrono::milliseconds(900)), OK_REPLY);
            }
        }
    }
}

}  // namespace
}  // namespace dartem::http
