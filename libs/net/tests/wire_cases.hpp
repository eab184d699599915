// One valid datagram of every kind, written by hand from the layout tables, with the message
// it stands for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dartem/net/message.hpp"

namespace dartem::net::test {

struct WireCase {
    std::string name;
    Message message;
    std::vector<std::uint8_t> bytes;
};

const std::vector<WireCase>& wire_cases();

}  // namespace dartem::net::test
