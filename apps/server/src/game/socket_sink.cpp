/*
 * Sends datagrams through the socket and records the outcome of each call in the metrics, single
 * and batched sends sharing `count_sent`.
 */
#include "game/socket_sink.hpp"

namespace dartem::game {

void SocketSink::send_to(const sys::SocketAddress& peer, std::span<const std::uint8_t> datagram) {
    count_sent(datagram, 1, socket_.send_to(peer, datagram) ? 0 : 1);
}

void SocketSink::send_to_many(std::span<const sys::SocketAddress* const> peers,
                              std::span<const std::uint8_t> datagram) {
    count_sent(datagram, peers.size(), socket_.send_to_many(peers, datagram));
}

void SocketSink::count_sent(std::span<const std::uint8_t> datagram, std::size_t copies,
                            std::size_t failed) {
    // `failed` must not exceed `copies`, or the unsigned difference wraps. Ten copies of 50 bytes
    // with two failures count as 8 sent, 400 bytes and 2 errors.
    const std::size_t sent = copies - failed;
    // Our own encoding: the kind byte is always there.
    control::count_kind(metrics_.sent, datagram[KIND_OFFSET], sent);
    control::count(metrics_, control::Counter("dartem_sent_bytes_total"), sent * datagram.size());
    if (failed > 0) control::count(metrics_, control::Counter("dartem_send_errors_total"), failed);
}

}  // namespace dartem::game
