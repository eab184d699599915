// The accept loop's accounting: connections per client address and per network, the room a
// full listener makes for a newcomer, and the clients of a trusted proxy held to the rules in its
// place.
#include "http/listener.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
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
    // Nothing is given back here, so connections taken for earlier addresses still count against
    // the later ones.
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
    // Two per address and three per network: the first address takes 2, the second takes the
    // network's last one, the third gets none.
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
    // With the network empty again, 2 and 1 fill its three slots.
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

// A TCP listener on 127.0.0.1 with a port of the system's choice, and clients connecting from
// other loopback addresses, so the listener sees each as a peer of its own.
struct TcpListener {
    sys::UniqueFd fd;
    std::uint16_t port = 0;
};

TcpListener tcp_listener() {
    TcpListener made{sys::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(made.fd.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(made.fd.get(), 64) != 0 ||
        ::getsockname(made.fd.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ADD_FAILURE() << "cannot listen on 127.0.0.1";
        return made;
    }
    made.port = ntohs(address.sin_port);
    return made;
}

sys::UniqueFd connect_from(const std::string& source, std::uint16_t port,
                           const std::string& bytes) {
    sys::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    std::memcpy(&local.sin_addr, sys::parse_ipv4(source).value().bytes.data(), 4);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    remote.sin_port = htons(port);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd.get(), reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0 ||
        ::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(bytes.size())) {
        ADD_FAILURE() << "cannot connect from " << source;
    }
    return fd;
}

std::string forwarded_request(const std::string& header) {
    return "GET / HTTP/1.1\r\nHost: panel\r\n" + header + "\r\n";
}

std::string text_reply(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

const std::string FORBIDDEN =
    "HTTP/1.1 403 Forbidden\r\nContent-Length: 9\r\nConnection: close\r\n\r\nforbidden";
const std::string BAD_REQUEST =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\nContent-Length: 23\r\n"
    "Connection: close\r\n\r\n{\"error\":\"bad_request\"}";

// Answers with the client's address as the request holds it; while `hold` is set, every answer
// waits for it to be cleared, counting the answers waiting.
struct EchoClient {
    std::mutex mutex;
    std::condition_variable changed;
    bool hold = false;
    int waiting = 0;

    Reply answer(const HttpRequest& request) {
        std::unique_lock lock(mutex);
        ++waiting;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(4), [this] { return !hold; });
        --waiting;
        return Reply{"200 OK", "text/plain", request.peer};
    }
    bool wait_for_waiting(int count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(4), [&] { return waiting == count; });
    }
    void release() {
        const std::lock_guard lock(mutex);
        hold = false;
        changed.notify_all();
    }
};

// 127.0.0.2 is the trusted proxy; the allow-list holds one client behind it and one peer of its
// own, with no exemption for loopback, so only the address the listener decides on can pass.
std::shared_ptr<HttpListener> proxied_listener(const std::shared_ptr<EchoClient>& echo,
                                               RefusalCounts& refused) {
    return std::make_shared<HttpListener>(HttpService{
        .answer = [echo](const HttpRequest& request) { return echo->answer(request); },
        .max_connections = 32,
        .is_allowed =
            [](const std::optional<sys::IpAddress>& peer) {
                return peer && (sys::to_text(*peer) == "198.51.100.7" ||
                                sys::to_text(*peer) == "198.51.100.8" ||
                                sys::to_text(*peer) == "127.0.0.3");
            },
        .trusted_proxies = {records::parse_ip_network("127.0.0.2").value()},
        .refused = &refused,
    });
}

