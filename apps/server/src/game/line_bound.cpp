/*
 * Decides for each event whether its console line is written now or only counted. Both admit
 * methods go through decide, which asks the window first and then, for lines that have a source,
 * the budget shared by all sources. A refusal by either leaves the last written time alone, so the
 * next event tries again.
 */
#include "game/line_bound.hpp"

namespace dartem::game {

namespace {

LineVerdict decide(LineWindow& window, TimePoint now, LineBudget* budget) {
    const std::uint64_t suppressed = window.suppressed();
    // The suppression line that precedes the event's own line is paid for as well.
    const std::size_t cost = suppressed > 0 ? 2 : 1;
    if (window.due(now) && (budget == nullptr || budget->take(cost, now))) {
        window.written(now);
        return {true, suppressed};
    }
    window.held_back();
    return {false, 0};
}

}  // namespace

bool LineBudget::take(std::size_t lines, TimePoint now) {
    if (!window_start_ || now - *window_start_ >= std::chrono::seconds(1)) {
        window_start_ = now;
        used_ = 0;
    }
    // All or nothing: with 19 of 20 used, a cost of 2 is refused, yet a later cost of 1 still
    // fits.
    if (used_ + lines > per_second_) return false;
    used_ += lines;
    return true;
}

SourceLineBound::SourceLineBound(std::size_t max_sources, std::size_t per_second)
    : max_sources_(max_sources),
      budget_(per_second),
      order_(std::make_unique<sys::IpAddress[]>(max_sources)) {
    windows_.reserve(max_sources);
}

LineWindow& SourceLineBound::window_of(const sys::IpAddress& source) {
    if (const auto known = windows_.find(source); known != windows_.end()) return known->second;
    if (windows_.size() == max_sources_) windows_.erase(order_[oldest_]);
    // Until the table is full the ring fills in order; afterwards each newcomer takes the place
    // of the source it pushed out.
    order_[oldest_] = source;
    oldest_ = (oldest_ + 1) % max_sources_;
    return windows_[source];
}

LineVerdict SourceLineBound::admit(const sys::IpAddress& source, TimePoint now) {
    return decide(window_of(source), now, &budget_);
}

LineVerdict SingleLineBound::admit(TimePoint now) {
    return decide(window_, now, nullptr);
}

}  // namespace dartem::game
