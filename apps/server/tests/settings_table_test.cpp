#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/settings.hpp"
#include "fake_env.hpp"

namespace dartem::app {
namespace {

using Names = std::vector<std::string>;

// The variables of each row of the README's configuration table, in the row's order; rows that
// name no variable (the command-line arguments) are left out.
std::vector<Names> readme_rows() {
    std::ifstream file(DARTEM_README);
    std::vector<Names> rows;
    bool in_section = false;
    const std::regex variable("`([A-Z][A-Z0-9_]*)`");
    for (std::string line; std::getline(file, line);) {
        if (line.starts_with("## ")) in_section = line == "## Configuration";
        if (!in_section || !line.starts_with("| ")) continue;
        const std::string first_cell = line.substr(2, line.find(" |", 2) - 2);
        Names names;
        for (std::sregex_iterator match(first_cell.begin(), first_cell.end(), variable), end;
             match != end; ++match) {
            names.push_back((*match)[1]);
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
        ASSERT_FALSE(row.help.empty());
        EXPECT_TRUE(row.help.front().starts_with("  " + names + " ")) << row.help.front();
    }
}

TEST(GameSettingsReceiveBuffer, WholeKibUpToOneGibElseTheDefault) {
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
        EXPECT_EQ(read_settings({}, env).game.receive_buffer_kib, expected);
    }
}

}  // namespace
}  // namespace dartem::app
