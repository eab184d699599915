// The admin page's files as built into the program: each file of webpanel/page/ byte for byte at
// its path with its content type, and nothing at any other path.
#include "webpanel/admin_page.hpp"

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "page_headers.hpp"

namespace dartem::webpanel {
namespace {

// The folder on disk, given as a macro by the build. The tests read it at run time and compare it
// with what is compiled in, so the folder must still be there when the test program runs.
const std::filesystem::path PAGE_DIR = DARTEM_PAGE_DIR;

// Reads in binary mode, so no line ending is translated and the comparison is byte for byte. A
// file that cannot be opened gives an empty string rather than an error.
std::string file_text(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(AdminPage, EveryFileOfThePageFolderIsServedAsItIs) {
    const std::map<std::string, std::string_view> types = {
        {".html", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
    };
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(PAGE_DIR)) {
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        ++files;
        const std::string path = name == "index.html" ? "/" : "/page/" + name;
        const PageFile* file = find_page_file(path);
        // Stops the test here on a missing file, because the next lines read through the pointer.
        ASSERT_NE(file, nullptr);
        // A file with an extension outside the map makes at() throw, so a new kind of file fails
        // the test until its content type is listed above.
        EXPECT_EQ(file->content_type, types.at(entry.path().extension().string()));
        EXPECT_EQ(file->text, file_text(entry.path()));
    }
    // The loop shows that each file on disk is built in; the equal count shows that nothing else
    // is, such as a file since deleted from the folder.
    EXPECT_EQ(page_files().size(), files);
    EXPECT_EQ(admin_page_text(), file_text(PAGE_DIR / "index.html"));
}

TEST(AdminPage, OnlyAGetOfAFilesExactPathIsAnswered) {
    const std::string style = file_text(PAGE_DIR / "app.css");
    const auto request = [](std::string method, std::string path) {
        http::HttpRequest r;
        r.method = std::move(method);
        r.path = std::move(path);
        return r;
    };
    struct Case {
        const char* what;
        http::HttpRequest request;
        // What the whole answer must be, headers included; nullopt means the page does not answer
        // and the request is left to the caller.
        std::optional<http::Reply> reply;
    };
    const Case cases[] = {
        {"the style sheet", request("GET", "/page/app.css"),
         http::Reply{"200 OK", "text/css; charset=utf-8", style,
                     std::string(testing::PAGE_HEADERS)}},
        {"the document", request("GET", "/"),
         http::Reply{"200 OK", "text/html; charset=utf-8", file_text(PAGE_DIR / "index.html"),
                     std::string(testing::PAGE_HEADERS)}},
        {"the document under /page/", request("GET", "/page/index.html"), std::nullopt},
        {"HEAD", request("HEAD", "/page/app.css"), std::nullopt},
        {"POST", request("POST", "/page/app.css"), std::nullopt},
        {"lower-case method", request("get", "/page/app.css"), std::nullopt},
        {"a query string", request("GET", "/page/app.css?v=2"), std::nullopt},
        {"an unknown file", request("GET", "/page/nope.js"), std::nullopt},
        {"the folder", request("GET", "/page/"), std::nullopt},
        {"a climb out and back", request("GET", "/page/../page/app.css"), std::nullopt},
        {"upper case", request("GET", "/PAGE/app.css"), std::nullopt},
        {"the source folder's name", request("GET", "/webpanel/page/app.css"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(page_file_reply(c.request), c.reply);
    }
}

}  // namespace
}  // namespace dartem::webpanel
