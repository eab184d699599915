/*
 * Checks how read_settings gets the panel's token from the file named by DARTEM_WEB_TOKEN_FILE and
 * how DARTEM_WEB_TOKEN takes precedence over it. The first test prepares a file, a folder or
 * nothing at a path in a temporary folder, points the variable there and compares both the token
 * and the exact refusal text. The second leaves the file variable unset or blank and checks that
 * the token then depends on DARTEM_WEB_TOKEN alone.
 */
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_folder.hpp"

#include "app/settings.hpp"
#include "fake_env.hpp"

namespace dartem::app {
namespace {

using Folder = testing::TempFolder;

// Binary mode keeps newlines and carriage returns as the case spells them. The stream is a
// temporary, so it is flushed and closed when the statement ends, before the settings are read.
void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// What the file holds (nothing: no file at that path; a folder where `folder` says so).
struct TokenFileCase {
    std::string name;
    std::optional<std::string> file_text;
    std::optional<std::string> env_token;  // DARTEM_WEB_TOKEN
    std::optional<std::string> token;      // the panel's token the settings end with
    std::string refusal;                   // after the quoted path; "" when the start goes on
    // Last and false by default, so that only the folder case has to name it.
    bool folder = false;
};

TEST(TokenFileSetting, ThePanelsTokenIsTheFilesTextOrTheStartStopsWithTheReason) {
    const std::string long_token(5000, 'k');
    // Exactly the limit. Its case adds a newline, making the file 4097 bytes long, and is still
    // accepted: the newline does not count towards the 4096.
    const std::string longest_token(4096, 'k');
    const std::vector<TokenFileCase> cases = {
        {"a token", "s3cret-token", std::nullopt, "s3cret-token", ""},
        {"one trailing newline dropped", "s3cret-token\n", std::nullopt, "s3cret-token", ""},
        {"blanks inside kept", "two words", std::nullopt, "two words", ""},
        {"the longest token", longest_token + "\n", std::nullopt, longest_token, ""},
        {"DARTEM_WEB_TOKEN wins", "from-the-file\n", "from-the-environment", "from-the-environment",
         ""},
        {"DARTEM_WEB_TOKEN wins, the file not even read", std::nullopt, "from-the-environment",
         "from-the-environment", ""},
        {"a blank DARTEM_WEB_TOKEN is unset", "from-the-file\n", " ", "from-the-file", ""},
        {"empty", "", std::nullopt, std::nullopt,
         "is empty; expected the panel's token on its first line"},
        {"a newline alone", "\n", std::nullopt, std::nullopt,
         "is empty; expected the panel's token on its first line"},
        {"blank", " \t \n", std::nullopt, std::nullopt,
         "holds only white space; expected the panel's token"},
        {"two newlines", "s3cret-token\n\n", std::nullopt, std::nullopt,
         "has white space around the token; expected the token alone, with at most one newline"},
        {"a carriage return", "s3cret-token\r\n", std::nullopt, std::nullopt,
         "has white space around the token; expected the token alone, with at most one newline"},
        {"a blank before", " s3cret-token", std::nullopt, std::nullopt,
         "has white space around the token; expected the token alone, with at most one newline"},
        {"too long", long_token, std::nullopt, std::nullopt,
         "is longer than 4096 bytes; expected the panel's token alone"},
        {"missing", std::nullopt, std::nullopt, std::nullopt,
         "cannot be read: No such file or directory (os error 2); expected a file the server may "
         "read, "
         "holding the panel's token"},
        // Unreadable for root too, unlike a file of mode 000.
        {"a folder", std::nullopt, std::nullopt, std::nullopt,
         "cannot be read: Is a directory (os error 21); expected a file the server may read, "
         "holding the "
         "panel's token",
         true},
    };
    for (const TokenFileCase& test : cases) {
        SCOPED_TRACE(test.name);
        const Folder folder;
        const std::string path = folder.path + "/panel.token";
        // With neither text nor the folder flag nothing is created, which is what the missing case
        // needs. The case where DARTEM_WEB_TOKEN wins without a file relies on it too: an attempt
        // to read would show up as a refusal.
        if (test.file_text) write_file(path, *test.file_text);
        if (test.folder) std::filesystem::create_directory(path);
        // The path is set with a blank on each side, while the refusal expected below quotes it
        // without them, so the trimming of the variable is checked in each case.
        testing::FakeEnv env{{"DARTEM_WEB_TOKEN_FILE", " " + path + " "}};
        env.set("DARTEM_WEB_TOKEN", test.env_token);
        const Settings settings = read_settings({}, env);
        EXPECT_EQ(settings.panel.token, test.token);
        // An accepted case expects an empty list, a refused one exactly this line. The system's
        // own error text is part of it for the missing file and the folder, so those two depend on
        // the platform's wording.
        const std::vector<std::string> refused =
            test.refusal.empty() ? std::vector<std::string>{}
                                 : std::vector<std::string>{"DARTEM_WEB_TOKEN_FILE: \"" + path +
                                                            "\" " + test.refusal};
        EXPECT_EQ(settings.unusable, refused);
    }
}

// Unset or blank, the panel keeps what DARTEM_WEB_TOKEN alone gives: on a loopback bind no token.
TEST(TokenFileSetting, UnsetOrBlankLeavesThePanelAsBefore) {
    // The first value is an empty optional, standing for a variable that is not set; the others
    // are set but blank.
    for (const std::optional<std::string>& value : {std::optional<std::string>{}, {""}, {" \t "}}) {
        SCOPED_TRACE(value.value_or("unset"));
        testing::FakeEnv env;
        env.set("DARTEM_WEB_TOKEN_FILE", value);
        const Settings settings = read_settings({}, env);
        EXPECT_EQ(settings.panel.token, std::nullopt);
        EXPECT_EQ(settings.unusable, std::vector<std::string>{});
        // The same environment is read a second time with only the token added, which shows that a
        // blank file variable does not get in its way.
        env.set("DARTEM_WEB_TOKEN", "sekret");
        EXPECT_EQ(read_settings({}, env).panel.token, "sekret");
    }
}

}  // namespace
}  // namespace dartem::app
