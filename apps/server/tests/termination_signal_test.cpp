#include "sys/termination_signal.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace dartem::sys {
namespace {

// Each case in a child process of its own: the signals noted are the process's.
TEST(TerminationSignalDeathTest, TheFirstSignalIsNotedAndASecondEndsAtOnceSayingSo) {
    struct Case {
        int first;
        int second;
        std::string line;
    };
    const std::vector<Case> cases = {
        {SIGTERM, SIGTERM, "\\[dartem-server\\] SIGTERM again: stopping at once"},
        {SIGINT, SIGTERM, "\\[dartem-server\\] SIGTERM again: stopping at once"},
        {SIGTERM, SIGINT, "\\[dartem-server\\] SIGINT again: stopping at once"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Caught, the first is only noted: the process goes on, and knows which it was.
        EXPECT_EXIT(
            {
                if (catch_termination_signals()) std::_Exit(2);
                ::raise(c.first);
                std::_Exit(termination_signal_taken() == c.first ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
        EXPECT_EXIT(
            {
                if (catch_termination_signals()) std::_Exit(2);
                ::raise(c.first);
                ::raise(c.second);
                std::_Exit(1);
            },
            ::testing::ExitedWithCode(128 + c.second), c.line);
    }
}

TEST(TerminationSignalDeathTest, NothingIsNotedBeforeASignalComes) {
    EXPECT_EXIT(
        {
            if (catch_termination_signals()) std::_Exit(2);
            std::_Exit(termination_signal_taken() == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace dartem::sys
