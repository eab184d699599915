// dartem-garbage: a stream of malformed and random datagrams at a game server, from several
// loopback addresses that never join, for soak tests.
#include <sys/socket.h>

#include <charconv>
#include <chrono>
#include <random>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "dartem/net/message.hpp"
#include "malformed.hpp"
#include "sys/connected_udp.hpp"
#include "sys/console.hpp"
#include "sys/resolve.hpp"
#include "sys/system_error.hpp"

namespace {

using dartem::bot::Datagram;
namespace sys = dartem::sys;

// Pause between bursts. At the default 2000 datagrams per second a pass finds about two due.
constexpr auto STEP = std::chrono::milliseconds(1);

struct GarbageOptions {
    std::string server = "127.0.0.1:7777";
    double rate = 2000;  // datagrams per second, all senders together
    double seconds = 10;
    std::size_t senders = 8;  // from 127.0.1.1 upwards
    std::uint64_t seed = 1;
    bool wrong_version_only = false;
    bool malformed_only = false;
};

// The defaults and the sender limit are repeated from GarbageOptions and parse, so a change there
// needs one here.
constexpr std::string_view USAGE = R"(Usage: dartem-garbage [options]
Sends malformed datagrams of every kind (truncated, wrong versions and types, over-long strings
and lists, invalid UTF-8, NaN and out-of-range floats), well-formed ones from addresses that are
not players, and random bytes, from 127.0.1.1, 127.0.1.2, ... It never sends a Join.

  --server HOST:PORT   game server (default 127.0.0.1:7777)
  --rate N             datagrams per second (default 2000)
  --duration SECONDS   how long (default 10)
  --senders N          source addresses, 1 to 200 (default 8)
  --seed N             random seed (default 1)
  --only wrong-version every datagram a well-formed message of another protocol version (the
                       server's console line for each is what such a flood costs)
  --only malformed     every datagram one the decoder rejects: junk that gives the server
                       nothing to do, not even a reason to run its periodic tasks
)";

// Succeeds when the whole text is one number in range, so "10s" and "" fail; on failure the caller
// drops the options altogether.
template <typename T>
bool read_value(std::string_view text, T& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size();
}

// Reads name and value pairs, a repeated option taking the later value. An unknown name, a bad
// value or a leftover argument gives nullopt.
std::optional<GarbageOptions> parse(const std::vector<std::string_view>& args) {
    GarbageOptions options;
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
        const std::string_view name = args[i];
        const std::string_view value = args[i + 1];
        bool ok = true;
        if (name == "--server") {
            options.server = value;
        } else if (name == "--rate") {
            ok = read_value(value, options.rate) && options.rate > 0;
        } else if (name == "--duration") {
            ok = read_value(value, options.seconds) && options.seconds > 0;
        } else if (name == "--senders") {
            // The limit keeps the last octet used in run, 1 + i, at 200 or below.
            ok = read_value(value, options.senders) && options.senders >= 1 &&
                 options.senders <= 200;
        } else if (name == "--seed") {
            ok = read_value(value, options.seed);
        } else if (name == "--only") {
            // Both flags are assigned, so a second --only replaces the first one and the two modes
            // can't be on together.
            options.wrong_version_only = value == "wrong-version";
            options.malformed_only = value == "malformed";
            ok = options.wrong_version_only || options.malformed_only;
        } else {
            ok = false;
        }
        if (!ok) return std::nullopt;
    }
    if (args.size() % 2 != 0) return std::nullopt;
    return options;
}

