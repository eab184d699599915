// The metrics: what the game counts, the text exposition, and the metrics listener's answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dartem/net/codec.hpp"
#include "game_fixture.hpp"
#include "webpanel/listener.hpp"
#include "webpanel/metrics_endpoint.hpp"
#include "webpanel/metrics_text.hpp"

namespace dartem::game {
namespace {

using namespace std::chrono_literals;
using testing::address;

std::uint64_t dropped(const control::Metrics& metrics, control::DropReason reason) {
    return metrics.dropped[reason.index].load();
}

// The sample lines of the text, without HELP and TYPE.
std::vector<std::string> samples(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with('#')) lines.push_back(line);
    }
    return lines;
}

bool has_line(const std::string& text, const std::string& line) {
    std::istringstream in(text);
    for (std::string got; std::getline(in, got);) {
        if (got == line) return true;
    }
    return false;
}

TEST(MetricsTables, TheDecodersReasonsComeFirstUnderTheirOwnNames) {
    for (std::size_t i = 0; i < net::REJECT_REASON_COUNT; ++i) {
        const auto reason = static_cast<net::RejectReason>(i);
        EXPECT_EQ(control::DROP_REASONS[control::DropReason(reason).index], net::to_text(reason));
    }
}

TEST(MetricsTables, EveryLabelValueIsUnique) {
    const auto unique = [](const auto& table) {
        std::set<std::string_view> seen(table.begin(), table.end());
        return seen.size() == table.size();
    };
    EXPECT_TRUE(unique(control::MESSAGE_KINDS));
    EXPECT_TRUE(unique(control::DROP_REASONS));
    EXPECT_TRUE(unique(control::PANEL_ROUTES));
    EXPECT_TRUE(unique(control::PANEL_STATUSES));
}

class GameMetrics : public testing::GameTest {};

