// Read access to the process environment, and the reader that everything else is handed instead,
// so settings are read in one place and tests give their own variables.
#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace dartem::sys {

// The raw bytes of the variable, or nothing when it is unset.
using EnvReader = std::function<std::optional<std::string>(std::string_view name)>;

// Reads the environment of this process at each call.
EnvReader process_environment();

// The first of the variables that is set, valid UTF-8 and not blank, trimmed of white space.
// A non-blank value ends the search even when the caller later finds it unusable.
std::optional<std::string> first_env_value(const EnvReader& env,
                                           std::initializer_list<std::string_view> names);

}  // namespace dartem::sys
