// Read access to the process environment.
#pragma once

#include <optional>
#include <string>

namespace dartem::sys {

// The raw bytes of the variable, or nothing when it is unset.
std::optional<std::string> read_env(const std::string& name);

}  // namespace dartem::sys
