// The admin page's texts for the server's refusals and the limits it names, held to the server's
// own: the codes that the panel's C++ sources send and the constants of control/limits.hpp.
// Either side changed alone fails here.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "control/limits.hpp"
#include "webpanel/admin_page.hpp"

namespace dartem::webpanel {
namespace {

// The module as the server serves it.
std::string refusals_module() {
    const PageFile* file = find_page_file("/page/refusals.js");
    return file ? std::string(file->text) : std::string();
}

std::set<std::string> all_matches(const std::string& text, const std::regex& pattern) {
    std::set<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
         it != std::sregex_iterator(); ++it) {
        found.insert((*it)[1].str());
    }
    return found;
}

// The keys of ERROR_TEXTS, one "  code: text," line each.
std::set<std::string> page_error_codes() {
    const std::string module = refusals_module();
    const std::size_t begin = module.find("export const ERROR_TEXTS = {\n");
    const std::size_t end = module.find("\n};", begin);
    if (begin == std::string::npos || end == std::string::npos) return {};
    return all_matches(module.substr(begin, end - begin), std::regex(R"(\n  ([a-z_]+):)"));
}

// Every {"error":code} a source of the panel or of its HTTP layer writes, and every code of the
// panel's table of refusals.
std::set<std::string> server_error_codes() {
    const std::regex written(R"(\\"error\\":\\"([a-z_]+)\\")");
    const std::regex refusal(R"re(\{Outcome::\w+, "([a-z_]+)")re");
    std::set<std::string> codes;
    for (const char* folder : {"webpanel", "http"}) {
        for (const auto& entry : std::filesystem::directory_iterator(
                 std::filesystem::path(DARTEM_SERVER_SOURCE_DIR) / folder)) {
            if (entry.path().extension() != ".cpp") continue;
            std::ifstream file(entry.path());
            std::ostringstream text;
            text << file.rdbuf();
            for (const auto& pattern : {written, refusal}) {
                const auto found = all_matches(text.str(), pattern);
                codes.insert(found.begin(), found.end());
            }
        }
    }
    return codes;
}

TEST(PageValues, EveryRefusalTheServerSendsHasAText) {
    const std::set<std::string> server = server_error_codes();
    // The scan has found the table and the fixed replies, not nothing.
    ASSERT_TRUE(server.contains("invalid_target") && server.contains("unauthorized") &&
                server.contains("bad_request"));
    EXPECT_EQ(page_error_codes(), server);
}

// Each limit the page's module declares, with the server's value; a limit added to the page
// without its counterpart here fails too.
TEST(PageValues, TheLimitsThePageNamesAreTheServers) {
    const std::map<std::string, std::int64_t> server = {
        {"BAN_MINUTES_LEAST", control::BAN_MINUTES_RANGE.low},
        {"BAN_MINUTES_MOST", control::BAN_MINUTES_RANGE.high},
        {"TEXT_BYTES_MOST", static_cast<std::int64_t>(control::MAX_TEXT_BYTES)},
        {"BANS_MOST", static_cast<std::int64_t>(control::MAX_BANS)},
        {"ANNOUNCEMENT_MINUTES_LEAST", control::ANNOUNCEMENT_MINUTES_RANGE.low},
        {"ANNOUNCEMENT_MINUTES_MOST", control::ANNOUNCEMENT_MINUTES_RANGE.high},
        {"ANNOUNCEMENTS_MOST", static_cast<std::int64_t>(control::MAX_ANNOUNCEMENTS)},
        {"ALLOWED_PLAYERS_MOST", static_cast<std::int64_t>(control::MAX_ALLOWED_PLAYERS)},
    };
    const std::string module = refusals_module();
    const std::regex declared(R"(export const ([A-Z_]+) = (\d+);)");
    std::map<std::string, std::int64_t> page;
    for (auto it = std::sregex_iterator(module.begin(), module.end(), declared);
         it != std::sregex_iterator(); ++it) {
        page[(*it)[1].str()] = std::stoll((*it)[2].str());
    }
    EXPECT_EQ(page, server);
}

}  // namespace
}  // namespace dartem::webpanel
