/*
 * Keeps a client's place on a server as a state machine with no socket or clock of its own: the
 * caller passes in the time and the output. The owner calls advance() to send what is due and act
 * on timeouts, received() for each decoded message, and next_due() to learn how long it may wait
 * before advancing again. These share the join and ping deadlines and two times of last contact,
 * one for anything heard and one for messages only a player gets. An ended session sends nothing
 * until rejoin() or a Welcome revives it.
 */
#include "dartem/net/session.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include "dartem/net/codec.hpp"

namespace dartem::net {

std::string_view to_text(SessionStatus status) {
    switch (status) {
        case SessionStatus::Joining:
            return "joining";
        case SessionStatus::Joined:
            return "joined";
        case SessionStatus::Slow:
            return "slow";
        case SessionStatus::Refused:
            return "refused";
        case SessionStatus::NoServer:
            return "no_server";
        case SessionStatus::Dropped:
            return "dropped";
        case SessionStatus::Lost:
            return "lost";
    }
    return "unknown";
}

Session::Session(SessionSettings settings, SessionTime now)
    : settings_(std::move(settings)),
      next_join_(now),
      next_ping_(now),
      last_heard_(now),
      last_player_message_(now) {}

void Session::advance(SessionTime now, DatagramOut& out) {
    switch (status_) {
        case SessionStatus::Joining:
            if (now < next_join_) return;
            // Checked before sending, so the last join also gets its full wait: with 3 attempts
            // and a 1 s retry, joins go out at 0, 1 and 2 s and the session gives up at 3 s.
            if (attempts_ >= settings_.join_attempts) {
                status_ = pong_seen_ ? SessionStatus::Refused : SessionStatus::NoServer;
                return;
            }
            ++attempts_;
            next_join_ = now + settings_.join_retry;
            send_join(out, now);
            return;
        case SessionStatus::Joined:
        case SessionStatus::Slow:
            // Must come before the Dropped test. Total silence passes both tests, while pongs
            // alone keep last_heard_ fresh and leave only the second to pass.
            if (now - last_heard_ >= settings_.lost_after) {
                status_ = SessionStatus::Lost;
                return;
            }
            if (now - last_player_message_ >= settings_.lost_after) {
                status_ = SessionStatus::Dropped;
                return;
            }
            status_ = now - last_heard_ >= settings_.slow_after ? SessionStatus::Slow
                                                                : SessionStatus::Joined;
            if (now >= next_ping_) send_ping(out, now);
            return;
        case SessionStatus::Refused:
        case SessionStatus::NoServer:
        case SessionStatus::Dropped:
        case SessionStatus::Lost:
            return;
    }
}

SessionTime Session::next_due() const {
    switch (status_) {
        case SessionStatus::Joining:
            return next_join_;
        case SessionStatus::Joined:
            return std::min({next_ping_, last_heard_ + settings_.slow_after,
                             last_heard_ + settings_.lost_after,
                             last_player_message_ + settings_.lost_after});
        // The slow deadline is left out because it has already passed here; including it would
        // give the caller a zero wait on every turn.
        case SessionStatus::Slow:
            return std::min({next_ping_, last_heard_ + settings_.lost_after,
                             last_player_message_ + settings_.lost_after});
        case SessionStatus::Refused:
        case SessionStatus::NoServer:
        case SessionStatus::Dropped:
        case SessionStatus::Lost:
            break;
    }
    return SessionTime::max();
}

void Session::received(const Message& message, SessionTime now) {
    if (const auto* welcome = std::get_if<Welcome>(&message)) {
        received_welcome(*welcome, now);
    } else {
        received_other(message_type(message), now);
    }
}

void Session::received_welcome(const Welcome& welcome, SessionTime now) {
    player_id_ = welcome.player_id;
    // A repeated Welcome while joined refreshes the times but leaves the ping schedule alone.
    if (status_ != SessionStatus::Joined && status_ != SessionStatus::Slow) {
        status_ = SessionStatus::Joined;
        next_ping_ = now + settings_.ping_interval;
    }
    last_player_message_ = now;
    heard(now);
}

void Session::received_other(MessageType type, SessionTime now) {
    // The server answers a Ping from anybody; everything else it sends only to its players.
    if (type == MessageType::Pong) {
        pong_seen_ = true;
    } else {
        last_player_message_ = now;
    }
    heard(now);
}

// The contact times can stay stale, since Joining never reads them and a Welcome renews both.
void Session::rejoin(SessionTime now) {
    status_ = SessionStatus::Joining;
    attempts_ = 0;
    pong_seen_ = false;
    next_join_ = now;
}

// The Ping is what tells a refusal from a dead server: a Pong without a Welcome ends in Refused.
// Both messages share buffer_, so out.send() must be done with the bytes when it returns.
void Session::send_join(DatagramOut& out, SessionTime now) {
    encode_message(Join{settings_.name}, buffer_);
    out.send(buffer_);
    send_ping(out, now);
}

void Session::send_ping(DatagramOut& out, SessionTime now) {
    encode_message(Ping{next_token_++}, buffer_);
    out.send(buffer_);
    next_ping_ = now + settings_.ping_interval;
}

void Session::heard(SessionTime now) {
    last_heard_ = now;
    if (status_ == SessionStatus::Slow) status_ = SessionStatus::Joined;
}

}  // namespace dartem::net
