// Writes the seed corpus of the decode_message fuzzer: one valid datagram of every kind, named
// after its type code. Run it with the corpus folder as its argument after a layout change.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "dartem/net/codec.hpp"

namespace {

using namespace dartem::net;

// Values must stay within the decoder's limits, or a seed would be refused before it exercises its
// kind. A new message kind needs a sample here to get a seed.
std::vector<Message> samples() {
    PlayerState state{.player_id = 3,
                      .opaque32 = 0x01020304,
                      .pos = {100.5f, -2000.25f, 30.0f},
                      .aim_target = {1.0f, 2.0f, 3.0f},
                      .vel = {1.5f, -0.5f, 0.0f},
                      .heading = 90.0f,
                      .ped_hash = 0x0123456789ABCDEF,
                      .veh_hash = 0xFEDCBA9876543210,
                      .weapon_hash = 0x0A0B0C0D,
                      .seat = -1,
                      .move_state = 0x51,
                      .hp = 200,
                      .veh_flags = 0x05,
                      .level = 2,
                      .opaque_a = 7,
                      .opaque_b = 8};
    ObjectBatch batch{3, {}};
    for (std::uint32_t i = 0; i < 3; ++i) {
        // The flag alternates, so the batch carries both true and false; the keys run from 0 to 2.
        batch.records.push_back(
            {i, 0x1000u + i, {1.0f * i, -2.0f, 3.0f}, {0.5f, 0, 0}, 45.0f, i % 2 == 0});
    }
    return {
        Join{"Kasia"},
        Welcome{3, 12, 30, 0xDEADBEEF},
        state,
        WorldState{23, 59, 0x11223344, 6},
        Chat{3, "Kasia", "cze\xC5\x9B\xC4\x87 /tp 4"},
        PlayerLeft{3},
        Ping{0xCAFEBABE},
        Pong{0xCAFEBABE},
        Action{3, "tp:1.00,2.00,3.00"},
        Impact{4, 25, 0x0A0B0C0D, 31},
        PlayerInfo{99, "Mirror Ghost"},
        PlayerAux{3, 1, 2, 0x7FC00000, 4, 5, 6, 7, 8},
        batch,
        ValueList{3, {1, 2, 3, 0xFFFFFFFF}},
        PairList{3, {{1, 2}, {3, 4}}},
    };
}

}  // namespace

// Exits with 2 for a wrong argument count, 1 when a file cannot be written and 0 when all are. The
// folder must already exist, since opening a file does not create it.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    for (const Message& message : samples()) {
        const auto bytes = encode_message(message);
        // The name comes from the variant index, not from the place in samples(): Join has index 0
        // and gives kind_1.bin, PairList has index 14 and gives kind_15.bin.
        const std::string path =
            std::string(argv[1]) + "/kind_" + std::to_string(message.index() + 1) + ".bin";
        // Binary mode keeps a 0x0A byte from being translated as a line end on platforms that do
        // so. An existing seed is overwritten.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        // This also catches a failed open, because the stream stays in its failed state through
        // the write. Seeds written before the failure remain.
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
