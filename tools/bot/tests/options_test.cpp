#include "options.hpp"

#include <gtest/gtest.h>

namespace dartem::bot {
namespace {

ParseResult parse(std::vector<std::string_view> args) {
    return parse_options(args);
}

TEST(Options, DefaultsAndValues) {
    const auto defaults = std::get<BotOptions>(parse({}));
    EXPECT_EQ(defaults.server, "127.0.0.1:7777");
    EXPECT_EQ(defaults.players, 16u);
    EXPECT_EQ(defaults.threads, 4u);
    EXPECT_FALSE(defaults.local.has_value());

    const auto set = std::get<BotOptions>(
        parse({"--server", "127.0.0.1:9000", "--players=3", "--rate", "0", "--duration", "2.5",
               "--name", "p", "--local", "127.0.0.9", "--chat", "--json", "--batch-rate", "30"}));
    EXPECT_EQ(set.server, "127.0.0.1:9000");
    EXPECT_EQ(set.players, 3u);
    EXPECT_EQ(set.threads, 1u);
    EXPECT_EQ(set.rate_hz, 0.0);
    EXPECT_EQ(set.duration, std::chrono::milliseconds(2500));
    EXPECT_EQ(set.name_prefix, "p");
    EXPECT_EQ(set.local, "127.0.0.9");
    EXPECT_TRUE(set.chat);
    EXPECT_TRUE(set.json);
    EXPECT_EQ(set.batch_rate_hz, 30.0);
    EXPECT_EQ(defaults.batch_rate_hz, 0.0);
    EXPECT_EQ(defaults.chat_rate_hz, 0.2);

    const auto chatty = std::get<BotOptions>(parse({"--chat-rate", "10"}));
    EXPECT_TRUE(chatty.chat);
    EXPECT_EQ(chatty.chat_rate_hz, 10.0);
}

TEST(Options, RefusedArguments) {
    const std::vector<std::pair<std::vector<std::string_view>, std::string>> cases = {
        {{"--players", "0"}, "invalid value '0' for --players"},
        {{"--players", "17"}, "invalid value '17' for --players"},
        {{"--rate", "-1"}, "invalid value '-1' for --rate"},
        {{"--batch-rate", "0"}, "invalid value '0' for --batch-rate"},
        {{"--chat-rate", "0"}, "invalid value '0' for --chat-rate"},
        {{"--duration", "0"}, "invalid value '0' for --duration"},
        {{"--duration", "nan"}, "invalid value 'nan' for --duration"},
        {{"--server", "localhost"}, "invalid value 'localhost' for --server"},
        {{"--name", "0123456789012345678901234567890"},
         "invalid value '0123456789012345678901234567890' for --name"},
        {{"--duration"}, "--duration needs a value"},
        {{"--speed", "3"}, "unknown option --speed"},
        {{"extra"}, "unexpected argument 'extra'"},
    };
    for (const auto& [args, text] : cases) {
        SCOPED_TRACE(text);
        const auto result = parse(args);
        ASSERT_TRUE(std::holds_alternative<UsageError>(result));
        EXPECT_EQ(std::get<UsageError>(result).text, text);
    }
    EXPECT_TRUE(std::holds_alternative<HelpRequested>(parse({"--players", "2", "-h"})));
}

}  // namespace
}  // namespace dartem::bot
