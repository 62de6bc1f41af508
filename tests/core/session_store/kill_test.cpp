// The flusher under SIGKILL: a child process runs turns through the real flusher and
// full saves, the parent kills it at random moments 200 times, and after every kill
// the session loads as exactly the repaired prefix of what the child had, at least as
// long as what its last completed flush reported.

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "agent/context_repair.hpp"
#include "agent/persist/load.hpp"
#include "flush_script.hpp"
#include "store_test_support.hpp"

extern char** environ;

namespace tavrin::persist::test {
namespace {

namespace fs = std::filesystem;

struct ChildRun {
    std::size_t last_done = 0;
    std::size_t last_announced = 0;
    bool any_done = false;
    int status = 0;
};

void take_reports(std::string& pending, ChildRun& run)
{
    for (auto lf = pending.find('\n'); lf != std::string::npos; lf = pending.find('\n')) {
        std::string line = pending.substr(0, lf);
        pending.erase(0, lf + 1);
        if (line.size() < 3)
            continue;
        std::size_t n = std::stoul(line.substr(2));
        if (line[0] == 'D') {
            run.any_done = true;
            run.last_done = std::max(run.last_done, n);
        } else {
            run.last_announced = std::max(run.last_announced, n);
        }
    }
}

// Starts the child, lets it run until it has reported once (when `wait_first`) plus
// `delay`, kills it and collects everything it reported.
ChildRun run_and_kill(const fs::path& folder, bool wait_first, std::chrono::microseconds delay)
{
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string child = TAVRIN_FLUSH_CHILD;
    std::string folder_arg = folder.string();
    std::string fd_arg = "3";
    char* argv[] = {child.data(), folder_arg.data(), fd_arg.data(), nullptr};
    pid_t pid = -1;
    int spawned = ::posix_spawn(&pid, child.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    EXPECT_EQ(spawned, 0);

    ChildRun run;
    std::string pending;
    auto read_some = [&](int timeout_ms) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0)
            return false;
        char buffer[4096];
        ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0)
            return false;
        pending.append(buffer, static_cast<size_t>(n));
        take_reports(pending, run);
        return true;
    };
    if (wait_first) {
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (pending.empty() && run.last_announced == 0 && std::chrono::steady_clock::now() < give_up)
            read_some(100);
    }
    auto deadline = std::chrono::steady_clock::now() + delay;
    while (std::chrono::steady_clock::now() < deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        read_some(static_cast<int>(std::max<long>(0, left.count())));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &run.status, 0);
    while (read_some(0)) {
    }
    ::close(fds[0]);
    return run;
}

std::vector<llm::ChatMessage> repaired_prefix(const std::vector<llm::ChatMessage>& base, std::size_t length)
{
    std::vector<llm::ChatMessage> list(base.begin(), base.begin() + std::min(length, base.size()));
    while (list.size() < length)
        list.push_back(scripted_message(list.size()));
    agent::repair_tool_call_blocks(list);
    return list;
}

TEST(FlushKill, EveryKillLeavesAnExactPrefixOfWhatWasFlushed)
{
    tavrin::testing::TempDir dir;
    fs::path folder = dir.path() / ".tavrin" / "sessions" / "kill";
    std::mt19937 rng(20261215);
    std::uniform_int_distribution<int> delay_us(0, 25000);
    std::uniform_int_distribution<int> coin(0, 3);

    std::vector<llm::ChatMessage> base; // what the last load gave: the child starts from it
    std::size_t kills_after_writes = 0;
    for (int cycle = 0; cycle < 200; ++cycle) {
        if (cycle % 40 == 0) {
            fs::remove_all(folder);
            base.clear();
        }
        ChildRun run = run_and_kill(folder, coin(rng) != 0, std::chrono::microseconds(delay_us(rng)));
        ASSERT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGKILL)
            << "cycle " << cycle << ": the child ended by itself, status " << run.status;
        if (run.last_announced > 0)
            ++kills_after_writes;

        auto loaded = load_session(folder);
        ASSERT_TRUE(loaded) << "cycle " << cycle << ": " << loaded.error().message;
        std::vector<llm::ChatMessage> got;
        if (*loaded) {
            EXPECT_FALSE((*loaded)->manifest.restore_degraded) << "cycle " << cycle;
            got = (*loaded)->session.messages;
        }

        // Nothing a completed flush wrote may be missing; nothing beyond what the child
        // had may appear; and what is there is exactly that prefix.
        std::size_t lo = run.any_done ? run.last_done : base.size();
        std::size_t hi = std::max(lo, run.last_announced);
        bool found = false;
        for (std::size_t length = lo; length <= hi && !found; ++length)
            found = repaired_prefix(base, length) == got;
        ASSERT_TRUE(found) << "cycle " << cycle << ": loaded " << got.size() << " messages, flushed " << lo
                           << " to " << hi << " from " << base.size();
        base = std::move(got);
    }
    // The kills did land while the child was writing, not only before it started.
    EXPECT_GT(kills_after_writes, 100u);
}

} // namespace
} // namespace tavrin::persist::test
