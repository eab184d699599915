// The chat commands: a chat text that begins with "/" and names one of them is answered to its
// sender alone and shown to nobody.
#pragma once

#include <string_view>

#include "main/players.hpp"
#include "sys/socket_address.hpp"

namespace dartem::server {

struct Game;

// True when the text was a command (answered or not); false when it is an ordinary chat line.
bool run_chat_command(Game& game, const Player& sender, const sys::SocketAddress& from,
                      std::string_view text);

}  // namespace dartem::server
