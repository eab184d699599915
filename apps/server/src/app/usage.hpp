// What the server says about itself when asked: the usage text for --help and -h, and the
// versions for --version. Neither binds anything.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings.hpp"
#include "sys/env.hpp"

namespace dartem::app {

enum class InfoRequest { None, Usage, Version, CheckConfig };

// The first "--help", "-h", "--version" or "--check-config" among the command-line words after
// the program name.
InfoRequest requested_info(std::span<const std::string_view> arguments);

// The arguments, every variable with its default, and the game and web panel addresses as the
// start-up would compose them from these arguments and this environment; one line each.
std::vector<std::string> usage_lines(std::span<const std::string_view> arguments,
                                     const sys::EnvReader& env);

// A setting's lines in --help: its variables, what it sets, its default and the values it takes.
std::vector<std::string> help_lines(const SettingRow& row);

// The server's version and the protocol version it speaks.
std::string version_line();

}  // namespace dartem::app
