/*
 * Runs a table of names through is_account_name and compares each verdict with the expected one.
 */
#include "app/admin_command.hpp"

#include <gtest/gtest.h>

#include <string>

namespace dartem::app {
namespace {

TEST(AccountName, TakesLowercaseLettersDigitsAndThreeMarksUpTo32BytesButNotPanel) {
    struct Case {
        std::string name;
        bool taken;
    };
    // Dot, dash and underscore pass inside a name yet fail as its first character, where the digit
    // of 0la is taken.
    const Case cases[] = {
        {"ala", true},
        {"0la", true},
        {"ola.k_2-b", true},
        {std::string(32, 'a'), true},
        {std::string(33, 'a'), false},
        {"", false},
        {"Ala", false},
        {"-ala", false},
        {".ala", false},
        {"_ala", false},
        {"a la", false},
        {"a/b", false},
        {"żaba", false},
        {"panel", false},
        {"panel2", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_account_name(c.name), c.taken);
    }
}

}  // namespace
}  // namespace dartem::app