TEST(HttpListener, ATrustedProxysClientMeetsTheAllowListAndIsTheRequestsPeer) {
    struct Case {
        std::string name;
        std::string source;
        std::string header;
        std::string reply;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"an allowed client through the proxy", "127.0.0.2",
              "X-Forwarded-For: 203.0.113.9, 198.51.100.7\r\n", text_reply("198.51.100.7")},
             {"an allowed client named by Forwarded", "127.0.0.2",
              "Forwarded: for=198.51.100.8;proto=https\r\n", text_reply("198.51.100.8")},
             {"a client outside the list through the proxy", "127.0.0.2",
              "X-Forwarded-For: 198.51.100.7, 203.0.113.9\r\n", FORBIDDEN},
             {"the proxy naming nobody", "127.0.0.2", "", BAD_REQUEST},
             {"the proxy naming its client unreadably", "127.0.0.2",
              "X-Forwarded-For: 198.51.100.7, unknown\r\n", BAD_REQUEST},
             {"the proxy's two headers disagreeing", "127.0.0.2",
              "X-Forwarded-For: 198.51.100.7\r\nForwarded: for=198.51.100.8\r\n", BAD_REQUEST},
             {"an allowed peer's forged header is not believed", "127.0.0.3",
              "X-Forwarded-For: 198.51.100.7\r\n", text_reply("127.0.0.3")},
             {"a peer outside the list cannot forge its way in", "127.0.0.4",
              "X-Forwarded-For: 198.51.100.7\r\n", FORBIDDEN},
         }) {
        SCOPED_TRACE(c.name);
        auto listening = tcp_listener();
        const auto echo = std::make_shared<EchoClient>();
        const auto counts = std::make_shared<RefusalCounts>();
        std::thread([fd = std::move(listening.fd), listener = proxied_listener(echo, *counts),
                     counts]() mutable {
            run_http_listener(std::move(fd), listener, "[test]", console);
        }).detach();
        const sys::UniqueFd client =
            connect_from(c.source, listening.port, forwarded_request(c.header));
        EXPECT_EQ(read_until_close(client, std::chrono::seconds(3)), c.reply);
    }
}

TEST(HttpListener, ATrustedProxyIsNotOneClientItsClientsAreEachHeldToTheirLimit) {
    auto listening = tcp_listener();
    const auto echo = std::make_shared<EchoClient>();
    echo->hold = true;
    const auto counts = std::make_shared<RefusalCounts>();
    RefusalCounts& refused = *counts;
    std::thread([fd = std::move(listening.fd), listener = proxied_listener(echo, refused),
                 counts]() mutable {
        run_http_listener(std::move(fd), listener, "[test]", console);
    }).detach();

    // Twelve held through the one proxy: eight of one client, its limit, and four of another.
    std::vector<std::pair<sys::UniqueFd, std::string>> held;
    for (std::size_t i = 0; i < 12; ++i) {
        const std::string client =
            i < MAX_CONNECTIONS_PER_ADDRESS ? "198.51.100.7" : "198.51.100.8";
        held.emplace_back(connect_from("127.0.0.2", listening.port,
                                       forwarded_request("X-Forwarded-For: " + client + "\r\n")),
                          client);
    }
    ASSERT_TRUE(echo->wait_for_waiting(12)) << "the proxy was held to a limit of its own";

    // A ninth of the first client is closed unanswered, as a ninth direct one would be.
    const sys::UniqueFd ninth = connect_from(
        "127.0.0.2", listening.port, forwarded_request("X-Forwarded-For: 198.51.100.7\r\n"));
    EXPECT_EQ(read_until_close(ninth, std::chrono::seconds(3)), "");
    EXPECT_EQ(refused[static_cast<std::size_t>(Refusal::TooManyConnections)].load(), 1u);

    echo->release();
    for (const auto& [fd, client] : held) {
        EXPECT_EQ(read_until_close(fd, std::chrono::seconds(3)), text_reply(client));
    }
    // Their slots are given back with their connections.
    const sys::UniqueFd later = connect_from(
        "127.0.0.2", listening.port, forwarded_request("X-Forwarded-For: 198.51.100.7\r\n"));
    std::optional<std::string> answered = read_until_close(later, std::chrono::seconds(3));
    EXPECT_EQ(answered, text_reply("198.51.100.7"));
}

}  // namespace
}  // namespace dartem::http
