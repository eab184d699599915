// Ports that nothing uses right now: a random candidate below the ephemeral range, bound on
// 127.0.0.1 to see that it is free, then let go.
#pragma once

#include <cstdint>

namespace dartem::e2e {

enum class PortUse { Udp, Tcp, UdpAndTcp };

// A port free for the given use (for UdpAndTcp: free for both at once), or 0 after a test
// failure has been recorded.
std::uint16_t find_free_port(PortUse use = PortUse::UdpAndTcp);

}  // namespace dartem::e2e
