// dartem-server --check-config: what each setting holds and where that comes from, read as the
// start would read it, and whether the start would take every value as given. Nothing is bound,
// opened or started.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sys/env.hpp"

namespace dartem::app {

struct ConfigCheck {
    // One per setting: "NAMES: VALUE (ORIGIN)", then "; ignored: ..." or "; refused: ..." for a
    // value that could not be used. Secrets are never shown.
    std::vector<std::string> lines;
    int status = 0;  // 1 when a value was refused or ignored
};

ConfigCheck check_config(std::span<const std::string_view> arguments, const sys::EnvReader& env);

}  // namespace dartem::app
