// The text exposition of every layer's counts.
#include "metrics/exposition.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace dartem::metrics {
namespace {

using namespace std::chrono_literals;

// The sample lines of the text, without HELP and TYPE.
std::vector<std::string> samples(const std::string& text) {
    // The HELP and TYPE lines are the ones that begin with '#', so whatever is left counts as a
    // sample. The lines keep the order of the text.
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with('#')) lines.push_back(line);
    }
    return lines;
}

// Compares whole lines, so the labels and the value must match exactly. A substring search would
// let "dartem_players 3" pass on a line reading "dartem_players 30".
bool has_line(const std::string& text, const std::string& line) {
    std::istringstream in(text);
    for (std::string got; std::getline(in, got);) {
        if (got == line) return true;
    }
    return false;
}

// Keeps the three groups of counts together, so a test can change any of them and render the text
// from the same object. The process figures are not part of it and go to metrics_text as a
// separate argument.
struct Counts {
    control::Metrics game;
    webpanel::PanelCounts panel;
    query::QueryCounters query;
    Sources sources() const { return {game, panel, query}; }
};

// Reads the text once from top to bottom, carrying the name of the latest HELP line forward to the
// TYPE line that must follow it.
TEST(MetricsText, EveryFamilyHasHelpAndTypeAndIsInTheNameTable) {
    const Counts counts;
    const std::string text = metrics_text(counts.sources(), sys::ProcessStats{1.5, 4096, 7, 1e9});
    const std::vector<std::string> names = metric_names();
    std::set<std::string> families;
    std::istringstream in(text);
    std::string previous_help;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("# HELP ")) {
            // "# HELP " is 7 characters, so the name runs from index 7 to the next space. For "#
            // HELP dartem_players ..." that space is at index 21, which gives a length of 14. "#
            // TYPE " is just as long and is cut the same way.
            previous_help = line.substr(7, line.find(' ', 7) - 7);
        } else if (line.starts_with("# TYPE ")) {
            const std::string name = line.substr(7, line.find(' ', 7) - 7);
            EXPECT_EQ(name, previous_help) << "TYPE without its HELP just before";
            families.insert(name);
        } else {
            // A name ends at its labels or, without labels, at the space before the value. The
            // _bucket, _sum and _count samples of a histogram are therefore looked up under their
            // full names and need table entries of their own.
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
        // A histogram has a TYPE line for its base name but not for its _bucket, _sum and _count
        // samples, so a name without a family may also be proved by a sample line.
        const bool exposed =
            families.count(name) > 0 ||
            std::any_of(sample_lines.begin(), sample_lines.end(), [&](const std::string& s) {
                // The space or brace after the name stops a longer name from standing in for a
                // shorter one: "dartem_datagram_handling_seconds_sum 3e-06" does not expose
                // "dartem_datagram_handling_seconds".
                return s.starts_with(name + " ") || s.starts_with(name + "{");
            });
        EXPECT_TRUE(exposed) << name;
    }
}

TEST(MetricsText, SamplesCarryTheCounts) {
    Counts counts;
    control::Metrics& metrics = counts.game;
    metrics.players = 3;
    metrics.player_slots = 16;
    // Kind 3 is raised by 5 and must come out under the label "player_state".
    control::count_kind(metrics.received, 3, 5);
    control::count_drop(metrics, control::DropReason("join_full"));
    control::count(metrics, control::Counter("dartem_kicks_total"), 2);
    control::add(metrics.store_dropped[0], 8);
    control::add(metrics.store_dropped[1], 3);
    // The first index is the route and the second the status: [1][0] is exposed as "/api/state"
    // with "200".
    control::add(counts.panel.requests[1][0], 4);
    // Buckets are cumulative: 3 us lies above the 2.5e-06 bound, which stays at 0, and below
    // 5e-06, so that bucket and +Inf both read 1.
    control::observe_handling(metrics.handling, 3us);
    counts.query.info_answered = 6;
    counts.query.challenges_issued = 9;
    counts.query.malformed = 2;
    const std::string text = metrics_text(counts.sources(), sys::ProcessStats{1.5, 4096, 7, 1e9});
    // The "join" and "rules" lines were never counted and are still expected with 0, unlike the
    // pairs of route and status below.
    for (const std::string line : {
             "dartem_build_info{version=\"" DARTEM_VERSION "\",protocol=\"2\"} 1",
             "dartem_players 3",
             "dartem_player_slots 16",
             "dartem_datagrams_received_total{kind=\"player_state\"} 5",
             "dartem_datagrams_received_total{kind=\"join\"} 0",
             "dartem_datagrams_dropped_total{reason=\"join_full\"} 1",
             "dartem_kicks_total 2",
             "dartem_store_writes_dropped_by_kind_total{kind=\"chat\"} 8",
             "dartem_store_writes_dropped_by_kind_total{kind=\"other\"} 3",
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

}  // namespace
}  // namespace dartem::metrics
