// Datagrams that a server must survive: malformed ones of every kind, and random bytes.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace dartem::bot {

using Datagram = std::vector<std::uint8_t>;

// One well-formed datagram of each of the fifteen kinds, strings and lists filled to their limits.
std::vector<Datagram> valid_samples();

// Every datagram here is one that the decoder must reject: each strict prefix of every valid
// sample, wrong magic, versions and type codes, strings and lists longer than their limits or
// than the datagram, invalid UTF-8, and NaN, infinite and out-of-range floats.
std::vector<Datagram> crafted_malformed();

// Random bytes of a random length up to 300; half of them behind a valid header with a random
// type code other than Join, so they get past the first check. These may happen to decode.
Datagram random_datagram(std::mt19937_64& rng);

}  // namespace dartem::bot