int run(const GarbageOptions& options) {
    const auto resolved = sys::resolve_bind_address(options.server, SOCK_DGRAM);
    if (const auto* error = std::get_if<sys::ResolveError>(&resolved)) {
        sys::write_stderr_line(
            fmt::format("dartem-garbage: --server {}: {}", options.server, error->text));
        return 2;
    }
    const auto server = std::get<std::vector<sys::SocketAddress>>(resolved).front();
    std::vector<sys::ConnectedUdp> sockets;
    for (std::size_t i = 0; i < options.senders; ++i) {
        const sys::IpAddress ip{sys::IpFamily::V4, {127, 0, 1, static_cast<std::uint8_t>(1 + i)}};
        auto opened = sys::ConnectedUdp::open(sys::SocketAddress::from_ip(ip, 0), server, 0);
        if (const auto* failure = std::get_if<sys::SystemError>(&opened)) {
            sys::write_stderr_line(fmt::format("dartem-garbage: {}: {}", failure->step,
                                               sys::system_error_text(failure->error_number)));
            return 1;
        }
        sockets.push_back(std::move(std::get<sys::ConnectedUdp>(opened)));
    }

    const std::vector<Datagram> crafted = dartem::bot::crafted_malformed();
    std::vector<Datagram> valid;
    // In a datagram byte 4 is the protocol version and byte 5 the message type, the two places the
    // code below patches and reads.
    for (Datagram& sample : dartem::bot::valid_samples()) {
        // A Join from here could take a player's place.
        if (sample[5] != static_cast<std::uint8_t>(dartem::net::MessageType::Join)) {
            valid.push_back(std::move(sample));
        }
    }
    std::vector<Datagram> wrong_version;
    // Works on copies, since valid is still drawn from in the mixed mode. Changing just the
    // version byte leaves the rest a well-formed message.
    for (Datagram sample : valid) {
        sample[4] = static_cast<std::uint8_t>(dartem::net::PROTOCOL_VERSION + 1);
        wrong_version.push_back(std::move(sample));
    }
    // The fixed seed makes the generator's sequence repeatable between runs.
    std::mt19937_64 rng(options.seed);
    std::uint64_t sent = 0, crafted_sent = 0, valid_sent = 0, random_sent = 0, failures = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::duration<double>(options.seconds);
    for (auto now = start; now < end; now = std::chrono::steady_clock::now()) {
        // The number due follows from the time since start, not from the last pass, so a late
        // wake-up is made up by a larger burst: at 2000 per second, waking after 3 ms with 2 sent
        // gives due = 6 and sends 4.
        const auto due = static_cast<std::uint64_t>(
            std::chrono::duration<double>(now - start).count() * options.rate);
        for (; sent < due; ++sent) {
            // Declared outside the branches because datagram may point to it until send has
            // returned.
            Datagram random;
            const Datagram* datagram = nullptr;
            // The two --only modes come first and override the mix. Otherwise the choice repeats
            // every 8 datagrams: numbers 3 and 7 are random, 1 is well-formed, and 0, 2, 4, 5 and
            // 6 are crafted. The counters double as cursors, so the lists are gone through in
            // turn.
            if (options.wrong_version_only) {
                datagram = &wrong_version[crafted_sent++ % wrong_version.size()];
            } else if (options.malformed_only) {
                datagram = &crafted[crafted_sent++ % crafted.size()];
            } else if (sent % 4 == 3) {
                random = dartem::bot::random_datagram(rng);
                datagram = &random;
                ++random_sent;
            } else if (sent % 8 == 1) {
                datagram = &valid[valid_sent++ % valid.size()];
            } else {
                datagram = &crafted[crafted_sent++ % crafted.size()];
            }
            // Senders take turns by datagram number. A failed send is counted and not retried, and
            // still advances sent, so the pace holds.
            if (!sockets[sent % sockets.size()].send(*datagram)) ++failures;
        }
        std::this_thread::sleep_for(STEP);
    }
    // crafted_sent counts the wrong-version datagrams too, hence the choice of list size below.
    sys::write_stdout_line(fmt::format(
        "dartem-garbage: sent {} datagrams from {} addresses in {:g} s: {} malformed of {} kinds, "
        "{} well-formed from non-players, {} random; {} send failures",
        sent, sockets.size(), options.seconds, crafted_sent,
        options.wrong_version_only ? wrong_version.size() : crafted.size(), valid_sent, random_sent,
        failures));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    // Help is matched before parse, which would refuse it as a name without a value.
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        sys::write_stdout_line(USAGE);
        return 0;
    }
    const auto options = parse(args);
    if (!options) {
        sys::write_stderr_line("dartem-garbage: bad arguments (try --help)");
        return 2;
    }
    return run(*options);
}
