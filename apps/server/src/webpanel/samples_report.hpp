// GET "/api/samples": the last hour of the server's samples, oldest first.
#pragma once

#include <cstdint>
#include <string>

#include "control/samples.hpp"

namespace dartem::webpanel {

// `uptime` is now's, so a reader can place each sample in its own time.
std::string build_samples_report(const control::SampleRing& samples, std::uint64_t uptime);

}  // namespace dartem::webpanel
