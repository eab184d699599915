#include "sys/small_file.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "temp_folder.hpp"

namespace dartem::sys {
namespace {

using Folder = testing::TempFolder;

struct ReadCase {
    std::string name;
    std::function<void(const std::string& path)> make;  // puts something at the path, or not
    std::string text;                                   // when read
    int error_number = 0;                               // when not
    std::string step = {};
};

// The limit bounds what is read; a FIFO nobody writes into reads as empty at once instead of
// holding the caller; what cannot be read says which call failed and why.
TEST(SmallFile, ReadsUpToItsLimitOrSaysWhyNot) {
    const auto file_of = [](std::string text) {
        return [text](const std::string& path) { std::ofstream(path, std::ios::binary) << text; };
    };
    const std::vector<ReadCase> cases = {
        {"a file within the limit", file_of("token\n"), "token\n"},
        {"an empty file", file_of(""), ""},
        {"a file of the limit", file_of("12345678"), "12345678"},
        {"a longer file cut at the limit", file_of("123456789"), "12345678"},
        {"a FIFO without a writer", [](const std::string& path) { ::mkfifo(path.c_str(), 0600); },
         ""},
        {"nothing there", [](const std::string&) {}, "", ENOENT, "open"},
        {"a folder", [](const std::string& path) { std::filesystem::create_directory(path); }, "",
         EISDIR, "read"},
    };
    for (const ReadCase& test : cases) {
        SCOPED_TRACE(test.name);
        const Folder folder;
        const std::string path = folder.path + "/file";
        test.make(path);
        const auto read = read_small_file(path, 8);
        if (test.error_number == 0) {
            ASSERT_TRUE(std::holds_alternative<std::string>(read));
            EXPECT_EQ(std::get<std::string>(read), test.text);
        } else {
            ASSERT_TRUE(std::holds_alternative<SystemError>(read));
            EXPECT_EQ(std::get<SystemError>(read).error_number, test.error_number);
            EXPECT_EQ(std::string(std::get<SystemError>(read).step), test.step);
        }
    }
}

}  // namespace
}  // namespace dartem::sys
