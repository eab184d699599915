// The chat commands: a chat text that begins with "/" and names one of them is answered to its
// sender alone and shown to nobody.
#pragma once

#include <string_view>

#include "game/players.hpp"
#include "sys/socket_address.hpp"

namespace dartem::game {

struct Game;

enum class ChatText { Command, Ordinary };

// A command is answered (or not) and shown to nobody; an ordinary line is left to the caller.
ChatText run_chat_command(Game& game, Player& sender, const sys::SocketAddress& from,
                          std::string_view text);

}  // namespace dartem::game
