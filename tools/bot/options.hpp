// The bot's command line.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace dartem::bot {

inline constexpr std::size_t MAX_BOT_PLAYERS = 16;

struct BotOptions {
    std::string server = "127.0.0.1:7777";
    std::size_t players = 16;
    double rate_hz = 60.0;  // 0: as fast as the window of states in flight allows
    std::chrono::microseconds duration = std::chrono::seconds(10);
    std::string name_prefix = "bot";
    std::optional<std::string> local;  // one address for every player instead of 127.0.0.(2+i)
    bool chat = false;
    double chat_rate_hz = 0.2;  // chat lines a second per player, with chat
    double batch_rate_hz = 0;   // the first player's object batches a second; 0: none
    bool json = false;
    std::size_t window = 8;   // states in flight per player at rate 0
    std::size_t threads = 0;  // 0: one per four players
    std::chrono::microseconds join_timeout = std::chrono::seconds(10);
};

struct HelpRequested {};

struct UsageError {
    std::string text;
};

using ParseResult = std::variant<BotOptions, HelpRequested, UsageError>;

// Takes the arguments after the program name. "--name value" and "--name=value" are both accepted.
ParseResult parse_options(std::span<const std::string_view> args);

std::string usage_text();

}  // namespace dartem::bot
