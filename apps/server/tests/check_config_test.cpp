// --check-config never shows a secret, wherever the secret is set, and its status says whether
// the start would take every value as given.
#include "app/check_config.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "fake_env.hpp"
#include "temp_folder.hpp"

namespace dartem::app {
namespace {

// A new case must reuse one of the marker strings searched for at the end or add its own there,
// otherwise a leak would pass unnoticed.
TEST(CheckConfig, NeverShowsASecretAndSaysWhetherEveryValueWouldBeTaken) {
    const testing::TempFolder folder;
    const std::string token_file = folder.path + "/panel.token";
    // The unnamed stream is destroyed when this statement ends, so the token is flushed and the
    // file closed before a case reads it.
    std::ofstream(token_file) << "file-secret-4c2e\n";
    struct Case {
        std::string name;
        std::map<std::string, std::string> environment;
        // One refused value is enough for 1: the case with a token and DARTEM_QUERY_PORT "none"
        // expects 1, the token alone 0.
        int status;
    };
    // In "p@url-secret-77b@db" the marker follows the first @, so splitting there would put part
    // of the password in the host.
    const std::vector<Case> cases = {
        {"the token", {{"DARTEM_WEB_TOKEN", "env-secret-9f1a"}}, 0},
        {"the token file", {{"DARTEM_WEB_TOKEN_FILE", token_file}}, 0},
        {"a URL's password",
         {{"DARTEM_DATABASE_URL", "postgresql://dartem:url-secret-77b@db/records"}},
         0},
        {"a password as a parameter",
         {{"DARTEM_DATABASE_URL", "postgres://dartem@db/records?password=url-secret-77b"}},
         0},
        {"a value that is no URL", {{"DARTEM_DATABASE_URL", "host=db password=url-secret-77b"}}, 1},
        {"a URL libpq would misread",
         {{"DARTEM_DATABASE_URL", "postgresql://dartem:p@url-secret-77b@db/records"}},
         1},
        {"a token beside a refused value",
         {{"DARTEM_WEB_TOKEN", "env-secret-9f1a"}, {"DARTEM_QUERY_PORT", "none"}},
         1},
        {"a first setting passed over", {{"DARTEM_WEB_PORT", "panel"}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so no setting carries over into the next.
        testing::FakeEnv env;
        for (const auto& [name, value] : c.environment)
            env.set(name, value);
        const ConfigCheck check = check_config({}, env);
        EXPECT_EQ(check.status, c.status);
        // With no lines at all, the search below would pass without checking anything.
        EXPECT_FALSE(check.lines.empty());
        for (const std::string& line : check.lines) {
            SCOPED_TRACE(line);
            for (const char* secret : {"env-secret-9f1a", "file-secret-4c2e", "url-secret-77b"})
                EXPECT_EQ(line.find(secret), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace dartem::app
