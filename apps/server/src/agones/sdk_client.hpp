// The Agones SDK server's REST API on this host: one POST with an empty JSON object, answered
// 2xx or not.
#pragma once

#include <cstdint>
#include <string_view>

namespace dartem::agones {

// POST http://localhost:<port><path> with "{}"; true for a 2xx answer within the call's limits.
bool post_to_sdk(std::uint16_t port, std::string_view path);

}  // namespace dartem::agones
