// Datagrams from a handful of addresses to the query responder, on a driven clock. Every datagram
// parses exactly as the format reads it, written out once more here: the header, one of the three
// kinds, the info payload and the challenge field, nothing else. Every reply fits one datagram and
// starts with the header; a challenge reply is 9 bytes, never more than the request, and its value
// is neither 0 nor -1; an answer is of the kind asked for and goes only to an address that sent
// back the challenge it was last given, within the challenge's lifetime.
//
// Input: the number of players the view lists and their names, then steps until the bytes run
// out: a sender byte, a two-byte time advance in milliseconds, a length byte and the datagram.
// Datagrams from a few senders start with a valid request whose challenge is the sender's last.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "fuzz_input.hpp"
#include "query/a2s.hpp"
#include "query/query_counters.hpp"
#include "query/responder.hpp"
#include "sys/socket_address.hpp"

namespace {

namespace query = dartem::query;
namespace sys = dartem::sys;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "query invariant broken: %s\n", what);
    std::abort();
}

void require(bool holds, const char* what) {
    if (!holds) fail(what);
}

using dartem::fuzzing::Bytes;

std::uint32_t le32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// The format, read once more: -1, a kind, and for the info request its payload; then a challenge
// field of four bytes (-1 asks for one), which the info request may also leave out.
std::optional<query::QueryRequest> expected_request(const std::vector<std::uint8_t>& d) {
    if (d.size() < 5 || le32(d.data()) != 0xFFFFFFFF) return std::nullopt;
    std::size_t field = 5;
    query::QueryKind kind = query::QueryKind::Info;
    if (d[4] == query::A2S_INFO) {
        field += query::INFO_PAYLOAD.size();
        if (d.size() < field ||
            std::memcmp(d.data() + 5, query::INFO_PAYLOAD.data(), query::INFO_PAYLOAD.size()) != 0)
            return std::nullopt;
        if (d.size() == field) return query::QueryRequest{kind, std::nullopt};
    } else if (d[4] == query::A2S_PLAYER) {
        kind = query::QueryKind::Player;
    } else if (d[4] == query::A2S_RULES) {
        kind = query::QueryKind::Rules;
    } else {
        return std::nullopt;
    }
    if (d.size() != field + 4) return std::nullopt;
    const std::uint32_t challenge = le32(d.data() + field);
    return query::QueryRequest{
        kind, challenge == 0xFFFFFFFF ? std::nullopt : std::optional<std::uint32_t>(challenge)};
}

std::vector<std::uint8_t> request_bytes(query::QueryKind kind, std::uint32_t challenge) {
    std::vector<std::uint8_t> d = {0xFF, 0xFF, 0xFF, 0xFF};
    d.push_back(kind == query::QueryKind::Info     ? query::A2S_INFO
                : kind == query::QueryKind::Player ? query::A2S_PLAYER
                                                   : query::A2S_RULES);
    if (kind == query::QueryKind::Info)
        d.insert(d.end(), query::INFO_PAYLOAD.begin(), query::INFO_PAYLOAD.end());
    for (int i = 0; i < 4; ++i)
        d.push_back(static_cast<std::uint8_t>(challenge >> (8 * i)));
    return d;
}

std::uint8_t reply_code(query::QueryKind kind) {
    switch (kind) {
        case query::QueryKind::Info:
            return query::S2A_INFO;
        case query::QueryKind::Player:
            return query::S2A_PLAYER;
        case query::QueryKind::Rules:
            return query::S2A_RULES;
    }
    return 0;
}

struct Given {
    std::uint32_t challenge = 0;
    std::chrono::steady_clock::time_point at;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes in(data, size);
    const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    auto now = start;

    query::QueryView view;
    for (std::size_t count = in.u8() % 20; count > 0; --count) {
        const auto taken_name = in.take(in.u8() % 80);
        const std::vector<std::uint8_t> name(taken_name.begin(), taken_name.end());
        view.players.push_back({std::string(name.begin(), name.end()), start});
    }
    query::ServerIdentity identity;
    identity.name = std::string(200, 'n');
    identity.version = "0.1.0";
    identity.game_port = 7777;
    identity.mirror = (size & 1) != 0;
    identity.ghost_name = "Mirror Ghost";

    std::uint32_t next_challenge = 0;
    query::QueryGuard guard{query::ChallengeTable(8), query::ReplyBudget(50),
                            [&]() -> std::optional<std::uint32_t> {
                                // Every seventh draw finds no random source.
                                if (++next_challenge % 7 == 0) return std::nullopt;
                                return next_challenge * 0x9E3779B9u;
                            }};
    query::QueryCounters counters;
    std::vector<sys::SocketAddress> senders;
    for (int host = 1; host <= 12; ++host) {
        senders.push_back(sys::SocketAddress::from_ip(
            sys::parse_ipv4(fmt::format("127.0.8.{}", host)).value(), 27015));
    }
    std::map<std::size_t, Given> given;

    while (!in.empty()) {
        const std::size_t who = in.u8() % senders.size();
        now += std::chrono::milliseconds(in.u16());
        const auto taken_datagram = in.take(in.u8());
        std::vector<std::uint8_t> datagram(taken_datagram.begin(), taken_datagram.end());
        // Some senders play by the rules: a request with their last challenge, then what follows.
        if (who < 4 && !datagram.empty()) {
            const auto kind = static_cast<query::QueryKind>(datagram[0] % 3);
            const auto known = given.find(who);
            datagram =
                request_bytes(kind, known == given.end() ? 0xFFFFFFFF : known->second.challenge);
        }

        const auto parsed = query::parse_query_request(datagram);
        const auto expected = expected_request(datagram);
        require(parsed.has_value() == expected.has_value(), "parsed another way than the format");
        if (parsed) {
            require(parsed->kind == expected->kind && parsed->challenge == expected->challenge,
                    "parsed into another request");
        }

        bool viewed = false;
        const std::vector<std::uint8_t> reply =
            query::respond(guard, counters, datagram, senders[who], now, identity, [&] {
                viewed = true;
                return view;
            });
        if (reply.empty()) {
            require(!viewed, "the view was fetched for no answer");
            continue;
        }
        require(parsed.has_value(), "a reply to a datagram that is no request");
        require(reply.size() >= 5 && le32(reply.data()) == 0xFFFFFFFF, "a reply without header");
        require(reply.size() <= query::MAX_REPLY_SIZE, "a reply over one datagram");
        if (reply[4] == query::S2C_CHALLENGE) {
            require(reply.size() == query::CHALLENGE_REPLY_SIZE, "a challenge of another size");
            require(reply.size() <= datagram.size(), "a challenge larger than its request");
            const std::uint32_t challenge = le32(reply.data() + 5);
            require(challenge != 0 && challenge != 0xFFFFFFFF, "an unusable challenge");
            require(!viewed, "the view was fetched for a challenge");
            const auto known = given.find(who);
            if (known == given.end() || known->second.challenge != challenge) {
                given[who] = Given{challenge, now};
            }
            continue;
        }
        require(reply[4] == reply_code(parsed->kind), "an answer of another kind");
        require(viewed, "an answer without the view");
        const auto known = given.find(who);
        require(known != given.end() && parsed->challenge == known->second.challenge,
                "an answer without the address's challenge");
        require(now - known->second.at < query::CHALLENGE_LIFETIME,
                "an answer on an expired challenge");
    }
    return 0;
}
