#include "options.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

namespace dartem::bot {

namespace {

// Longest prefix that still leaves room for "16" within the 32 bytes of a name.
constexpr std::size_t MAX_PREFIX_BYTES = 30;

// The whole text must be a number: "1e3" gives 1000, while "5s", " 5", "+5" and an empty text give
// nothing. from_chars also reads "inf" and "nan", hence the isfinite test.
std::optional<double> read_number(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// Parsing into an unsigned type refuses a minus sign, so "-1" fails instead of wrapping to a huge
// count. A number too large for size_t fails as well.
std::optional<std::size_t> read_count(std::string_view text) {
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::chrono::microseconds to_micros(double seconds) {
    // Rounds rather than truncates, so a product that lands just under a whole microsecond does
    // not lose one.
    return std::chrono::microseconds(static_cast<std::int64_t>(std::llround(seconds * 1e6)));
}

// Applies one option with its value; the text of the error otherwise.
std::optional<std::string> apply(BotOptions& options, std::string_view name,
                                 std::string_view value) {
    const auto bad = [&] { return fmt::format("invalid value '{}' for --{}", value, name); };
    if (name == "server") {
        if (value.find(':') == std::string_view::npos) return bad();
        options.server = value;
    } else if (name == "players") {
        const auto count = read_count(value);
        if (!count || *count < 1 || *count > MAX_BOT_PLAYERS) return bad();
        options.players = *count;
    } else if (name == "rate") {
        const auto rate = read_number(value);
        if (!rate || *rate < 0 || *rate > 100000) return bad();
        options.rate_hz = *rate;
    } else if (name == "duration") {
        const auto seconds = read_number(value);
        if (!seconds || *seconds <= 0) return bad();
        options.duration = to_micros(*seconds);
    } else if (name == "join-timeout") {
        const auto seconds = read_number(value);
        if (!seconds || *seconds <= 0) return bad();
        options.join_timeout = to_micros(*seconds);
    } else if (name == "name") {
        if (value.size() > MAX_PREFIX_BYTES) return bad();
        options.name_prefix = value;
    } else if (name == "local") {
        if (value.empty()) return bad();
        options.local = std::string(value);
    } else if (name == "batch-rate") {
        const auto rate = read_number(value);
        if (!rate || *rate <= 0 || *rate > 1000) return bad();
        options.batch_rate_hz = *rate;
    } else if (name == "chat-rate") {
        const auto rate = read_number(value);
        if (!rate || *rate <= 0 || *rate > 1000) return bad();
        options.chat = true;
        options.chat_rate_hz = *rate;
    } else if (name == "window") {
        const auto count = read_count(value);
        if (!count || *count < 1 || *count > 4096) return bad();
        options.window = *count;
    } else if (name == "threads") {
        const auto count = read_count(value);
        if (!count || *count < 1 || *count > MAX_BOT_PLAYERS) return bad();
        options.threads = *count;
    } else {
        return fmt::format("unknown option --{}", name);
    }
    return std::nullopt;
}

}  // namespace

ParseResult parse_options(std::span<const std::string_view> args) {
    BotOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // Help wins over anything after it, but an error earlier on the line is returned first.
        if (arg == "--help" || arg == "-h") return HelpRequested{};
        if (arg == "--chat") {
            options.chat = true;
            continue;
        }
        if (arg == "--json") {
            options.json = true;
            continue;
        }
        // A bare "--" has no name and is refused too.
        if (!arg.starts_with("--") || arg.size() == 2) {
            return UsageError{fmt::format("unexpected argument '{}'", arg)};
        }
        std::string_view name = arg.substr(2);
        std::string_view value;
        // Splits at the first equals sign, so "--name=a=b" sets the prefix "a=b" and "--name="
        // passes an empty value.
        if (const auto equals = name.find('='); equals != std::string_view::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
        } else {
            if (i + 1 >= args.size()) return UsageError{fmt::format("--{} needs a value", name)};
            // Moves past the value so that the loop does not read it as an option. It is taken as
            // it stands, even when it begins with dashes.
            value = args[++i];
        }
        if (auto error = apply(options, name, value)) return UsageError{std::move(*error)};
    }
    // Rounds up: 16 players get 4 threads, 5 get 2 and 1 gets 1.
    if (options.threads == 0) options.threads = (options.players + 3) / 4;
    // Every thread needs a player, so 8 threads for 3 players become 3. It has to wait until both
    // options are known.
    if (options.threads > options.players) options.threads = options.players;
    return options;
}

std::string usage_text() {
    return R"(Usage: dartem-bot [options]
Plays simulated players against a Dartem server and reports what they see:
relayed states received against those expected, loss, and send-to-receive latency.

  --server HOST:PORT    game server address (default 127.0.0.1:7777)
  --players N           number of players, 1 to 16 (default 16)
  --rate HZ             states per second per player; 0 sends as fast as the
                        server relays them, within --window (default 60)
  --duration SECONDS    play time once the players have joined (default 10)
  --name PREFIX         name prefix, players are PREFIX1, PREFIX2, ... (default bot)
  --local ADDR          send every player from ADDR; by default player i sends
                        from 127.0.0.(2+i) when the server is on 127.0.0.0/8,
                        so the per-address join limits do not refuse them
  --chat                say something in the chat now and then (every 5 s)
  --chat-rate HZ        chat HZ lines a second per player (implies --chat)
  --batch-rate HZ       the first player also sends a 1,321-byte object batch
                        HZ times a second (default none)
  --json                print the summary as one JSON object instead of a table
  --window N            states in flight per player at rate 0 (default 8)
  --threads N           threads to run the players on (default one per 4 players)
  --join-timeout SECS   give up joining after this long (default 10)
  -h, --help            this text

Exit status: 0 when every player joined and stayed, 1 when a player could not
join or was dropped, or the server never answered; 2 for a usage error.
)";
}

}  // namespace dartem::bot
