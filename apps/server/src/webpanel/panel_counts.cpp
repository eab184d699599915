/*
 * Files each answered request under one route and one status code, as a single relaxed increment.
 */
#include "webpanel/panel_counts.hpp"

namespace dartem::webpanel {

std::size_t status_label(std::string_view status) {
    const std::string_view code = status.substr(0, 3);
    // The last entry, "other", is left out of the search and serves as the fallback.
    for (std::size_t i = 0; i + 1 < PANEL_STATUSES.size(); ++i) {
        if (PANEL_STATUSES[i] == code) return i;
    }
    return PANEL_STATUSES.size() - 1;
}

void count_request(PanelCounts& counts, std::string_view path, std::string_view status) {
    counts.requests[route_label(path)][status_label(status)].fetch_add(1,
                                                                       std::memory_order_relaxed);
}

}  // namespace dartem::webpanel
