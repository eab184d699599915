/*
 * Reads the settings once through read_settings, then walks the table of setting rows and writes
 * one line for each: the names, the value in force, its origin and any complaint. Complaints are
 * found by looking for the row's variable names in the texts of settings.unusable and
 * settings.ignored, so this code depends on how those notes are worded.
 */
#include "app/check_config.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "app/settings.hpp"

namespace dartem::app {

namespace {

std::string joined(const std::vector<std::string_view>& names) {
    std::string text;
    for (const std::string_view name : names)
        text += (text.empty() ? "" : ", ") + std::string(name);
    return text;
}

// The entries of `notes` that name one of the row's variables before a colon: those beginning
// with it without the "NAME: " or, for a row of several variables, as "NAME ...", the others
// whole.
std::vector<std::string> notes_of(const SettingRow& row, const std::vector<std::string>& notes) {
    std::vector<std::string> found;
    for (const std::string& note : notes) {
        for (const std::string_view name : row.variables) {
            const std::string named = std::string(name) + ": ";
            const auto at = note.find(named);
            // The name must begin the note or follow a space, so that PORT does not match inside
            // "QUERY_PORT: ...".
            if (at == std::string::npos || (at > 0 && note[at - 1] != ' ')) continue;
            if (at > 0) {
                found.push_back(note);
                continue;
            }
            // For a variable PORT, "PORT: not a number" becomes "not a number" when the row has no
            // other variable, and "PORT not a number" when it has several.
            const std::string rest = note.substr(named.size());
            found.push_back(row.variables.size() > 1 ? std::string(name) + " " + rest : rest);
        }
    }
    return found;
}

// When several of the row's variables are set, the first in the row's order is named.
std::optional<std::string_view> given_variable(const SettingRow& row, const sys::EnvReader& env) {
    for (const std::string_view name : row.variables) {
        if (sys::first_env_value(env, {name})) return name;
    }
    return std::nullopt;
}

}  // namespace

ConfigCheck check_config(std::span<const std::string_view> arguments, const sys::EnvReader& env) {
    const SettingsSource source{arguments, env};
    const Settings settings = read_settings(arguments, env);
    ConfigCheck check;
    for (const SettingRow& row : setting_rows()) {
        // A row says which list its unusable values go to; the other stays empty for it.
        const bool refusing = row.when_unusable == WhenUnusable::Refused;
        const auto refused =
            refusing ? notes_of(row, settings.unusable) : std::vector<std::string>{};
        const auto ignored =
            refusing ? std::vector<std::string>{} : notes_of(row, settings.ignored);
        const bool from_command_line =
            row.from_command_line != nullptr && row.from_command_line(source);
        const auto variable = given_variable(row, env);
        // The command line goes before the environment. A variable that is set but has a complaint
        // is not named as the origin: the line then says "default", in step with the "default
        // used" of an ignored value.
        std::string origin = "default";
        if (from_command_line) {
            origin = "from the command line";
        } else if (variable && refused.empty() && ignored.empty()) {
            origin = fmt::format("from {}", *variable);
        }
        std::string line = fmt::format("{}: {} ({})", joined(row.variables),
                                       row.in_force(source, settings), origin);
        for (const std::string& note : ignored) {
            line += fmt::format("; ignored: {}, {} used", note,
                                from_command_line ? "the command line" : "default");
        }
        for (const std::string& note : refused)
            line += "; refused: " + note;
        // One complaint is enough to set the status, and the loop goes on so that the remaining
        // settings are still shown.
        if (!refused.empty() || !ignored.empty()) check.status = 1;
        check.lines.push_back(std::move(line));
    }
    return check;
}

}  // namespace dartem::app
