// What the panel counts for the metrics: requests answered, by route and status code, and
// connections refused. Relaxed atomics, counted by the connection threads and the listener.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http/listener.hpp"
#include "webpanel/routes.hpp"

namespace dartem::webpanel {

inline constexpr std::array<std::string_view, 7> PANEL_STATUSES = {"200", "400", "401",  "403",
                                                                   "404", "415", "other"};

struct PanelCounts {
    // By route_label() of the path, then by PANEL_STATUSES.
    std::array<std::array<std::atomic<std::uint64_t>, PANEL_STATUSES.size()>, ROUTE_LABEL_COUNT>
        requests{};
    http::RefusalCounts refused{};
};

// The index in PANEL_STATUSES of a status text ("404 Not Found"), "other" for a code not listed.
std::size_t status_label(std::string_view status);

// One answered request, under its path's label and its status code.
void count_request(PanelCounts& counts, std::string_view path, std::string_view status);

}  // namespace dartem::webpanel
