// What a handler tells the loop once it has dealt with a message.
#pragma once

namespace dartem::game {

// Whether the periodic tasks run after this message; each handler's declaration says when.
enum class AfterHandling { RunPeriodic, SkipPeriodic };

}  // namespace dartem::game
