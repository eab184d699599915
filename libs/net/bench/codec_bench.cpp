// Decode and encode of the relay's common kinds; encoding reuses one buffer, as the server does.
#include <benchmark/benchmark.h>

#include <string>

#include "dartem/net/codec.hpp"
#include "dartem/testing/worked_example.hpp"

namespace {

using namespace dartem::net;

// The protocol's largest datagram: 6 header bytes, 2 for the player id, 1 for the count and 32
// records of 41 bytes give 1321.
Message full_object_batch() {
    ObjectBatch batch{3, {}};
    for (std::uint32_t i = 0; i < MAX_OBJECTS; ++i) {
        // x ends at 310 and the speeds stay small, well inside POS_LIMIT and VEL_LIMIT, so the
        // decoder accepts each record.
        batch.records.push_back({i,
                                 0x1000u + i,
                                 {10.0f * static_cast<float>(i), -2.0f, 3.0f},
                                 {0.5f, 0, 0},
                                 45.0f,
                                 i % 2 == 0});
    }
    return batch;
}

Message chat() {
    // The literal is split after some escapes because a hex escape takes in every hex digit that
    // follows: the "c" of "cie" would otherwise become part of \x9B.
    return Chat{3, "Kasia_z_Krakowa",
                "Spotkajmy si\xC4\x99 przy mo\xC5\x9B"
                "cie o p\xC3\xB3\xC5\x82nocy, we\xC5\xBA samoch\xC3\xB3"
                "d i nie sp\xC3\xB3\xC5\xBAnij si\xC4\x99!"};
}

// The datagram is encoded once, before the loop, so only decoding is timed.
void decode(benchmark::State& state, const Message& message) {
    const auto bytes = encode_message(message);
    for (auto _ : state) {
        auto decoded = decode_message(bytes);
        benchmark::DoNotOptimize(decoded);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void encode(benchmark::State& state, const Message& message) {
    std::vector<std::uint8_t> buffer;
    // This untimed call grows the buffer. Later calls clear it but keep its capacity, so the loop
    // measures encoding rather than allocation.
    encode_message(message, buffer);
    for (auto _ : state) {
        encode_message(message, buffer);
        benchmark::DoNotOptimize(buffer.data());
        // Makes the compiler treat the buffer's bytes as read, so it cannot drop the writes.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size()));
}

void BM_DecodePlayerState(benchmark::State& state) {
    decode(state, dartem::testing::worked_example_state());
}
void BM_EncodePlayerState(benchmark::State& state) {
    encode(state, dartem::testing::worked_example_state());
}
void BM_DecodeObjectBatch32(benchmark::State& state) {
    decode(state, full_object_batch());
}
void BM_EncodeObjectBatch32(benchmark::State& state) {
    encode(state, full_object_batch());
}
void BM_DecodeChat(benchmark::State& state) {
    decode(state, chat());
}
void BM_EncodeChat(benchmark::State& state) {
    encode(state, chat());
}

BENCHMARK(BM_DecodePlayerState);
BENCHMARK(BM_EncodePlayerState);
BENCHMARK(BM_DecodeObjectBatch32);
BENCHMARK(BM_EncodeObjectBatch32);
BENCHMARK(BM_DecodeChat);
BENCHMARK(BM_EncodeChat);

}  // namespace

BENCHMARK_MAIN();
