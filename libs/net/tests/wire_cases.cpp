/*
 * Holds a fixed table that pairs a message value with the exact bytes of its datagram, for use as
 * expected data in both directions, encoding and decoding. Every byte text opens with the same
 * five bytes, then one byte for the kind, then the fields in order. Numbers travel with the low
 * byte first, and each string or list has a one-byte length or count in front of it.
 */
#include "wire_cases.hpp"

#include "hex.hpp"

namespace dartem::net::test {

// The table is a local static, built on the first call and kept until the program ends. It is
// therefore ready even if another file asks for it while its own globals are being set up, and the
// returned reference stays valid.
const std::vector<WireCase>& wire_cases() {
    // Some values traced: Welcome's 259 is 0x0103 and travels as 03 01; 100.5f is 0x42C90000 and
    // travels as 00 00 c9 42; Impact's damage of -25 is e7 ff ff ff in two's complement. Fields
    // such as 0x0102030405060708 have a different value in each byte, so a swapped order shows. An
    // ObjectBatch record takes 4 + 8 + 12 + 12 + 4 + 1 = 41 bytes, and the second one, nearly all
    // zero, shows that zero fields are still written out in full.
    static const std::vector<WireCase> cases = {
        {"Join", Join{"Alice"},
         hex("44 58 33 30 02 01"
             "  05 41 6c 69 63 65")},
        {"Welcome", Welcome{259, 13, 45, 0xAABBCCDD},
         hex("44 58 33 30 02 02"
             "  03 01  0d  2d  dd cc bb aa")},
        {"PlayerState",
         PlayerState{.player_id = 0x0203,
                     .opaque32 = 0x11223344,
                     .pos = {100.5f, -2000.25f, 30.0f},
                     .aim_target = {1.0f, -1.0f, 2.5f},
                     .vel = {-3.75f, 0.25f, 0.0f},
                     .heading = 90.0f,
                     .ped_hash = 0x0102030405060708,
                     .veh_hash = 0xA1A2A3A4A5A6A7A8,
                     .weapon_hash = 0xDEADBEEF,
                     .seat = -1,
                     .move_state = 0x41,
                     .hp = 200,
                     .veh_flags = 0x03,
                     .level = 5,
                     .opaque_a = 0x7A,
                     .opaque_b = 0x7B},
         hex("44 58 33 30 02 03"
             "  03 02  44 33 22 11"
             "  00 00 c9 42  00 08 fa c4  00 00 f0 41"
             "  00 00 80 3f  00 00 80 bf  00 00 20 40"
             "  00 00 70 c0  00 00 80 3e  00 00 00 00"
             "  00 00 b4 42"
             "  08 07 06 05 04 03 02 01  a8 a7 a6 a5 a4 a3 a2 a1  ef be ad de"
             "  ff  41  c8 00  03  05  7a  7b")},
        {"WorldState", WorldState{23, 59, 0x01020304, 6},
         hex("44 58 33 30 02 04"
             "  17  3b  04 03 02 01  06")},
        // "hi ż": the last character takes two bytes, and the length counts bytes.
        {"Chat", Chat{7, "Bob", "hi \xC5\xBC"},
         hex("44 58 33 30 02 05"
             "  07 00  03 42 6f 62  05 68 69 20 c5 bc")},
        {"PlayerLeft", PlayerLeft{0x1234},
         hex("44 58 33 30 02 06"
             "  34 12")},
        {"Ping", Ping{0x01020304},
         hex("44 58 33 30 02 07"
             "  04 03 02 01")},
        {"Pong", Pong{0xCAFEBABE},
         hex("44 58 33 30 02 08"
             "  be ba fe ca")},
        {"Action", Action{3, "kill"},
         hex("44 58 33 30 02 09"
             "  03 00  04 6b 69 6c 6c")},
        {"Impact", Impact{5, -25, 0x12345678, -1},
         hex("44 58 33 30 02 0a"
             "  05 00  e7 ff ff ff  78 56 34 12  ff ff ff ff")},
        {"PlayerInfo", PlayerInfo{99, "Mirror Ghost"},
         hex("44 58 33 30 02 0b"
             "  63 00  0c 4d 69 72 72 6f 72 20 47 68 6f 73 74")},
        // aux_c holds what would be a NaN as a float: it must travel bit for bit.
        {"PlayerAux", PlayerAux{0x0201, 0x11, 0x22, 0x7FC00001, 0x33, 0x44, 0x5566, 0x7788, 0x99},
         hex("44 58 33 30 02 0c"
             "  01 02  11  22  01 00 c0 7f  33  44  66 55  88 77  99")},
        {"ObjectBatch",
         ObjectBatch{4,
                     {{0x0A0B0C0D,
                       0x1112131415161718,
                       {12.0f, -0.5f, 3.0f},
                       {7.5f, -45.0f, 0.0f},
                       180.0f,
                       true},
                      {1, 0, {}, {}, 0.0f, false}}},
         hex("44 58 33 30 02 0d"
             "  04 00  02"
             "  0d 0c 0b 0a  18 17 16 15 14 13 12 11"
             "  00 00 40 41  00 00 00 bf  00 00 40 40"
             "  00 00 f0 40  00 00 34 c2  00 00 00 00"
             "  00 00 34 43  01"
             "  01 00 00 00  00 00 00 00 00 00 00 00"
             "  00 00 00 00  00 00 00 00  00 00 00 00"
             "  00 00 00 00  00 00 00 00  00 00 00 00"
             "  00 00 00 00  00")},
        {"ValueList", ValueList{2, {1, 0xFFFFFFFF, 0x00010000}},
         hex("44 58 33 30 02 0e"
             "  02 00  03  01 00 00 00  ff ff ff ff  00 00 01 00")},
        {"PairList", PairList{3, {{1, 2}, {3, 4}}},
         hex("44 58 33 30 02 0f"
             "  03 00  02  01 00 00 00 02 00 00 00  03 00 00 00 04 00 00 00")},
    };
    return cases;
}

}  // namespace dartem::net::test
