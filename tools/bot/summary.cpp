/*
 * Turns the scoreboard's counters into text: a progress line during the run, and a table and a
 * JSON object at the end. `summarize` copies the counters into a RunSummary, and the table and the
 * JSON are built from that copy alone, so they agree with each other. State totals are summed from
 * the players on demand, while late, foreign, pong and send failure counts exist only as totals of
 * the run. The progress line reads the live scoreboard instead and clears its recent latency cells
 * as it goes.
 */
#include "summary.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace dartem::bot {

namespace {

// Loss as a share of the expected states, 0 when none were expected. Capping `received` at
// `expected` keeps the unsigned subtraction from wrapping: 200 expected and 150 received give 25,
// while 200 and 210 give 0.
double loss_percent(std::uint64_t expected, std::uint64_t received) {
    if (expected == 0) return 0.0;
    return 100.0 * static_cast<double>(expected - std::min(expected, received)) /
           static_cast<double>(expected);
}

// The ordered JSON type keeps the keys as written here, so the percentiles read upwards to the
// maximum.
nlohmann::ordered_json latency_json(const LatencyHistogram& latency) {
    return {{"samples", latency.count()},
            {"p50", latency.percentile(0.50)},
            {"p99", latency.percentile(0.99)},
            {"p999", latency.percentile(0.999)},
            {"max", latency.max()}};
}

// The column widths repeat those of the header in `summary_table`; change both together or the
// columns drift apart. The id comes in as text so that a row without one can show a dash or a
// blank.
std::string table_row(std::string_view name, std::string_view id, std::uint64_t sent,
                      std::uint64_t expected, std::uint64_t received,
                      const LatencyHistogram& latency) {
    return fmt::format("{:<12} {:>5} {:>10} {:>11} {:>11} {:>9} {:>8.3f} {:>7} {:>7} {:>7} {:>7}",
                       name, id, sent, expected, received, expected - std::min(expected, received),
                       loss_percent(expected, received), latency.percentile(0.50),
                       latency.percentile(0.99), latency.percentile(0.999), latency.max());
}

}  // namespace

std::size_t RunSummary::joined() const {
    return static_cast<std::size_t>(
        std::count_if(players.begin(), players.end(), [](const auto& p) { return p.joined; }));
}

std::uint64_t RunSummary::sent() const {
    std::uint64_t total = 0;
    for (const auto& p : players)
        total += p.sent;
    return total;
}

std::uint64_t RunSummary::expected() const {
    std::uint64_t total = 0;
    for (const auto& p : players)
        total += p.expected;
    return total;
}

std::uint64_t RunSummary::received() const {
    std::uint64_t total = 0;
    for (const auto& p : players)
        total += p.received;
    return total;
}

std::uint64_t RunSummary::left_events() const {
    std::uint64_t total = 0;
    for (const auto& p : players)
        total += p.left_events;
    return total;
}

// A position in `players` is taken as the scoreboard index, so the vector must be in player order.
// The caller fills in name and latency beforehand; `expected` and `received` are added to, so they
// must arrive as 0.
RunSummary summarize(const Scoreboard& board, std::vector<PlayerSummary> players,
                     std::string server, double rate_hz, double seconds) {
    RunSummary run;
    run.server = std::move(server);
    run.rate_hz = rate_hz;
    run.seconds = seconds;
    for (std::size_t r = 0; r < players.size(); ++r) {
        PlayerSummary& p = players[r];
        p.joined = board.joined_at[r].load() != 0;
        p.id = board.player_id[r].load();
        p.sent = board.states_sent[r].load();
        p.left_events = board.left_events[r].load();
        // The tables are indexed [sender][receiver], so holding r and running over s adds up what
        // player r should have got, and did get, from each sender. A pair is counted under its
        // receiver only, which lets the run totals be plain sums over the players.
        for (std::size_t s = 0; s < players.size(); ++s) {
            p.expected += board.expected[s][r].load();
            p.received += board.received[s][r].load();
        }
        run.late += board.late_states[r].load();
        run.foreign += board.foreign_states[r].load();
        run.pongs += board.pongs[r].load();
        run.send_failures += board.send_failures[r].load();
        // Merging the samples gives true percentiles for the whole run, which averaging the
        // players' percentiles would not. It has to happen before `players` is moved from below.
        run.latency.merge(p.latency);
    }
    run.players = std::move(players);
    return run;
}

