// The datagrams of the dissector test: the library's own encodings of every kind with edge
// values, and damaged copies of them (cut short, another version, values the decoder refuses).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pcap_file.hpp"

namespace dartem::tools {

// What a dissector must report; the decoder's verdict must agree (None exactly when it decodes).
enum class Fault { None, Truncated, Invalid, Version };

struct Sample {
    std::string label;
    UdpFrame frame;
    Fault fault = Fault::None;
    bool dartem = true;  // false: not the game protocol, a dissector must leave it alone
};

inline constexpr std::uint16_t GAME_PORT = 7777;    // the dissector's default port
inline constexpr std::uint16_t OTHER_PORT = 45000;  // found by the magic alone

std::vector<Sample> make_samples();

}  // namespace dartem::tools
