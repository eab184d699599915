// `dartem-server admin …`: the operator's commands for the panel's named accounts. They open the
// same records the server would (from the same environment), change or list the accounts and
// exit; a running server sees the change within ACCOUNT_RELOAD_INTERVAL.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/database.hpp"
#include "sys/console.hpp"

namespace dartem::app {

// Exit statuses: done, refused or failed, and words that make no command.
inline constexpr int ADMIN_DONE = 0;
inline constexpr int ADMIN_FAILED = 1;
inline constexpr int ADMIN_BAD_ARGUMENTS = 2;

// An account name: 1 to 32 of a-z, 0-9, ".", "_" and "-", beginning with a letter or a digit, and
// not "panel", which names the panel's own token in the records.
bool is_account_name(std::string_view name);

// True when the command-line words after the program name are an admin command.
bool is_admin_command(std::span<const std::string_view> arguments);

// The lines --help gives for the admin commands.
std::span<const std::string_view> admin_usage_lines();

// Runs the command of `arguments` (which begin with "admin") against the records of `settings`
// at the Unix time `now`, writing what it says to `console`; returns the exit status.
int run_admin_command(std::span<const std::string_view> arguments,
                      const store::StoreSettings& settings, store::UnixSeconds now,
                      sys::LineSink& console);

}  // namespace dartem::app
