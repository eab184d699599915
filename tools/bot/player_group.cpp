/*
 * Runs the players of one thread in a single loop: each pass ticks the players, waits in the
 * poller until something is due or a datagram arrives, then drains the ready sockets into the
 * players. Seats, players and sinks are parallel vectors, so one index names the socket, the logic
 * and the failure counter of the same player. The loop ends once the clock reaches the
 * scoreboard's stop time, and the latency histograms are then returned by value.
 */
#include "player_group.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "dartem/net/codec.hpp"

namespace dartem::bot {

namespace {

// Enough for the largest datagram of the protocol.
constexpr std::size_t RECEIVE_BUFFER = 2048;
// Datagrams taken from one socket before the others get their turn.
constexpr std::size_t DRAIN_LIMIT = 64;

class SocketSink final : public DatagramSink {
  public:
    SocketSink(sys::ConnectedUdp& socket, std::atomic<std::uint64_t>& failures)
        : socket_(socket), failures_(failures) {}
    void send(std::span<const std::uint8_t> datagram) override {
        if (!socket_.send(datagram)) failures_.fetch_add(1, std::memory_order_relaxed);
    }

  private:
    sys::ConnectedUdp& socket_;
    std::atomic<std::uint64_t>& failures_;
};

}  // namespace

Micros BotClock::now() const {
    const auto since = std::chrono::steady_clock::now() - epoch;
    // The added 1 keeps a time taken right at the epoch from being 0, which the scoreboard reads
    // as "not yet".
    return std::chrono::duration_cast<std::chrono::microseconds>(since).count() + 1;
}

std::vector<PlayerLatency> run_player_group(PlayerGroup group, Scoreboard& board, BotClock clock) {
    std::vector<Seat>& seats = group.seats;
    std::vector<Player> players;
    std::vector<SocketSink> sinks;
    players.reserve(seats.size());
    sinks.reserve(seats.size());
    for (std::size_t i = 0; i < seats.size(); ++i) {
        players.emplace_back(seats[i].plan, board);
        // The sink holds a reference to the seat's socket, so `seats` must not be resized while
        // the loop runs.
        sinks.emplace_back(seats[i].socket, board.send_failures[seats[i].plan.index]);
    }

    std::array<std::uint8_t, RECEIVE_BUFFER> buffer{};
    std::array<std::uint64_t, MAX_BOT_PLAYERS> ready{};
    while (true) {
        const Micros now = clock.now();
        const Micros stop_at = board.stop_at.load(std::memory_order_relaxed);
        if (now >= stop_at) break;
        Micros due = stop_at;
        for (std::size_t i = 0; i < players.size(); ++i) {
            players[i].tick(now, sinks[i]);
            due = std::min(due, players[i].next_due(now));
        }
        // Look at the stop time at least every 100 ms, as the coordinator may bring it forward.
        due = std::min(due, clock.now() + 100'000);
        // The clock is read again because ticking the players took time; the wait counts from
        // here, not from the start of the pass.
        const std::size_t count =
            group.poller.wait(ready, std::chrono::microseconds(due - clock.now()));
        for (std::size_t k = 0; k < count; ++k) {
            // The poller's values are used directly as seat positions, so sockets must be
            // registered under their index in `seats`.
            const std::size_t i = ready[k];
            for (std::size_t taken = 0; taken < DRAIN_LIMIT; ++taken) {
                const auto length = seats[i].socket.receive(buffer);
                if (!length) break;
                // Stamped for each datagram and before decoding, so parsing it does not add to its
                // measured latency.
                const Micros at = clock.now();
                if (auto message = net::decode_message(std::span(buffer.data(), *length))) {
                    players[i].receive(*message, at);
                }
            }
        }
    }

    std::vector<PlayerLatency> results;
    for (std::size_t i = 0; i < players.size(); ++i) {
        results.push_back({seats[i].plan.index, players[i].latency()});
    }
    return results;
}

}  // namespace dartem::bot
