#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings.hpp"
#include "app/usage.hpp"
#include "fake_env.hpp"

namespace dartem::app {
namespace {

using Names = std::vector<std::string>;

// An environment variable's name as the README quotes it: a capital, then capitals, digits and _.
bool is_variable_name(std::string_view text) {
    if (text.empty() || text.front() < 'A' || text.front() > 'Z') return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

// The variables of each row of the README's configuration table, in the row's order; rows that
// name no variable (the command-line arguments) are left out.
std::vector<Names> readme_rows() {
    std::ifstream file(DARTEM_README);
    std::vector<Names> rows;
    bool in_section = false;
    for (std::string line; std::getline(file, line);) {
        if (line.starts_with("## ")) in_section = line == "## Configuration";
        if (!in_section || !line.starts_with("| ")) continue;
        const std::string first_cell = line.substr(2, line.find(" |", 2) - 2);
        Names names;
        for (std::string_view rest = first_cell; !rest.empty();) {
            const auto open = rest.find('`');
            const auto close = open == std::string_view::npos ? open : rest.find('`', open + 1);
            if (close == std::string_view::npos) break;
            const std::string_view quoted = rest.substr(open + 1, close - open - 1);
            if (is_variable_name(quoted)) names.emplace_back(quoted);
            rest.remove_prefix(close + 1);
        }
        if (!names.empty()) rows.push_back(names);
    }
    return rows;
}

TEST(SettingsTable, TheReadmeHasOneRowPerSettingWithTheSameVariables) {
    std::vector<Names> table;
    for (const SettingRow& row : setting_rows())
        table.emplace_back(row.variables.begin(), row.variables.end());
    std::vector<Names> readme = readme_rows();
    ASSERT_FALSE(readme.empty()) << "no configuration table in " << DARTEM_README;
    std::sort(table.begin(), table.end());
    std::sort(readme.begin(), readme.end());
    EXPECT_EQ(readme, table);
}

TEST(SettingsTable, EachRowsHelpBeginsWithItsVariables) {
    for (const SettingRow& row : setting_rows()) {
        std::string names;
        for (const std::string_view name : row.variables)
            names += (names.empty() ? "" : ", ") + std::string(name);
        SCOPED_TRACE(names);
        const std::vector<std::string> help = help_lines(row);
        ASSERT_FALSE(help.empty());
        EXPECT_TRUE(help.front().starts_with("  " + names + " ")) << help.front();
    }
}

TEST(GameSettingsReceiveBuffer, WholeKibUpToOneGibElseTheDefaultAndTheStartStops) {
    const std::vector<std::pair<std::optional<std::string>, std::size_t>> cases = {
        {std::nullopt, 4096},
        {"  ", 4096},
        {"0", 0},
        {" 8192 ", 8192},
        {"1048576", 1048576},
        {"1048577", 4096},
        {"-1", 4096},
        {"4M", 4096},
        {"+16", 4096},
        {"0x10", 4096},
        {"99999999999999999999", 4096},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text.value_or("(unset)"));
        dartem::testing::FakeEnv env;
        env.set("DARTEM_RECV_BUFFER_KIB", text);
        const Settings settings = read_settings({}, env);
        EXPECT_EQ(settings.game.receive_buffer_kib, expected);
        // Every value not taken, blank aside, stops the start.
        const bool taken = !text || expected != 4096 || text == "  ";
        EXPECT_EQ(settings.unusable.size(), taken ? 0u : 1u);
    }
}

}  // namespace
}  // namespace dartem::app
