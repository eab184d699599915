/*
 * Keeps the arrays that recvmmsg fills in step by index: header i points at sender i and slot i,
 * and slot i at its own stretch of one shared buffer. A receive takes headers_for_receive, then
 * the system call, then received with its result; only after that do size, bytes and from describe
 * the new datagrams.
 */
#include "sys/receive_batch.hpp"

namespace dartem::sys {

ReceiveBatch::ReceiveBatch(std::size_t capacity, std::size_t datagram_size)
    : datagram_size_(datagram_size),
      buffers_(capacity * datagram_size, 0),
      slots_(capacity),
      senders_(capacity),
      headers_(capacity) {
    // With datagrams of 1500 bytes, slot 2 starts at byte 3000. The vectors are never resized
    // later, so these pointers stay valid.
    for (std::size_t i = 0; i < capacity; ++i)
        slots_[i] = iovec{buffers_.data() + i * datagram_size, datagram_size};
}

std::span<const std::uint8_t> ReceiveBatch::bytes(std::size_t i) const {
    return {buffers_.data() + i * datagram_size_, headers_[i].msg_len};
}

std::optional<SocketAddress> ReceiveBatch::from(std::size_t i) const {
    return SocketAddress::from_native(reinterpret_cast<const sockaddr*>(&senders_[i]),
                                      headers_[i].msg_hdr.msg_namelen);
}

std::span<mmsghdr> ReceiveBatch::headers_for_receive() {
    // The kernel writes back the lengths of the sender and the bytes: set them again each time.
    for (std::size_t i = 0; i < headers_.size(); ++i) {
        headers_[i] = mmsghdr{};
        headers_[i].msg_hdr.msg_name = &senders_[i];
        headers_[i].msg_hdr.msg_namelen = sizeof senders_[i];
        headers_[i].msg_hdr.msg_iov = &slots_[i];
        headers_[i].msg_hdr.msg_iovlen = 1;
    }
    // Until received is called the batch counts as empty, so a failed receive does not show old
    // datagrams.
    count_ = 0;
    return headers_;
}

}  // namespace dartem::sys
