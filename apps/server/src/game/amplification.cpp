/*
 * Each player's credit sits in a ring of buckets stamped with the second they hold. A received
 * datagram first moves `limit.second` on and then earns for its sender; `may_send` spends against
 * that stored second, so sending reads no clock and credit ages only as datagrams arrive.
 */
#include "game/amplification.hpp"

#include <algorithm>

#include "game/game.hpp"
#include "game/players.hpp"

namespace dartem::game {

namespace {

std::size_t bucket_index(std::int64_t second) {
    constexpr auto window = static_cast<std::int64_t>(CREDIT_WINDOW_SECONDS);
    // The second modulo keeps the index in 0 to 4 when `second` is negative, as in `spend` at
    // second 1, which starts from -3: -3 % 5 is -3, and adding 5 gives 2.
    return static_cast<std::size_t>(((second % window) + window) % window);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

}  // namespace

void SendCredit::earn(std::int64_t second, std::uint64_t bytes) {
    Bucket& bucket = buckets_[bucket_index(second)];
    // Seconds sharing a slot lie a multiple of five apart, so another stamp's credit is replaced,
    // not added to.
    if (bucket.second != second) bucket = Bucket{second, 0};
    bucket.bytes = saturating_add(bucket.bytes, bytes);
}

std::uint64_t SendCredit::available(std::int64_t second) const {
    std::uint64_t total = 0;
    for (const Bucket& bucket : buckets_) {
        // At second 7 this counts stamps 3 to 7. Subtracting from `second` avoids overflow on an
        // unused bucket's minimum stamp.
        if (bucket.second <= second &&
            bucket.second > second - static_cast<std::int64_t>(CREDIT_WINDOW_SECONDS)) {
            total = saturating_add(total, bucket.bytes);
        }
    }
    return total;
}

bool SendCredit::spend(std::int64_t second, std::uint64_t bytes) {
    if (available(second) < bytes) return false;
    // Oldest first, as it expires soonest: with 300 and 500 bytes held, spending 400 leaves 0 and
    // 400.
    for (std::int64_t s = second - static_cast<std::int64_t>(CREDIT_WINDOW_SECONDS) + 1;
         s <= second && bytes > 0; ++s) {
        Bucket& bucket = buckets_[bucket_index(s)];
        if (bucket.second != s) continue;
        const std::uint64_t taken = std::min(bucket.bytes, bytes);
        bucket.bytes -= taken;
        bytes -= taken;
    }
    return true;
}

void earn_send_credit(Game& game, Player* sender, std::size_t bytes, TimePoint now) {
    AmplificationLimit& limit = game.amplification;
    if (!limit.factor) return;
    // Set before the sender is looked at, so datagrams from strangers move the window too.
    limit.second =
        std::chrono::duration_cast<std::chrono::seconds>(now - game.server_start).count();
    if (sender != nullptr) {
        sender->credit.earn(limit.second, static_cast<std::uint64_t>(bytes) * *limit.factor);
    }
}

void grant_join_allowance(Game& game, Player& player) {
    if (!game.amplification.factor) return;
    player.credit.earn(game.amplification.second, JOIN_ALLOWANCE_BYTES);
}

bool may_send(Game& game, Player& player, std::size_t bytes) {
    AmplificationLimit& limit = game.amplification;
    if (!limit.factor) return true;
    if (player.credit.spend(limit.second, bytes)) return true;
    control::count(game.metrics, control::Counter("dartem_amplification_skipped_total"));
    return false;
}

}  // namespace dartem::game
