/*
 * Checks that a lock file has one holder at a time, that a refused taker is told the holder's pid
 * when the file gives one, and that a failed open is reported with its cause. Taking a lock yields
 * the lock, a Held or a SystemError, and the tests assert which of them came back before reading
 * it.
 */
#include "sys/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_folder.hpp"

#include "sys/unique_fd.hpp"

namespace dartem::sys {
namespace {

using Folder = testing::TempFolder;

// A file that cannot be opened reads as empty text.
std::string contents(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(FileLock, TakenItNamesThisProcessRefusesASecondTakerAndIsLetGoWithItsOwner) {
    const Folder folder;
    const std::string path = folder.path + "/dartem.lock";
    {
        auto first = FileLock::take(path);
        ASSERT_TRUE(std::holds_alternative<FileLock>(first));
        EXPECT_EQ(contents(path), std::to_string(::getpid()) + "\n");
        // flock belongs to an opening of the file, so a second opening in this very process is
        // refused as another process would be.
        const auto second = FileLock::take(path);
        ASSERT_TRUE(std::holds_alternative<FileLock::Held>(second));
        EXPECT_EQ(std::get<FileLock::Held>(second).holder, ::getpid());
    }
    // The block above has ended and destroyed the first lock, so the same path can be taken again.
    EXPECT_TRUE(std::holds_alternative<FileLock>(FileLock::take(path)));
}

TEST(FileLock, AHolderIsNamedOnlyByAPidAlone) {
    struct Case {
        std::string text;
        std::optional<pid_t> holder;
    };
    // The text must be one positive number with at most a newline after it: "42x", "-1", "0" and a
    // newline in front all leave the holder unnamed, though the lock still counts as held.
    const std::vector<Case> cases = {
        {"4242\n", 4242},           {"4242", 4242},         {"", std::nullopt},
        {"42x\n", std::nullopt},    {"-1\n", std::nullopt}, {"0\n", std::nullopt},
        {"\n4242\n", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Folder folder;
        const std::string path = folder.path + "/dartem.lock";
        // The unnamed stream closes at the end of this statement, so the text is in the file
        // before it is locked and read.
        std::ofstream(path) << c.text;
        // Another holder: the file opened and locked here, as a server of another build would.
        const UniqueFd other(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(other.valid());
        // LOCK_NB makes an unexpected holder fail the test instead of hanging it.
        ASSERT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
        const auto taken = FileLock::take(path);
        ASSERT_TRUE(std::holds_alternative<FileLock::Held>(taken));
        EXPECT_EQ(std::get<FileLock::Held>(taken).holder, c.holder);
        // A refused taker must leave the text alone, as it belongs to whoever holds the lock.
        EXPECT_EQ(contents(path), c.text);
    }
}

TEST(FileLock, AFileThatCannotBeOpenedGivesTheReason) {
    const Folder folder;
    // The folder "missing" does not exist, so the open fails with ENOENT even if it may create the
    // file.
    const auto taken = FileLock::take(folder.path + "/missing/dartem.lock");
    ASSERT_TRUE(std::holds_alternative<SystemError>(taken));
    EXPECT_EQ(std::get<SystemError>(taken).error_number, ENOENT);
    EXPECT_STREQ(std::get<SystemError>(taken).step, "open");
}

}  // namespace
}  // namespace dartem::sys