TEST_F(GameMetrics, EveryDropIsCountedUnderItsReason) {
    const auto a = address("127.0.0.2", 1000);
    admit(a, "alpha", at(0ms));
    struct Case {
        std::string name;
        sys::SocketAddress from;
        std::vector<std::uint8_t> bytes;
        control::DropReason reason;
    };
    const auto encoded = [](const net::Message& m) { return net::encode_message(m); };
    const std::vector<Case> cases = {
        {"garbage", a, {'x', 'y', 'z', 'w', 1, 2}, control::DropReason("bad_magic")},
        {"five bytes of ours", a, {'D', 'X', '3', '0', 2}, control::DropReason("too_short")},
        {"version 1", a, {'D', 'X', '3', '0', 1, 3}, control::DropReason("other_version")},
        {"type 99", a, {'D', 'X', '3', '0', 2, 99}, control::DropReason("unknown_kind")},
        {"a bad name", a, {'D', 'X', '3', '0', 2, 1, 1, 0xFF}, control::DropReason("bad_field")},
        {"a state from a stranger", address("127.0.0.9", 1), encoded(net::PlayerState{}),
         control::DropReason("not_a_player")},
        {"a welcome from a client", a, encoded(net::Welcome{}), control::DropReason("server_kind")},
        {"an impact on oneself", a, encoded(net::Impact{1, 5, 0, 0}),
         control::DropReason("bad_impact")},
        {"a second join from the address within the cool-down", address("127.0.0.2", 1001),
         encoded(net::Join{"beta"}), control::DropReason("join_rate")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t before = dropped(game.metrics, c.reason);
        std::uint64_t all_before = 0;
        for (const auto& count : game.metrics.dropped)
            all_before += count.load();
        if (auto message = decode_and_count(game, c.bytes, c.from, at(10ms))) {
            deliver(c.from, std::move(*message), at(10ms));
        }
        std::uint64_t all_after = 0;
        for (const auto& count : game.metrics.dropped)
            all_after += count.load();
        EXPECT_EQ(dropped(game.metrics, c.reason), before + 1);
        EXPECT_EQ(all_after, all_before + 1);  // and under no other reason
    }
}

TEST_F(GameMetrics, RefusedJoinsFullAndSameAddress) {
    env.set("DARTEM_ALLOW_SAME_IP", std::nullopt);
    admit(address("127.0.0.2", 1), "a", at(0ms));
    admit(address("127.0.0.2", 2), "b", at(2s));
    deliver(address("127.0.0.2", 3), net::Join{"c"}, at(4s));
    EXPECT_EQ(dropped(game.metrics, control::DropReason("join_same_address")), 1u);
    for (int i = 0; i < 14; ++i)
        admit(address("127.0.1." + std::to_string(i), 1), "p", at(6s));
    deliver(address("127.0.2.1", 1), net::Join{"late"}, at(6s));
    EXPECT_EQ(dropped(game.metrics, control::DropReason("join_full")), 1u);
    EXPECT_EQ(game.metrics.counters[control::Counter("dartem_joins_total").index].load(), 16u);
}

TEST_F(GameMetrics, ReceivedDatagramsAndBytesByKind) {
    const auto a = address("127.0.0.2", 1000);
    const auto ping = net::encode_message(net::Ping{7});
    for (int i = 0; i < 3; ++i)
        decode_and_count(game, ping, a, at(0ms));
    decode_and_count(game, std::vector<std::uint8_t>{'x'}, a, at(0ms));
    EXPECT_EQ(game.metrics.received[6].load(), 3u);  // ping is code 7
    EXPECT_EQ(game.metrics.counters[control::Counter("dartem_received_bytes_total").index].load(),
              3 * ping.size() + 1);
}

TEST(HandlingHistogram, EachDurationFallsInTheFirstBucketThatHoldsIt) {
    control::HandlingHistogram histogram;
    control::observe_handling(histogram, 0ns);
    control::observe_handling(histogram, 1000ns);      // on the bound: le="1e-06"
    control::observe_handling(histogram, 1001ns);      // the next
    control::observe_handling(histogram, 10ms);        // the last bound
    control::observe_handling(histogram, 10ms + 1ns);  // above every bound
    EXPECT_EQ(histogram.buckets[0].load(), 2u);
    EXPECT_EQ(histogram.buckets[1].load(), 1u);
    EXPECT_EQ(histogram.buckets[control::HANDLING_BUCKETS_NS.size() - 1].load(), 1u);
    EXPECT_EQ(histogram.buckets.back().load(), 1u);
    EXPECT_EQ(histogram.sum_ns.load(), 1000u + 1001u + 10'000'000u + 10'000'001u);
}

TEST(MetricsText, EveryFamilyHasHelpAndTypeAndIsInTheNameTable) {
    control::Metrics metrics;
    const std::string text = webpanel::metrics_text(metrics, sys::ProcessStats{1.5, 4096, 7, 1e9});
    const std::vector<std::string> names = webpanel::metric_names();
    std::set<std::string> families;
    std::istringstream in(text);
    std::string previous_help;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("# HELP ")) {
            previous_help = line.substr(7, line.find(' ', 7) - 7);
        } else if (line.starts_with("# TYPE ")) {
            const std::string name = line.substr(7, line.find(' ', 7) - 7);
            EXPECT_EQ(name, previous_help) << "TYPE without its HELP just before";
            families.insert(name);
        } else {
            const std::string name = line.substr(0, line.find_first_of("{ "));
            EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
        }
    }
    // Both ways: every family of the text is in the table and every table entry is exposed.
    for (const std::string& family : families) {
        EXPECT_NE(std::find(names.begin(), names.end(), family), names.end()) << family;
    }
    const std::vector<std::string> sample_lines = samples(text);
    for (const std::string& name : names) {
        const bool exposed =
            families.count(name) > 0 ||
            std::any_of(sample_lines.begin(), sample_lines.end(), [&](const std::string& s) {
                return s.starts_with(name + " ") || s.starts_with(name + "{");
            });
        EXPECT_TRUE(exposed) << name;
    }
}

