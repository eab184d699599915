// The shipped Grafana dashboard asks only for series the server exports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "metrics/exposition.hpp"

namespace dartem::metrics {
namespace {

// PromQL functions, aggregations and keywords the dashboard may use.
const std::set<std::string> PROMQL_WORDS = {
    "sum",   "max",       "min",
    "avg",   "count",     "rate",
    "irate", "increase",  "histogram_quantile",
    "by",    "without",   "label_values",
    "topk",  "clamp_min",
};

// Walks the JSON depth first. A string under "expr" or "definition" is taken as a query; any other
// value is descended into, so nested panels are reached at any depth and a plain string elsewhere
// adds nothing.
void collect(const nlohmann::json& node, std::vector<std::string>& queries) {
    if (node.is_object()) {
        for (const auto& [key, value] : node.items()) {
            if ((key == "expr" || key == "definition") && value.is_string()) {
                queries.push_back(value.get<std::string>());
            } else {
                collect(value, queries);
            }
        }
    } else if (node.is_array()) {
        for (const auto& element : node)
            collect(element, queries);
    }
}

// The metric names of a query: identifiers outside label matchers, ranges, strings and the label
// lists of by (...) and without (...), that are not PromQL's own words. The label argument of
// label_values(metric, label) is a label as well.
std::vector<std::string> metric_names_in(const std::string& query) {
    std::string plain;
    int braces = 0;
    int brackets = 0;
    for (char c : query) {
        if (c == '{') ++braces;
        if (c == '[') ++brackets;
        // The depth rises before this line and falls after it, so both the opening and the closing
        // bracket are blanked with their contents. Writing blanks instead of dropping the text
        // keeps neighbouring words apart: rate(x[5m]) becomes "rate(x", four blanks and ")".
        plain += braces > 0 || brackets > 0 ? ' ' : c;
        if (c == '}') --braces;
        if (c == ']') --brackets;
    }
    std::vector<std::string> tokens;
    for (std::size_t i = 0; i < plain.size();) {
        const auto c = static_cast<unsigned char>(plain[i]);
        // A leading $ makes a dashboard variable one token, which the last filter then drops by
        // its first character.
        if (std::isalpha(c) || c == '_' || c == '$') {
            std::size_t end = i;
            while (end < plain.size() &&
                   (std::isalnum(static_cast<unsigned char>(plain[end])) || plain[end] == '_' ||
                    plain[end] == ':' || plain[end] == '$')) {
                ++end;
            }
            tokens.push_back(plain.substr(i, end - i));
            i = end;
        } else if (std::isdigit(c) || c == '.') {
            // Swallows letters after the digits too, so that 5m or 1e3 doesn't leave "m" or "e3"
            // behind as a metric name.
            while (i < plain.size() &&
                   (std::isalnum(static_cast<unsigned char>(plain[i])) || plain[i] == '.')) {
                ++i;
            }
        } else {
            // Blanks and punctuation become tokens of one character. For label_values the metric
            // is therefore two tokens on only when it directly follows the parenthesis.
            tokens.push_back(std::string(1, plain[i]));
            ++i;
        }
    }
    std::vector<std::string> names;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::string& token = tokens[i];
        // Stops on the closing parenthesis, which the loop's own ++i then passes. In "sum by
        // (kind) (rate(" reading resumes after "kind)". An unclosed list runs to the end of the
        // tokens.
        if (token == "by" || token == "without") {
            while (i < tokens.size() && tokens[i] != ")")
                ++i;
            continue;
        }
        if (token == "label_values") {
            // label_values(metric, label): keep the metric, skip the label.
            if (i + 2 < tokens.size()) names.push_back(tokens[i + 2]);
            while (i < tokens.size() && tokens[i] != ")")
                ++i;
            continue;
        }
        const auto first = static_cast<unsigned char>(token[0]);
        // A function missing from PROMQL_WORDS passes as a metric and fails the export check, so a
        // dashboard that uses a new one needs it added there.
        if (!(std::isalpha(first) || first == '_') || PROMQL_WORDS.count(token) > 0) continue;
        names.push_back(token);
    }
    return names;
}

TEST(GrafanaDashboard, EveryMetricItsQueriesUseIsExported) {
    std::ifstream file(DARTEM_GRAFANA_DASHBOARD);
    ASSERT_TRUE(file) << DARTEM_GRAFANA_DASHBOARD;
    // With exceptions off, bad JSON gives a discarded value, which the next line turns into a test
    // failure.
    const nlohmann::json dashboard = nlohmann::json::parse(file, nullptr, false);
    ASSERT_FALSE(dashboard.is_discarded());
    std::vector<std::string> queries;
    collect(dashboard, queries);
    // Without a lower bound, a dashboard in which collect() finds nothing would skip the loop
    // below and its checks.
    ASSERT_GE(queries.size(), 10u);
    const std::vector<std::string> exported = metric_names();
    std::set<std::string> used;
    for (const std::string& query : queries) {
        SCOPED_TRACE(query);
        const auto names = metric_names_in(query);
        EXPECT_FALSE(names.empty());
        for (const std::string& name : names) {
            // The match is exact, so a histogram's _bucket series has to be in the exported list
            // under its full name.
            EXPECT_NE(std::find(exported.begin(), exported.end(), name), exported.end()) << name;
            used.insert(name);
        }
    }
    // What the issue asks the dashboard to show.
    for (const char* name :
         {"dartem_players", "dartem_datagrams_received_total", "dartem_datagrams_dropped_total",
          "dartem_datagram_handling_seconds_bucket", "dartem_panel_requests_total"}) {
        EXPECT_EQ(used.count(name), 1u) << name;
    }
}

TEST(GrafanaDashboard, TheQueryReaderFindsMetricsAndOnlyMetrics) {
    // In the first case the matcher and the range are blanked, "kind" goes with its by list, and
    // sum and rate are PromQL words, which leaves dartem_x_total. The last case shows that names
    // keep the order of the query.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"sum by (kind) (rate(dartem_x_total{instance=~\"$instance\"}[$__rate_interval]))",
         {"dartem_x_total"}},
        {"histogram_quantile(0.99, sum by (le) (rate(h_bucket[5m])))", {"h_bucket"}},
        {"up", {"up"}},
        {"label_values(dartem_build_info, instance)", {"dartem_build_info"}},
        {"a / b", {"a", "b"}},
    };
    for (const auto& [query, names] : cases) {
        SCOPED_TRACE(query);
        EXPECT_EQ(metric_names_in(query), names);
    }
}

}  // namespace
}  // namespace dartem::metrics
