/*
 * Keeps the latest samples in a ring and divides the count gained between the oldest and the
 * newest by the time between them.
 */
#include "game/packet_rate.hpp"

namespace dartem::game {

void PacketRate::sample(TimePoint now, std::uint64_t count) {
    ring_[next_] = Sample{now, count};
    next_ = (next_ + 1) % SAMPLES;
    if (size_ < SAMPLES) ++size_;
}

float PacketRate::per_second() const {
    if (size_ < 2) return 0.0f;
    const Sample& newest = ring_[(next_ + SAMPLES - 1) % SAMPLES];
    // With three samples and next_ at 3 this is slot 0; once the ring is full it is next_ itself.
    const Sample& oldest = ring_[(next_ + SAMPLES - size_) % SAMPLES];
    const std::chrono::duration<double> span = newest.at - oldest.at;
    if (span.count() <= 0.0 || newest.count < oldest.count) return 0.0f;
    return static_cast<float>(static_cast<double>(newest.count - oldest.count) / span.count());
}

}  // namespace dartem::game