TEST(MetricsText, SamplesCarryTheCounts) {
    control::Metrics metrics;
    metrics.players = 3;
    metrics.player_slots = 16;
    control::count_kind(metrics.received, 3, 5);
    control::count_drop(metrics, control::DropReason("join_full"));
    control::count(metrics, control::Counter("dartem_kicks_total"), 2);
    control::add(metrics.panel_requests[1][0], 4);
    control::observe_handling(metrics.handling, 3us);
    metrics.query.info_answered = 6;
    metrics.query.challenges_issued = 9;
    metrics.query.malformed = 2;
    const std::string text = webpanel::metrics_text(metrics, sys::ProcessStats{1.5, 4096, 7, 1e9});
    for (const std::string line : {
             "dartem_build_info{version=\"" DARTEM_VERSION "\",protocol=\"2\"} 1",
             "dartem_players 3",
             "dartem_player_slots 16",
             "dartem_datagrams_received_total{kind=\"player_state\"} 5",
             "dartem_datagrams_received_total{kind=\"join\"} 0",
             "dartem_datagrams_dropped_total{reason=\"join_full\"} 1",
             "dartem_kicks_total 2",
             "dartem_panel_requests_total{route=\"/api/state\",status=\"200\"} 4",
             "dartem_datagram_handling_seconds_bucket{le=\"2.5e-06\"} 0",
             "dartem_datagram_handling_seconds_bucket{le=\"5e-06\"} 1",
             "dartem_datagram_handling_seconds_bucket{le=\"+Inf\"} 1",
             "dartem_datagram_handling_seconds_count 1",
             "dartem_datagram_handling_seconds_sum 3e-06",
             "dartem_query_requests_answered_total{kind=\"info\"} 6",
             "dartem_query_requests_answered_total{kind=\"rules\"} 0",
             "dartem_query_challenges_total 9",
             "dartem_query_requests_dropped_total{reason=\"malformed\"} 2",
             "process_cpu_seconds_total 1.5",
             "process_resident_memory_bytes 4096",
             "process_open_fds 7",
             "process_start_time_seconds 1000000000.00",
         }) {
        EXPECT_TRUE(has_line(text, line)) << line;
    }
    // Pairs of route and status that never occurred are left out.
    EXPECT_FALSE(has_line(text, "dartem_panel_requests_total{route=\"/\",status=\"200\"} 0"));
}

TEST(MetricsEndpoint, RoutesHealthAndEverythingElse) {
    control::SharedControl control(app::initial_control_state("127.0.0.1:7777", false));
    const auto start = std::chrono::steady_clock::time_point{} + 5h;
    const auto get = [](std::string path) {
        webpanel::HttpRequest request;
        request.method = "GET";
        request.path = std::move(path);
        return request;
    };
    EXPECT_EQ(webpanel::answer_metrics_request(get("/healthz"), control, start).status,
              "503 Service Unavailable");  // never turned
    control.heartbeat().beat(start);
    EXPECT_EQ(webpanel::answer_metrics_request(get("/healthz"), control, start + 1s),
              (webpanel::Reply{"200 OK", "text/plain; charset=utf-8", "ok"}));
    EXPECT_EQ(webpanel::answer_metrics_request(get("/healthz"), control, start + 2001ms).status,
              "503 Service Unavailable");
    const webpanel::Reply metrics =
        webpanel::answer_metrics_request(get("/metrics"), control, start);
    EXPECT_EQ(metrics.status, "200 OK");
    EXPECT_EQ(metrics.content_type, "text/plain; version=0.0.4; charset=utf-8");
    EXPECT_TRUE(has_line(metrics.body, "# TYPE process_open_fds gauge"));
    for (const std::string path : {"/", "/metrics/", "/api/state", "/healthz?x"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(webpanel::answer_metrics_request(get(path), control, start).status,
                  "404 Not Found");
    }
    webpanel::HttpRequest post = get("/metrics");
    post.method = "POST";
    EXPECT_EQ(webpanel::answer_metrics_request(post, control, start).status, "404 Not Found");
}

}  // namespace
}  // namespace dartem::game
