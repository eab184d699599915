/*
 * Turns the running counts into one Prometheus text: each family gets its HELP and TYPE lines from
 * one helper, then its samples from another, all appended to a single buffer. The counts are
 * atomics read one after another without a lock, so a text made while the game runs is not a
 * snapshot of one instant. A separate table lists the names the text can hold, and it has to be
 * changed together with the code that writes the families.
 */
#include "metrics/exposition.hpp"

#include <array>
#include <cstdint>
#include <iterator>

#include <fmt/format.h>

#include "dartem/net/message.hpp"

namespace dartem::metrics {

namespace {

using Out = fmt::memory_buffer;

// Call it once per family, before the family's samples. The help text is written as it is, so it
// must hold no line feed, which would break the line format. Mind the order: type comes before
// help in the parameters, after it in the output.
void head(Out& out, std::string_view name, std::string_view type, std::string_view help) {
    fmt::format_to(std::back_inserter(out), "# HELP {} {}\n# TYPE {} {}\n", name, help, name, type);
}

// Writes one sample line. `labels` comes already formatted, without its braces, and nothing is
// escaped here, so label values must hold no quote, backslash or line feed. With labels
// kind="info" and value 3 the line ends in {kind="info"} 3; with empty labels the braces are left
// out.
template <class Value>
void sample(Out& out, std::string_view name, std::string_view labels, Value value) {
    if (labels.empty()) {
        fmt::format_to(std::back_inserter(out), "{} {}\n", name, value);
    } else {
        fmt::format_to(std::back_inserter(out), "{}{{{}}} {}\n", name, labels, value);
    }
}

// Relaxed order is enough because each count stands alone: the read is never torn, but two counts
// read in a row may be from slightly different moments.
std::uint64_t load(const std::atomic<std::uint64_t>& count) {
    return count.load(std::memory_order_relaxed);
}

// A counter family with one label whose values come from `labels`.
template <std::size_t N>
void labelled(Out& out, std::string_view name, std::string_view help, std::string_view label,
              const std::array<std::string_view, N>& labels,
              const std::array<std::atomic<std::uint64_t>, N>& counts) {
    head(out, name, "counter", help);
    // Label and count are paired by index alone, so both arrays must keep the same order; the
    // shared N only makes a difference in length a compile error. Zero counts are written too, so
    // each series exists from the first scrape.
    for (std::size_t i = 0; i < N; ++i)
        sample(out, name, fmt::format("{}=\"{}\"", label, labels[i]), load(counts[i]));
}

// The stored buckets each hold only their own observations, while the format wants every bucket to
// include the smaller ones, hence the running sum. Stored counts of 5, 3 and a last one of 1 come
// out as 5, 8 and 9, and the count is 9 as well.
void handling_histogram(Out& out, const control::HandlingHistogram& histogram) {
    constexpr std::string_view name = "dartem_datagram_handling_seconds";
    head(out, name, "histogram",
         "Time from a datagram's arrival to the end of its decode, handling and periodic run.");
    // _count is the +Inf bucket, so the two agree even while the loop counts on.
    std::uint64_t cumulative = 0;
    // The bounds must ascend. They are kept in nanoseconds and written in seconds, so a bound of
    // 1000000 becomes le="0.001".
    for (std::size_t i = 0; i < control::HANDLING_BUCKETS_NS.size(); ++i) {
        cumulative += load(histogram.buckets[i]);
        sample(out, "dartem_datagram_handling_seconds_bucket",
               fmt::format("le=\"{}\"", static_cast<double>(control::HANDLING_BUCKETS_NS[i]) / 1e9),
               cumulative);
    }
    // The last bucket holds what passed every bound and has no bound of its own. The bucket array
    // must therefore be one longer than the bounds, or an entry would be added twice or missed.
    cumulative += load(histogram.buckets.back());
    sample(out, "dartem_datagram_handling_seconds_bucket", "le=\"+Inf\"", cumulative);
    // Read after the buckets, so under load the sum may already include an observation that the
    // count does not.
    sample(out, "dartem_datagram_handling_seconds_sum", "",
           static_cast<double>(load(histogram.sum_ns)) / 1e9);
    sample(out, "dartem_datagram_handling_seconds_count", "", cumulative);
}

void panel_requests(Out& out, const webpanel::PanelCounts& panel) {
    constexpr std::string_view name = "dartem_panel_requests_total";
    head(out, name, "counter", "Web panel requests answered, by route and status code.");
    const auto& routes = webpanel::route_labels();
    for (std::size_t r = 0; r < routes.size(); ++r) {
        for (std::size_t s = 0; s < webpanel::PANEL_STATUSES.size(); ++s) {
            // Rows follow the route labels and columns the status list, so neither may be
            // reordered alone. The value is loaded once, so the number tested against zero is the
            // number written.
            const std::uint64_t value = load(panel.requests[r][s]);
            // Only the pairs that occurred: most routes answer with one or two codes.
            if (value == 0) continue;
            sample(
                out, name,
                fmt::format("route=\"{}\",status=\"{}\"", routes[r], webpanel::PANEL_STATUSES[s]),
                value);
        }
    }
}

// These counts are separate fields, not an array, so their label values are spelled out here; a
// new kind or reason needs a line of its own.
void query_families(Out& out, const query::QueryCounters& query) {
    constexpr std::string_view answered = "dartem_query_requests_answered_total";
    head(out, answered, "counter", "Server queries answered after their challenge, by kind.");
    sample(out, answered, "kind=\"info\"", load(query.info_answered));
    sample(out, answered, "kind=\"player\"", load(query.player_answered));
    sample(out, answered, "kind=\"rules\"", load(query.rules_answered));
    head(out, "dartem_query_challenges_total", "counter", "Challenges sent to query clients.");
    sample(out, "dartem_query_challenges_total", "", load(query.challenges_issued));
    constexpr std::string_view dropped = "dartem_query_requests_dropped_total";
    head(out, dropped, "counter", "Query datagrams left unanswered, by reason.");
    sample(out, dropped, "reason=\"over_budget\"", load(query.refused));
    sample(out, dropped, "reason=\"malformed\"", load(query.malformed));
}

void process_families(Out& out, const sys::ProcessStats& process) {
    head(out, "process_cpu_seconds_total", "counter", "User and system CPU time spent, seconds.");
    sample(out, "process_cpu_seconds_total", "", process.cpu_seconds);
    head(out, "process_resident_memory_bytes", "gauge", "Resident memory size, bytes.");
    sample(out, "process_resident_memory_bytes", "", process.resident_bytes);
    head(out, "process_open_fds", "gauge", "Open file descriptors.");
    sample(out, "process_open_fds", "", process.open_fds);
    head(out, "process_start_time_seconds", "gauge",
         "Start time of the process since the Unix epoch, seconds.");
    // Formatted beforehand to keep a fixed two decimals: 1700000000.256 is written as
    // 1700000000.26.
    sample(out, "process_start_time_seconds", "",
           fmt::format("{:.2f}", process.start_time_seconds));
}

// The families in exposition order, with the sample names each can hold beyond its own.
struct Family {
    std::string_view name;
    std::vector<std::string_view> extra_samples;
};

// Kept by hand: nothing ties it to the code that writes the text, so a family added there must be
// added here too. The families of control::COUNTERS are absent because metric_names() takes them
// from their own table. The list is built on the first call and shared afterwards.
const std::vector<Family>& fixed_families() {
    static const std::vector<Family> families = {
        {"dartem_build_info", {}},
        {"dartem_players", {}},
        {"dartem_player_slots", {}},
        {"dartem_store_database_bytes", {}},
        {"dartem_datagrams_received_total", {}},
        {"dartem_datagrams_sent_total", {}},
        {"dartem_datagrams_dropped_total", {}},
        {"dartem_console_lines_suppressed_total", {}},
        {"dartem_store_writes_dropped_by_kind_total", {}},
        {"dartem_datagram_handling_seconds",
         {"dartem_datagram_handling_seconds_bucket", "dartem_datagram_handling_seconds_sum",
          "dartem_datagram_handling_seconds_count"}},
        {"dartem_panel_requests_total", {}},
        {"dartem_panel_connections_refused_total", {}},
        {"dartem_query_requests_answered_total", {}},
        {"dartem_query_challenges_total", {}},
        {"dartem_query_requests_dropped_total", {}},
        {"process_cpu_seconds_total", {}},
        {"process_resident_memory_bytes", {}},
        {"process_open_fds", {}},
        {"process_start_time_seconds", {}},
    };
    return families;
}

}  // namespace

std::string metrics_text(const Sources& sources, const std::optional<sys::ProcessStats>& process) {
    const control::Metrics& metrics = sources.game;
    Out out;
    head(out, "dartem_build_info", "gauge", "Always 1; the server's and the protocol's versions.");
    // The value carries nothing; the versions are in the labels.
    sample(out, "dartem_build_info",
           fmt::format("version=\"{}\",protocol=\"{}\"", DARTEM_VERSION, net::PROTOCOL_VERSION), 1);
    head(out, "dartem_players", "gauge", "Players in the table.");
    sample(out, "dartem_players", "", metrics.players.load(std::memory_order_relaxed));
    head(out, "dartem_player_slots", "gauge", "Players the server admits at most.");
    sample(out, "dartem_player_slots", "", metrics.player_slots.load(std::memory_order_relaxed));
    head(out, "dartem_store_database_bytes", "gauge",
         "Bytes the records take: the SQLite file and its log, or the PostgreSQL database.");
    sample(out, "dartem_store_database_bytes", "", load(metrics.database_bytes));

    labelled(out, "dartem_datagrams_received_total", "Datagrams received and decoded, by kind.",
             "kind", control::MESSAGE_KINDS, metrics.received);
    labelled(out, "dartem_datagrams_sent_total", "Datagram copies sent, by kind.", "kind",
             control::MESSAGE_KINDS, metrics.sent);
    labelled(out, "dartem_datagrams_dropped_total",
             "Datagrams received that did nothing, by reason.", "reason", control::DROP_REASONS,
             metrics.dropped);
    // Entry i of the table names counter i, so the two must keep the same order. A counter added
    // to the table appears both here and in metric_names() without a change to either.
    for (std::size_t i = 0; i < control::COUNTERS.size(); ++i) {
        head(out, control::COUNTERS[i].name, "counter", control::COUNTERS[i].help);
        sample(out, control::COUNTERS[i].name, "", load(metrics.counters[i]));
    }
    labelled(out, "dartem_console_lines_suppressed_total",
             "Console lines held back by their bound, by the line they would have been.", "line",
             control::SUPPRESSED_LINES, metrics.suppressed_lines);
    labelled(out, "dartem_store_writes_dropped_by_kind_total",
             "Records given up because the store's queue or backlog was full, by what they were.",
             "kind", control::STORE_DROPPED_KINDS, metrics.store_dropped);
    handling_histogram(out, metrics.handling);
    panel_requests(out, sources.panel);
    labelled(out, "dartem_panel_connections_refused_total",
             "Web panel connections refused, by reason.", "reason", http::REFUSALS,
             sources.panel.refused);
    query_families(out, sources.query);
    // Left out altogether when there are no figures, since zeros would read as real measurements.
    if (process) process_families(out, *process);
    return fmt::to_string(out);
}

std::vector<std::string> metric_names() {
    std::vector<std::string> names;
    for (const Family& family : fixed_families()) {
        // The histogram's bare name goes in as well, though the text uses it only in HELP and TYPE
        // lines.
        names.emplace_back(family.name);
        for (std::string_view sample_name : family.extra_samples)
            names.emplace_back(sample_name);
    }
    // These names come last here, while the text writes their families in the middle, so the
    // result does not follow the order of the text.
    for (const control::CounterInfo& counter : control::COUNTERS)
        names.emplace_back(counter.name);
    return names;
}

}  // namespace dartem::metrics
