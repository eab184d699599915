// dartem-bot: simulated players against a game server, and what they see of it.
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <thread>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "local_addresses.hpp"
#include "options.hpp"
#include "player_group.hpp"
#include "summary.hpp"
#include "sys/console.hpp"
#include "sys/resolve.hpp"
#include "sys/system_error.hpp"

namespace dartem::bot {

namespace {

// After the last state, how long stragglers may still arrive and count.
constexpr Micros TAIL = 300'000;
constexpr Micros PROGRESS_INTERVAL = 1'000'000;
// The pause between passes of the loop in run, so a change of phase is noticed some 5 ms late.
constexpr auto COORDINATOR_NAP = std::chrono::milliseconds(5);
// Room for a few hundred relayed states while a thread is busy sending.
constexpr std::size_t SOCKET_RECEIVE_BUFFER = 1 << 20;

// Returns the exit status so that callers can write "return fail(...)". Status 2 is kept for
// unusable options or server addresses.
int fail(std::string_view text) {
    sys::write_stderr_line(fmt::format("dartem-bot: {}", text));
    return 1;
}

// Indexes start at 0 and names at 1: index 0 with the prefix "p" gives "p1". The plans and the
// summary both use this, so their names agree.
std::string player_name(const BotOptions& options, std::size_t index) {
    return fmt::format("{}{}", options.name_prefix, index + 1);
}

// An empty error means success. After an error the groups may be only partly filled and are not to
// be run.
struct Setup {
    std::vector<PlayerGroup> groups;
    std::string error;
};

// Picks the source addresses, then makes one poller per thread, then opens and registers one
// socket per player, stopping at the first failure. Needs at least one thread, because players are
// dealt out modulo the thread count.
Setup seat_players(const BotOptions& options, const sys::SocketAddress& server) {
    Setup setup;
    auto locals = local_addresses(options.local, server, options.players);
    if (auto* error = std::get_if<std::string>(&locals)) {
        setup.error = *error;
        return setup;
    }
    const auto& addresses = std::get<std::vector<sys::SocketAddress>>(locals);
    // All groups exist before any player is seated, since the next loop indexes them directly.
    // With more threads than players, some groups stay empty.
    for (std::size_t g = 0; g < options.threads; ++g) {
        auto created = sys::Poller::create();
        if (const auto* failure = std::get_if<sys::SystemError>(&created)) {
            setup.error = fmt::format("cannot create a poller: {}",
                                      sys::system_error_text(failure->error_number));
            return setup;
        }
        setup.groups.push_back({std::get<sys::Poller>(std::move(created)), {}});
    }
    for (std::size_t i = 0; i < options.players; ++i) {
        auto opened = sys::ConnectedUdp::open(addresses[i], server, SOCKET_RECEIVE_BUFFER);
        if (auto* failure = std::get_if<sys::SystemError>(&opened)) {
            setup.error = fmt::format("cannot send from {}: {}: {}", sys::to_text(addresses[i]),
                                      failure->step, sys::system_error_text(failure->error_number));
            return setup;
        }
        // Deals players out in turn: with 5 players and 2 threads, group 0 gets players 0, 2 and
        // 4, and group 1 gets 1 and 3.
        PlayerGroup& group = setup.groups[i % options.threads];
        auto& socket = std::get<sys::ConnectedUdp>(opened);
        // The socket is registered under the index its seat is about to take, so the push_back
        // below must follow with no other seat added in between.
        if (const auto failure = group.poller.watch_readable(socket.fd(), group.seats.size())) {
            setup.error = fmt::format("cannot poll a socket: {}",
                                      sys::system_error_text(failure->error_number));
            return setup;
        }
        // Only player 0 gets the batch rate; the others get 0.
        PlayerPlan plan{i,
                        options.players,
                        player_name(options, i),
                        options.rate_hz,
                        options.window,
                        options.chat,
                        i == 0 ? options.batch_rate_hz : 0,
                        options.chat_rate_hz};
        group.seats.push_back({std::move(plan), std::move(socket)});
    }
    return setup;
}

// A join time of 0 stands for "not joined". Relaxed loads are enough for a plain count.
std::size_t joined_count(const Scoreboard& board, std::size_t players) {
    std::size_t joined = 0;
    for (std::size_t i = 0; i < players; ++i) {
        if (board.joined_at[i].load(std::memory_order_relaxed) != 0) ++joined;
    }
    return joined;
}

// Lets run tell a silent server from one that answers but admits nobody.
std::uint64_t pong_count(const Scoreboard& board, std::size_t players) {
    std::uint64_t pongs = 0;
    for (std::size_t i = 0; i < players; ++i)
        pongs += board.pongs[i].load();
    return pongs;
}

// Goes through three phases: joining, until everyone is in or the deadline passes; sending, until
// send_until; and a tail for late arrivals, until stop_at. Returns 0 on success, 1 for a failed
// run and 2 for an unusable server address.
int run(const BotOptions& options) {
    const auto resolved = sys::resolve_bind_address(options.server, SOCK_DGRAM);
    if (const auto* error = std::get_if<sys::ResolveError>(&resolved)) {
        sys::write_stderr_line(
            fmt::format("dartem-bot: cannot use --server {}: {}", options.server, error->text));
        return 2;
    }
    // Where the name resolves to several addresses, the first is used for all players.
    const sys::SocketAddress server = std::get<std::vector<sys::SocketAddress>>(resolved).front();
    const std::string server_text = sys::to_text(server);

    Setup setup = seat_players(options, server);
    if (!setup.error.empty()) return fail(setup.error);

    // The scoreboard is large (a few kilobytes of atomics per player pair); keep it off the stack.
    auto board = std::make_unique<Scoreboard>();
    // Times on the board are microseconds since this instant, shared by all threads.
    const BotClock clock{std::chrono::steady_clock::now()};
    // Stored before any thread starts, so none can read the deadline unset.
    board->join_deadline.store(clock.now() + options.join_timeout.count());

    // Sized up front so that each thread writes only its own element and the vector never moves;
    // it is read after the threads are joined.
    std::vector<std::vector<PlayerLatency>> results(setup.groups.size());
    std::vector<std::jthread> threads;
    for (std::size_t g = 0; g < setup.groups.size(); ++g) {
        // g is copied because the loop changes it. The board, clock and results are captured by
        // reference and declared before the threads, so they outlive them.
        threads.emplace_back([&, g, group = std::move(setup.groups[g])]() mutable {
            results[g] = run_player_group(std::move(group), *board, clock);
        });
    }

    Micros play_start = 0;
    Micros next_progress = PROGRESS_INTERVAL;
    bool nobody_joined = false;
    while (true) {
        std::this_thread::sleep_for(COORDINATOR_NAP);
        const Micros now = clock.now();
        // 0 marks the joining phase; once play_start is set, this block does not run again.
        if (play_start == 0) {
            const std::size_t joined = joined_count(*board, options.players);
            // Late players don't hold up the run: if 8 of 10 have joined at the deadline, play
            // starts, and the shortfall is reported after the summary.
            if (joined == options.players || now >= board->join_deadline.load()) {
                nobody_joined = joined == 0;
                play_start = now;
                // With nobody joined both limits become now, so the loop ends in this same pass
                // without a tail.
                const Micros send_until = nobody_joined ? now : now + options.duration.count();
                board->send_until.store(send_until);
                board->stop_at.store(nobody_joined ? now : send_until + TAIL);
            }
        }
        if (now >= next_progress) {
            sys::write_stderr_line(
                progress_line(*board, options.players, static_cast<double>(now) / 1e6));
            // Steps from the previous mark, not from now, so lateness in one pass does not add up.
            next_progress += PROGRESS_INTERVAL;
        }
        if (now >= board->stop_at.load()) break;
    }
    // Destroying the jthreads joins them. The workers take no stop token, so they have to finish
    // by themselves; afterwards the results are complete.
    threads.clear();

    const double seconds = std::chrono::duration<double>(options.join_timeout).count();
    if (nobody_joined) {
        if (pong_count(*board, options.players) > 0) {
            return fail(fmt::format(
                "the server at {} answers pings but admitted none of the {} players within {:g} s",
                server_text, options.players, seconds));
        }
        return fail(fmt::format("no answer from {} within {:g} s; is the server running there?",
                                server_text, seconds));
    }

    std::vector<PlayerSummary> players(options.players);
    for (std::size_t i = 0; i < options.players; ++i)
        players[i].name = player_name(options, i);
    // Results are grouped by thread, so each one's index puts it back in player order.
    for (auto& group : results) {
        for (auto& result : group)
            players[result.index].latency = result.latency;
    }
    // The rate period runs from the start of play to send_until, leaving out the joining time and
    // the tail.
    const RunSummary summary =
        summarize(*board, std::move(players), server_text, options.rate_hz,
                  static_cast<double>(board->send_until.load() - play_start) / 1e6);
    if (options.json) {
        sys::write_stdout_line(summary_json(summary));
    } else {
        for (const auto& line : summary_table(summary))
            sys::write_stdout_line(line);
    }
    // Checked after the summary is written, so a failed run still shows its figures.
    if (summary.joined() < options.players) {
        return fail(fmt::format("only {} of {} players joined", summary.joined(), options.players));
    }
    if (summary.left_events() > 0) {
        return fail("the server dropped some of the players (they were reported as left)");
    }
    return 0;
}

}  // namespace

}  // namespace dartem::bot

int main(int argc, char** argv) {
    using namespace dartem::bot;
    // Skips the program name. The views point into argv, which lasts as long as the program.
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const ParseResult parsed = parse_options(args);
    // Requested help goes to stdout with status 0, while a usage error goes to stderr with status
    // 2.
    if (std::holds_alternative<HelpRequested>(parsed)) {
        dartem::sys::write_stdout_line(usage_text());
        return 0;
    }
    if (const auto* error = std::get_if<UsageError>(&parsed)) {
        dartem::sys::write_stderr_line(fmt::format("dartem-bot: {} (try --help)", error->text));
        return 2;
    }
    return run(std::get<BotOptions>(parsed));
}
