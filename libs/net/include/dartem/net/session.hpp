// A client's side of joining and staying joined, as rules over time and datagrams given as
// values: no socket and no clock inside, so every rule is tested with a driven clock.
//
// The server never answers a refused Join, so the session learns what it can from what does
// come back: it sends a Ping with every Join, and a server that answers the Pings but never
// welcomes us is refusing us, while silence to both means nobody is there.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dartem/net/message.hpp"

namespace dartem::net {

using SessionClock = std::chrono::steady_clock;
using SessionTime = SessionClock::time_point;

enum class SessionStatus : std::uint8_t {
    Joining,   // Join sent, no Welcome yet
    Joined,    // welcomed, and the server answers
    Slow,      // welcomed, but nothing heard for `slow_after`
    Refused,   // every Join went unanswered while the server answered Pings
    NoServer,  // neither the Joins nor the Pings were answered
    Dropped,   // Pongs come, but for `lost_after` nothing a server sends only to its players
    Lost,      // welcomed once, then nothing at all for `lost_after`
};

// "joining", "joined", "slow", "refused", "no_server", "dropped", "lost".
std::string_view to_text(SessionStatus status);

struct SessionSettings {
    std::string name{};
    // The server drops a Join from an address that tried less than a second before, without
    // taking note of it, so a retry must wait longer than that.
    std::chrono::milliseconds join_retry{1500};
    int join_attempts = 5;
    std::chrono::milliseconds ping_interval{1000};
    std::chrono::milliseconds slow_after{1500};
    // The server forgets a player it has not heard from for 5 s; a client that has heard nothing
    // for as long can assume the same of the server.
    std::chrono::milliseconds lost_after{5000};
};

// Where the session's datagrams go: a socket in a client, a list in a test.
class DatagramOut {
  public:
    virtual void send(std::span<const std::uint8_t> datagram) = 0;

  protected:
    ~DatagramOut() = default;
};

class Session {
  public:
    Session(SessionSettings settings, SessionTime now);

    // Sends what is due at `now` (a Join with its Ping while joining, a Ping every
    // `ping_interval` once joined) and moves the status on with the time.
    void advance(SessionTime now, DatagramOut& out);
    // The earliest time at which `advance` has something to do.
    SessionTime next_due() const;

    // Takes note of a message from the server.
    void received(const Message& message, SessionTime now);
    void received_welcome(const Welcome& welcome, SessionTime now);
    void received_other(MessageType type, SessionTime now);

    // Starts joining again, from the first attempt.
    void rejoin(SessionTime now);

    SessionStatus status() const { return status_; }
    // The number of the last Welcome; 0 before one.
    std::uint16_t player_id() const { return player_id_; }
    const SessionSettings& settings() const { return settings_; }

  private:
    void send_join(DatagramOut& out, SessionTime now);
    void send_ping(DatagramOut& out, SessionTime now);
    void heard(SessionTime now);

    SessionSettings settings_;
    SessionStatus status_ = SessionStatus::Joining;
    std::uint16_t player_id_ = 0;
    int attempts_ = 0;
    bool pong_seen_ = false;  // since the joining began
    std::uint32_t next_token_ = 1;
    SessionTime next_join_;
    SessionTime next_ping_;
    SessionTime last_heard_;
    SessionTime last_player_message_;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace dartem::net
