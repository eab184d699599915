// The addresses the players send from.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "sys/socket_address.hpp"

namespace dartem::bot {

// With `local` every player sends from that one address. Otherwise, against a server on
// 127.0.0.0/8, player i sends from 127.0.0.(2+i), so that the server's per-address join limits
// count each player on its own; against any other server, from the wildcard address. The port is
// always 0 (any free one). The error is a text for the console.
std::variant<std::vector<sys::SocketAddress>, std::string> local_addresses(
    const std::optional<std::string>& local, const sys::SocketAddress& server, std::size_t players);

}  // namespace dartem::bot