// The counters are loaded one after another with relaxed order while the players may still be
// writing them, so the figures of one line need not belong to exactly the same instant.
std::string progress_line(Scoreboard& board, std::size_t players, double elapsed_seconds) {
    std::size_t joined = 0;
    std::uint64_t sent = 0, expected = 0, received = 0, sum = 0, count = 0;
    std::uint32_t most = 0;
    for (std::size_t r = 0; r < players; ++r) {
        if (board.joined_at[r].load(std::memory_order_relaxed) != 0) ++joined;
        sent += board.states_sent[r].load(std::memory_order_relaxed);
        for (std::size_t s = 0; s < players; ++s) {
            expected += board.expected[s][r].load(std::memory_order_relaxed);
            received += board.received[s][r].load(std::memory_order_relaxed);
        }
        // Exchange reads and clears a cell in one step, so no update can slip in between the two,
        // and the next call starts from what arrived after this one.
        sum += board.recent_latency_sum[r].exchange(0, std::memory_order_relaxed);
        count += board.recent_latency_count[r].exchange(0, std::memory_order_relaxed);
        most = std::max(most, board.recent_latency_max[r].exchange(0, std::memory_order_relaxed));
    }
    // Weighted by samples, not by receivers: sums of 100 and 900 over counts of 1 and 3 give 1000
    // / 4 = 250, where the mean of the two means would be 200. Without samples it is 0, which
    // avoids a division by zero.
    const std::uint64_t mean = count == 0 ? 0 : sum / count;
    return fmt::format(
        "[dartem-bot] {:.0f}s joined {}/{} sent {} received {}/{} latency mean {} us max {} us",
        elapsed_seconds, joined, players, sent, received, expected, mean, most);
}

std::vector<std::string> summary_table(const RunSummary& run) {
    std::vector<std::string> lines;
    lines.push_back(fmt::format(
        "dartem-bot: {}/{} players joined; {:.1f} s of play at {} against {}", run.joined(),
        run.players.size(), run.seconds,
        run.rate_hz > 0 ? fmt::format("{:g} Hz", run.rate_hz) : std::string("full speed"),
        run.server));
    lines.push_back(fmt::format(
        "{:<12} {:>5} {:>10} {:>11} {:>11} {:>9} {:>8} {:>7} {:>7} {:>7} {:>7}", "player", "id",
        "sent", "expected", "received", "lost", "loss%", "p50us", "p99us", "p99.9us", "maxus"));
    for (const auto& p : run.players) {
        // A player that never joined has no id to show, so it gets a dash, but it keeps its row
        // and counts.
        lines.push_back(table_row(p.name, p.joined ? fmt::format("{}", p.id) : "-", p.sent,
                                  p.expected, p.received, p.latency));
    }
    lines.push_back(table_row("all", "", run.sent(), run.expected(), run.received(), run.latency));
    // A run without play time reports a rate of 0 instead of dividing by zero.
    const double per_second =
        run.seconds > 0 ? static_cast<double>(run.received()) / run.seconds : 0;
    lines.push_back(fmt::format(
        "relayed states received {:.0f}/s; not counted: {} sent before the receiver joined, {} "
        "from other players; pongs {}; players dropped {}; send failures {}",
        per_second, run.late, run.foreign, run.pongs, run.left_events(), run.send_failures));
    return lines;
}

std::string summary_json(const RunSummary& run) {
    nlohmann::ordered_json players = nlohmann::ordered_json::array();
    for (const auto& p : run.players) {
        // The library reads a list made up of pairs that start with a string as an object, so each
        // player becomes one object in the array.
        players.push_back({{"name", p.name},
                           {"id", p.id},
                           {"joined", p.joined},
                           {"sent", p.sent},
                           {"expected", p.expected},
                           {"received", p.received},
                           {"lost", p.expected - std::min(p.expected, p.received)},
                           {"left_events", p.left_events},
                           {"latency_us", latency_json(p.latency)}});
    }
    const std::uint64_t expected = run.expected();
    const std::uint64_t received = run.received();
    const nlohmann::ordered_json summary = {
        {"server", run.server},
        {"players", run.players.size()},
        {"joined", run.joined()},
        {"rate_hz", run.rate_hz},
        {"seconds", run.seconds},
        {"states_sent", run.sent()},
        {"expected", expected},
        {"received", received},
        {"lost", expected - std::min(expected, received)},
        {"loss_percent", loss_percent(expected, received)},
        {"relayed_per_second", run.seconds > 0 ? static_cast<double>(received) / run.seconds : 0.0},
        {"late", run.late},
        {"foreign", run.foreign},
        {"pongs", run.pongs},
        {"left_events", run.left_events()},
        {"send_failures", run.send_failures},
        {"latency_us", latency_json(run.latency)},
        {"per_player", players}};
    // Without an indent argument the object is written on a single line.
    return summary.dump();
}

}  // namespace dartem::bot
