/*
 * Wraps the environment in a callable and picks the first usable value through any such reader, so
 * the search itself never touches the process.
 */
#include "sys/env.hpp"

#include <cstdlib>

#include "base/text.hpp"
#include "dartem/net/utf8.hpp"

namespace dartem::sys {

EnvReader process_environment() {
    return [](std::string_view name) -> std::optional<std::string> {
        // The copy supplies the terminating null that getenv needs and a string_view may lack.
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
}

std::optional<std::string> first_env_value(const EnvReader& env,
                                           std::initializer_list<std::string_view> names) {
    for (std::string_view name : names) {
        const auto value = env(name);
        // An unusable value does not stop the search; the next name gets its turn.
        if (!value || !net::is_valid_utf8(*value)) continue;
        const std::string_view trimmed = base::trim_white_space(*value);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return std::nullopt;
}

}  // namespace dartem::sys
