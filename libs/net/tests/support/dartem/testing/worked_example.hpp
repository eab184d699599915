// The PlayerState of the worked example in docs/protocol.md, for the test that checks the
// document's bytes and for the programs that show or measure a typical state.
#pragma once

#include "dartem/net/message.hpp"

namespace dartem::testing {

inline net::PlayerState worked_example_state() {
    return net::PlayerState{.player_id = 3,
                            .opaque32 = 0,
                            .pos = {100.5f, -2000.25f, 30.0f},
                            .aim_target = {0, 0, 0},
                            .vel = {1.5f, 0, 0},
                            .heading = 90.0f,
                            .ped_hash = 0x0123456789ABCDEF,
                            .veh_hash = 0,
                            .weapon_hash = 0x0A0B0C0D,
                            .seat = -128,
                            .move_state = 0x01,
                            .hp = 200,
                            .veh_flags = 0,
                            .level = 2,
                            .opaque_a = 0,
                            .opaque_b = 0};
}

}  // namespace dartem::testing
