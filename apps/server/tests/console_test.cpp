#include "sys/console.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "sys/unique_fd.hpp"

namespace dartem::sys {
namespace {

using namespace std::chrono_literals;

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

Pipe make_pipe() {
    int fds[2] = {-1, -1};
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Fills the pipe until a write would block, so the next blocking write waits for a reader.
std::size_t fill(const Pipe& pipe) {
    const int flags = ::fcntl(pipe.write.get(), F_GETFL);
    ::fcntl(pipe.write.get(), F_SETFL, flags | O_NONBLOCK);
    const std::string block(4096, '.');
    std::size_t filled = 0;
    for (ssize_t n; (n = ::write(pipe.write.get(), block.data(), block.size())) > 0;) {
        filled += static_cast<std::size_t>(n);
    }
    ::fcntl(pipe.write.get(), F_SETFL, flags);
    return filled;
}

// Reads until `count` lines have come (or the pipe stays empty for a second).
std::vector<std::string> read_lines(const UniqueFd& fd, std::size_t count) {
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
    std::vector<std::string> lines;
    std::string partial;
    auto quiet_since = std::chrono::steady_clock::now();
    while (lines.size() < count && std::chrono::steady_clock::now() - quiet_since < 1s) {
        char buffer[4096];
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n <= 0) {
            std::this_thread::sleep_for(1ms);
            continue;
        }
        quiet_since = std::chrono::steady_clock::now();
        partial.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = partial.find('\n')) != std::string::npos;) {
            lines.push_back(partial.substr(0, end));
            partial.erase(0, end + 1);
        }
    }
    return lines;
}

void wait_until_taken(const QueuedConsole& console) {
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (console.queued() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
}

TEST(QueuedConsole, NeverWaitsForAStalledReaderAndCountsWhatItDrops) {
    Pipe out = make_pipe();
    Pipe err = make_pipe();
    const std::size_t filler = fill(out);
    QueuedConsole console(4, out.write.get(), err.write.get());

    // The writer takes the first line and blocks on the full pipe; four more fill the queue.
    console.out("line 0");
    wait_until_taken(console);
    const auto started = std::chrono::steady_clock::now();
    for (int i = 1; i <= 10; ++i)
        console.out("line " + std::to_string(i));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms);
    EXPECT_EQ(console.queued(), 4u);

    // The reader comes back: the filler, then the lines kept, in order, then the count.
    std::vector<std::string> lines = read_lines(out.read, 5);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), std::string(filler, '.') + "line 0");
    lines.erase(lines.begin());
    EXPECT_EQ(lines, (std::vector<std::string>{"line 1", "line 2", "line 3", "line 4"}));
    EXPECT_EQ(read_lines(err.read, 1),
              std::vector<std::string>{"[dartem-server] console: 6 lines dropped"});
}

// Chat can fill the queue, but not the room kept for the lines about who joined, left or was
// removed: those are dropped only once that room is full as well.
TEST(QueuedConsole, KeepsRoomForReservedLinesThatOrdinaryLinesCannotTake) {
    Pipe out = make_pipe();
    Pipe err = make_pipe();
    const std::size_t filler = fill(out);
    QueuedConsole console(4, out.write.get(), err.write.get(), 2);
    console.out("chat 0");
    wait_until_taken(console);
    for (int i = 1; i <= 10; ++i)
        console.out("chat " + std::to_string(i));
    console.out_reserved("kick 1");
    console.out("chat 11");
    console.out_reserved("ban 2");
    console.out_reserved("ban 3");
    EXPECT_EQ(console.queued(), 6u);

    std::vector<std::string> lines = read_lines(out.read, 7);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), std::string(filler, '.') + "chat 0");
    lines.erase(lines.begin());
    EXPECT_EQ(lines, (std::vector<std::string>{"chat 1", "chat 2", "chat 3", "chat 4", "kick 1",
                                               "ban 2"}));
    EXPECT_EQ(read_lines(err.read, 1),
              std::vector<std::string>{"[dartem-server] console: 8 lines dropped"});
}

TEST(QueuedConsole, KeepsBothStreamsInOrderAndLinesWhole) {
    Pipe out = make_pipe();
    Pipe err = make_pipe();
    std::vector<std::string> expected_out;
    std::vector<std::string> expected_err;
    {
        QueuedConsole console(256, out.write.get(), err.write.get());
        std::vector<std::thread> writers;
        for (int t = 0; t < 4; ++t) {
            writers.emplace_back([&console, t] {
                for (int i = 0; i < 50; ++i) {
                    const std::string line = "thread " + std::to_string(t) + " line " +
                                             std::to_string(i) + " " + std::string(100, 'a' + t);
                    if (i % 2 == 0) {
                        console.out(line);
                    } else {
                        console.err(line);
                    }
                }
            });
        }
        for (std::thread& writer : writers)
            writer.join();
    }  // the console writes everything queued before it goes
    const std::vector<std::string> out_lines = read_lines(out.read, 100);
    const std::vector<std::string> err_lines = read_lines(err.read, 100);
    ASSERT_EQ(out_lines.size(), 100u);
    ASSERT_EQ(err_lines.size(), 100u);
    for (const auto* lines : {&out_lines, &err_lines}) {
        std::vector<int> next(4, lines == &out_lines ? 0 : 1);
        for (const std::string& line : *lines) {
            const int t = line[7] - '0';
            ASSERT_EQ(line, "thread " + std::to_string(t) + " line " + std::to_string(next[t]) +
                                " " + std::string(100, static_cast<char>('a' + t)));
            next[t] += 2;
        }
    }
}

TEST(QueuedConsole, AClosedReaderCountsAsDroppedLines) {
    Pipe out = make_pipe();
    Pipe err = make_pipe();
    out.read.reset();  // SIGPIPE is ignored in the server; here the test runner must not die
    ::signal(SIGPIPE, SIG_IGN);
    std::atomic<std::uint64_t> metric{0};
    {
        QueuedConsole console(16, out.write.get(), err.write.get());
        console.count_drops_in(metric);
        console.out("lost 1");
        console.out("lost 2");
        wait_until_taken(console);
    }
    // The writer may report the first loss before the second line is queued: then two notices
    // of one line each. Either way every lost line is counted once.
    std::size_t counted = 0;
    for (const std::string& line : read_lines(err.read, 2)) {
        std::size_t lost = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "[dartem-server] console: %zu lines dropped", &lost), 1)
            << line;
        counted += lost;
    }
    EXPECT_EQ(counted, 2u);
    EXPECT_EQ(metric.load(), 2u);  // the same count for the metrics, which never resets
}

}  // namespace
}  // namespace dartem::sys
