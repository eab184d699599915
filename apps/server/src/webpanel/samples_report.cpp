/*
 * Formats a ring of samples as one JSON object, appending each piece to a single string in the
 * order the ring hands the samples out. The route passes in a copy of the ring, so no lock is held
 * here.
 */
#include "webpanel/samples_report.hpp"

#include <chrono>
#include <iterator>

#include <fmt/format.h>

namespace dartem::webpanel {

std::string build_samples_report(const control::SampleRing& samples, std::uint64_t uptime) {
    std::string out;
    out.reserve(96 + samples.count * 80);
    // The iterator refers to the string itself, not to a position in it, so format_to and += can
    // take turns.
    auto it = std::back_inserter(out);
    fmt::format_to(it, "{{\"interval_secs\":{},\"uptime_secs\":{},\"samples\":[",
                   control::SAMPLE_INTERVAL.count(), uptime);
    bool first = true;
    samples.for_each([&](const control::Sample& sample) {
        if (!first) out += ',';
        first = false;
        fmt::format_to(it, "{{\"uptime_secs\":{},\"players\":{},\"states_per_sec\":{:.1f},",
                       sample.uptime_secs, sample.players, sample.states_per_sec);
        if (sample.handling_p99_us) {
            fmt::format_to(it, "\"handling_p99_us\":{:.1f}}}", *sample.handling_p99_us);
        } else {
            out += "\"handling_p99_us\":null}";
        }
    });
    out += "]}";
    return out;
}

}  // namespace dartem::webpanel
