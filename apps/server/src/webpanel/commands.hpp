// The six API commands: what each reads from its JSON body and what it changes in the control
// state. All but `read_kick_target` run with the control-state lock held.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "control/control_state.hpp"

namespace dartem::web {

using Json = nlohmann::json;

inline constexpr std::uint32_t DEFAULT_IMPACT_WEAPON = 0x362c337e;

void apply_ghost(ControlState& state, const Json& body);
void apply_world(ControlState& state, const Json& body);
void apply_action(ControlState& state, const Json& body);
// True when the impact was accepted and queued.
bool apply_impact(ControlState& state, const Json& body);
void apply_chat(ControlState& state, const Json& body);
// The player number to kick, 1 to 65535; runs before the lock is taken.
std::optional<std::uint16_t> read_kick_target(const Json& body);

}  // namespace dartem::web
