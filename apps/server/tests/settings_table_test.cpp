/*
 * Holds the rows of setting_rows() against the README's configuration table, the man page's
 * ENVIRONMENT section and the help text, so that a setting changed in one place only makes a test
 * fail. Small line parsers turn the two documents into lists and maps keyed by a row's first
 * variable, and the tests look each row up in them. The parsers rely on the documents' layout, so
 * a new heading, column order or macro style there needs a change here. The last test stands apart
 * and checks how read_settings takes the receive buffer size.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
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
        // Each second-level heading switches the section on or off; a "### " heading does not
        // match "## " and so leaves it as it is.
        if (line.starts_with("## ")) in_section = line == "## Configuration";
        if (!in_section || !line.starts_with("| ")) continue;
        // The cell runs from after "| " to the next " |". It is kept in a string of its own
        // because the views below point into it.
        const std::string first_cell = line.substr(2, line.find(" |", 2) - 2);
        Names names;
        for (std::string_view rest = first_cell; !rest.empty();) {
            const auto open = rest.find('`');
            // A missing opening or closing backtick both end up as npos and end the loop. For
            // "`A`, `B`" the first turn takes A and leaves ", `B`" for the next.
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
    // A file that cannot be opened gives no lines and so no rows; stopping here names the path
    // instead of listing each setting as a difference.
    ASSERT_FALSE(readme.empty()) << "no configuration table in " << DARTEM_README;
    // Sorting both sides lets the README order its rows freely. The order of the variables within
    // a row still counts, and a repeated row shows up as a difference.
    std::sort(table.begin(), table.end());
    std::sort(readme.begin(), readme.end());
    EXPECT_EQ(readme, table);
}

// Each README row by its first variable: the whole line and its Default cell without backticks.
struct ReadmeRow {
    std::string line;
    std::string default_value;
};

std::map<std::string, ReadmeRow> readme_rows_by_variable() {
    std::ifstream file(DARTEM_README);
    std::map<std::string, ReadmeRow> rows;
    bool in_section = false;
    for (std::string line; std::getline(file, line);) {
        if (line.starts_with("## ")) in_section = line == "## Configuration";
        if (!in_section || !line.starts_with("| `")) continue;
        const std::string name = line.substr(3, line.find('`', 3) - 3);
        // The default is taken from the last column. In "| `A` | text | `80` |" the last " |"
        // closes the row, the "| " before it opens the cell, and "80" is left once the backticks
        // are erased.
        const auto last = line.rfind(" |");
        const auto before = line.rfind("| ", last - 1);
        std::string cell = line.substr(before + 2, last - before - 2);
        std::erase(cell, '`');
        rows[name] = {line, cell};
    }
    return rows;
}

// Each man page ENVIRONMENT entry by its first variable, its lines joined by blanks, "\-" as "-".
std::map<std::string, std::string> man_entries() {
    std::ifstream file(DARTEM_MAN_PAGE);
    std::map<std::string, std::string> entries;
    bool in_section = false;
    std::string name;
    for (std::string line; std::getline(file, line);) {
        if (line.starts_with(".SH")) in_section = line == ".SH ENVIRONMENT";
        if (!in_section) continue;
        // Clearing the name makes the next .B or .BR line the tag of a new entry. Later .B lines,
        // with the name already set, count as the entry's text.
        if (line == ".TP") {
            name.clear();
            continue;
        }
        std::string plain;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '-') continue;
            plain += line[i];
        }
        line = plain;
        if (name.empty() && (line.starts_with(".B ") || line.starts_with(".BR "))) {
            const auto start = line.find(' ') + 1;
            // The name ends at the first blank or quote, so of several variables on a tag line
            // only the first becomes the key.
            name = line.substr(start, line.find_first_of(" \"", start) - start);
            entries[name] = "";
            continue;
        }
        // The blank after each line lets a phrase broken across two lines be found: "0 to" and
        // "36500" join as "0 to 36500".
        if (!name.empty()) entries[name] += line + " ";
    }
    return entries;
}

// The defaults and the bounds are data in the rows; the README and the man page say the same.
TEST(SettingsTable, TheReadmeAndTheManPageGiveEachRowsDefaultAndBounds) {
    const auto readme = readme_rows_by_variable();
    const auto man = man_entries();
    ASSERT_FALSE(readme.empty()) << DARTEM_README;
    ASSERT_FALSE(man.empty()) << DARTEM_MAN_PAGE;
    for (const SettingRow& row : setting_rows()) {
        const std::string name(row.variables.front());
        SCOPED_TRACE(name);
        const auto in_readme = readme.find(name);
        const auto in_man = man.find(name);
        // Both lookups must stop the test when they fail, as the iterators are dereferenced below.
        ASSERT_NE(in_readme, readme.end());
        ASSERT_NE(in_man, man.end());
        EXPECT_EQ(in_readme->second.default_value, row.default_value);
        // The full stop belongs to the search, so a default of 80 is not satisfied by "Default:
        // 8080.".
        EXPECT_NE(in_man->second.find("Default: " + row.default_value + "."), std::string::npos)
            << in_man->second;
        if (!row.bounds) continue;
        // The bounds must be worded alike in both places, such as "0 to 36500" for a least of 0
        // and a most of 36500.
        const std::string bounds =
            std::to_string(row.bounds->least) + " to " + std::to_string(row.bounds->most);
        EXPECT_NE(in_readme->second.line.find(bounds), std::string::npos) << bounds;
        EXPECT_NE(in_man->second.find(bounds), std::string::npos) << bounds;
    }
}

TEST(SettingsTable, EachRowsHelpBeginsWithItsVariables) {
    for (const SettingRow& row : setting_rows()) {
        std::string names;
        for (const std::string_view name : row.variables)
            names += (names.empty() ? "" : ", ") + std::string(name);
        SCOPED_TRACE(names);
        const std::vector<std::string> help = help_lines(row);
        ASSERT_FALSE(help.empty());
        // The blank after the names makes sure that the last one ends there and is not just the
        // start of a longer name.
        EXPECT_TRUE(help.front().starts_with("  " + names + " ")) << help.front();
    }
}

TEST(GameSettingsReceiveBuffer, WholeKibUpToOneGibElseTheDefaultAndTheStartStops) {
    // 1048576 KiB is 1 GiB, the largest size taken. 0 is a value of its own and does not mean the
    // default; signs, units and hexadecimal are refused.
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
