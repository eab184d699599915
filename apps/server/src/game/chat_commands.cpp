/*
 * Turns a chat line such as "/tp 5" into an action message for its sender. The first word is
 * looked up in a fixed table, and the matching function builds the action text from the second
 * word or returns nothing. The result tells the caller whether the line was a command or is still
 * ordinary chat to handle.
 */
#include "game/chat_commands.hpp"

#include <array>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "base/parse.hpp"
#include "base/text.hpp"
#include "game/game.hpp"
#include "game/ghost.hpp"
#include "game/ghost_teleport.hpp"

namespace dartem::game {

namespace {

// The `action` text to send back, or nothing when the argument is missing or leads nowhere.
using Answer = std::optional<std::string> (*)(Game& game, const Player& sender,
                                              std::optional<std::string_view> argument);

// In mirror mode number 99 means the ghost, which has no entry in the player table; otherwise it
// is looked up like any other. A player who has not yet sent a state has no position to go to.
std::optional<net::Vec3> teleport_target(Game& game, const Player& sender, std::uint16_t number) {
    if (number == GHOST_ID && game.mirror_mode) {
        return ghost_teleport_target(game.control, sender.state);
    }
    const Player* target = find_by_id(game.players, number);
    if (target == nullptr || !target->state) return std::nullopt;
    return target->state->pos;
}

// The word goes back exactly as typed: "/w rain" gives "w:rain".
std::optional<std::string> weather_answer(Game&, const Player&,
                                          std::optional<std::string_view> argument) {
    if (!argument) return std::nullopt;
    return fmt::format("w:{}", *argument);
}

std::optional<std::string> car_answer(Game&, const Player&,
                                      std::optional<std::string_view> argument) {
    if (!argument) return std::nullopt;
    return fmt::format("car:{}", *argument);
}

std::optional<std::string> kill_answer(Game&, const Player&, std::optional<std::string_view>) {
    return std::string("kill");
}

// A player number is 16 bits wide like a port, so the port parser serves here. A target at 1.5, 2,
// -3.256 gives "tp:1.50,2.00,-3.26".
std::optional<std::string> teleport_answer(Game& game, const Player& sender,
                                           std::optional<std::string_view> argument) {
    if (!argument) return std::nullopt;
    const auto number = base::parse_port(*argument);
    if (!number) return std::nullopt;
    const auto target = teleport_target(game, sender, *number);
    if (!target) return std::nullopt;
    return fmt::format("tp:{:.2f},{:.2f},{:.2f}", target->x, target->y, target->z);
}

struct Command {
    std::string_view name;
    Answer answer;
};

// Matched exactly and case-sensitively against the first word.
constexpr std::array<Command, 4> COMMANDS = {{
    {"w", weather_answer},
    {"car", car_answer},
    {"kill", kill_answer},
    {"tp", teleport_answer},
}};

}  // namespace

ChatText run_chat_command(Game& game, Player& sender, const sys::SocketAddress& from,
                          std::string_view text) {
    // A lone "/" and an unknown name such as "/hello" also count as ordinary text.
    if (!text.starts_with('/')) return ChatText::Ordinary;
    const auto words = base::split_white_space(text.substr(1));
    if (words.empty()) return ChatText::Ordinary;
    for (const Command& command : COMMANDS) {
        if (command.name != words[0]) continue;
        // Words after the second are ignored.
        const auto argument =
            words.size() > 1 ? std::optional<std::string_view>(words[1]) : std::nullopt;
        if (auto action = command.answer(game, sender, argument)) {
            // Passing the sender as recipient puts the answer through `may_send`, which can
            // withhold it.
            send_message(game, from, &sender, net::Action{sender.id, std::move(*action)});
        }
        // Reached even without an answer, so a mistyped "/tp" is not shown to other players.
        return ChatText::Command;
    }
    return ChatText::Ordinary;
}

}  // namespace dartem::game
