// One simulated player: joins, walks, pings, optionally chats, and counts the states it is
// relayed. Time comes in as a value and datagrams go out through a sink, so the loop that owns the
// socket and the clock drives it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "dartem/net/message.hpp"
#include "latency_histogram.hpp"
#include "scoreboard.hpp"

namespace dartem::bot {

// At rate 0, a window that has not moved for this long is taken as lost and reopened. Well above
// the queueing delay at saturation and a busy machine's scheduling hiccups: reopening too early
// floods the relay's socket buffer.
inline constexpr Micros WINDOW_STALL = 250'000;

class DatagramSink {
  public:
    virtual void send(std::span<const std::uint8_t> datagram) = 0;

  protected:
    ~DatagramSink() = default;
};

struct PlayerPlan {
    std::size_t index = 0;    // 0 .. players-1, also the bit of this player in a state's mask
    std::size_t players = 1;  // all the bot's players, on every thread
    std::string name;
    double rate_hz = 60.0;
    std::size_t window = 8;
    bool chat = false;
    double batch_rate_hz = 0;   // object batches a second; 0: none
    double chat_rate_hz = 0.2;  // chat lines a second, with chat
};

class Player {
  public:
    Player(PlayerPlan plan, Scoreboard& board);

    // Sends whatever is due at `now`.
    void tick(Micros now, DatagramSink& out);
    void receive(const net::Message& message, Micros now);
    // The next instant after `now` at which `tick` may have something to do.
    Micros next_due(Micros now) const;

    bool joined() const { return joined_at_ != 0; }
    const LatencyHistogram& latency() const { return latency_; }

  private:
    void send_state(Micros now, DatagramSink& out);
    void send_as_fast_as_allowed(Micros now, DatagramSink& out);
    void on_state(const net::PlayerState& state, Micros now);
    std::uint64_t in_flight(Micros now);

    PlayerPlan plan_;
    Scoreboard& board_;
    std::vector<std::uint8_t> buffer_;
    LatencyHistogram latency_;
    Micros joined_at_ = 0;
    Micros next_join_ = 0;
    Micros next_ping_ = NEVER;
    Micros next_state_ = NEVER;
    Micros next_chat_ = NEVER;
    Micros next_batch_ = NEVER;
    Micros batch_period_ = 0;
    Micros period_ = 0;
    std::uint16_t id_ = 0;
    std::uint32_t ping_token_ = 0;
    std::uint32_t chat_lines_ = 0;
    std::uint64_t sent_ = 0;
    // Rate 0: per receiver, the states written off as lost after a stall; the total received by
    // all of them, and when it last moved.
    std::array<std::uint64_t, MAX_BOT_PLAYERS> written_off_{};
    std::uint64_t delivered_ = 0;
    std::uint64_t sent_at_progress_ = 0;
    Micros last_progress_ = 0;
};

}  // namespace dartem::bot
