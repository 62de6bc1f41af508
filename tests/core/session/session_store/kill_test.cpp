// The store under SIGKILL: a child process runs scripted turns (appends, condensations
// that commit a checkpoint and save whole, saves of finished turns, rollbacks of failed
// ones, large multi-byte results) through the real flusher, and the parent kills it at
// random moments. After every kill the session loads, message by message, as what the
// disk held before the interrupted step, or after it, or (for an append) a repaired
// prefix in between; the parent rebuilds those states by replaying the child's script.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "context/context_repair.hpp"
#include "flush_script.hpp"
#include "session/load.hpp"
#include "store_test_support.hpp"

extern char** environ;

namespace tavrin::persist::test {
namespace {

namespace fs = std::filesystem;

struct ChildRun {
    std::size_t last_done = 0;
    std::size_t last_announced = 0;
    bool any_done = false;
    bool any_announced = false;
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
            run.any_announced = true;
            run.last_announced = std::max(run.last_announced, n);
        }
    }
}

// Starts the child, lets it run until it has announced step `wait_for` (when given)
// plus `delay`, kills it and collects everything it reported.
ChildRun run_and_kill(const fs::path& folder, std::uint64_t seed, std::optional<std::size_t> wait_for,
                      std::chrono::microseconds delay)
{
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string child = TAVRIN_FLUSH_CHILD;
    std::string folder_arg = folder.string();
    std::string seed_arg = std::to_string(seed);
    std::string fd_arg = "3";
    char* argv[] = {child.data(), folder_arg.data(), seed_arg.data(), fd_arg.data(), nullptr};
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
    if (wait_for) {
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!(run.any_announced && run.last_announced >= *wait_for) && std::chrono::steady_clock::now() < give_up)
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

std::vector<llm::ChatMessage> repaired(std::vector<llm::ChatMessage> list)
{
    agent::repair_tool_call_blocks(list);
    return list;
}

// What a load may give after a kill, from the reports the child made.
struct Expected {
    std::vector<std::vector<llm::ChatMessage>> candidates;
    bool inside_step = false;       // the kill landed between a step's report and its end
    bool inside_whole_save = false; // ... of a step that writes the whole session
};

Expected expected_after(const AgentSession& start, std::uint64_t seed, const ChildRun& run)
{
    Expected out;
    if (!run.any_announced) {
        out.candidates.push_back(start.messages);
        return out;
    }
    std::size_t last = run.last_announced;
    out.inside_step = !run.any_done || run.last_done < last;
    std::vector<llm::ChatMessage> before = start.messages; // memory after the step before `last`
    std::uint32_t before_epoch = start.epoch;
    run_script(
        start, seed, [](const AgentSession&) {},
        [&](StepKind kind, std::size_t number, const AgentSession& session, const AgentSession&) {
        if (number < last) {
            if (number + 1 == last) {
                before = session.messages;
                before_epoch = session.epoch;
            }
            return true;
        }
        out.inside_whole_save = out.inside_step && (kind != StepKind::flush || session.epoch != before_epoch);
        const auto& after = session.messages;
        if (!out.inside_step) {
            out.candidates.push_back(repaired(after));
            return false;
        }
        out.candidates.push_back(repaired(before));
        // An append leaves any whole number of its records.
        bool prefix = kind == StepKind::flush && before.size() <= after.size() &&
                      std::equal(before.begin(), before.end(), after.begin());
        for (std::size_t length = prefix ? before.size() : after.size(); length <= after.size(); ++length)
            out.candidates.push_back(repaired({after.begin(), after.begin() + static_cast<std::ptrdiff_t>(length)}));
        return false;
        });
    return out;
}

// The steps among the script's first `count` that write the whole session: the saves,
// the rollbacks and the flushes of a new epoch.
std::vector<std::size_t> whole_saves(const AgentSession& start, std::uint64_t seed, std::size_t count)
{
    std::vector<std::size_t> out;
    std::uint32_t epoch = start.epoch;
    run_script(
        start, seed, [](const AgentSession&) {},
        [&](StepKind kind, std::size_t number, const AgentSession& session, const AgentSession&) {
        if (kind != StepKind::flush || session.epoch != epoch)
            out.push_back(number);
        epoch = session.epoch;
        return number + 1 < count;
        });
    return out;
}

TEST(FlushKill, EveryKillLeavesWhatWasFlushedBeforeOrAfterTheStep)
{
    // A kill loses nothing the page cache holds, so flushing to the device adds only
    // time: on a memory file system the child gets through many more steps.
    std::optional<tavrin::testing::ScopedEnv> in_memory;
    if (fs::is_directory("/dev/shm") && ::access("/dev/shm", W_OK) == 0)
        in_memory.emplace("TMPDIR", "/dev/shm");
    tavrin::testing::TempDir dir;
    fs::path folder = dir.path() / ".tavrin" / "sessions" / "kill";
    ScriptRandom random(20261215);

    AgentSession base; // what the last load gave: the child starts from it
    std::size_t inside_steps = 0, inside_saves = 0, large_outputs_seen = 0, epochs_seen = 0;
    constexpr int cycles = 250;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        if (cycle % 50 == 0) {
            fs::remove_all(folder);
            base = AgentSession{};
        }
        auto seed = static_cast<std::uint64_t>(cycle) + 1;
        ChildRun run;
        if (cycle % 3 == 0) {
            // Any moment: before the first report too.
            std::optional<std::size_t> wait_for;
            if (random.below(4) != 0)
                wait_for = 0;
            run = run_and_kill(folder, seed, wait_for, std::chrono::microseconds(random.below(25000)));
        } else {
            // Within the first moments of a whole save, where its outputs are written.
            auto saves = whole_saves(base, seed, 40);
            std::size_t target = saves.empty() ? 0 : saves[random.below(saves.size())];
            run = run_and_kill(folder, seed, target, std::chrono::microseconds(random.below(1500)));
        }
        ASSERT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGKILL)
            << "cycle " << cycle << ": the child ended by itself, status " << run.status;

        auto loaded = load_session(folder);
        ASSERT_TRUE(loaded) << "cycle " << cycle << ": " << loaded.error().message;
        AgentSession got;
        if (*loaded) {
            EXPECT_FALSE((*loaded)->manifest.restore_degraded) << "cycle " << cycle;
            got = (*loaded)->session;
        }

        Expected expected = expected_after(base, seed, run);
        if (expected.inside_step)
            ++inside_steps;
        if (expected.inside_whole_save)
            ++inside_saves;
        bool found = std::find(expected.candidates.begin(), expected.candidates.end(), got.messages) !=
                     expected.candidates.end();
        if (!found) {
            std::string sizes;
            for (const auto& c : expected.candidates)
                sizes += " " + std::to_string(c.size());
            FAIL() << "cycle " << cycle << ": loaded " << got.messages.size() << " messages after step "
                   << run.last_announced << (expected.inside_step ? " (inside it)" : " (after it)")
                   << "; expected one of" << sizes;
        }
        for (const auto& m : got.messages)
            if (m.role == llm::Role::tool && llm::first_text(m.content).size() > 8192)
                ++large_outputs_seen;
        epochs_seen = std::max<std::size_t>(epochs_seen, got.epoch);
        base = std::move(got);
    }
    // The kills did land inside the writes, and the loads met what the script makes.
    EXPECT_GT(inside_steps, static_cast<std::size_t>(cycles / 5));
    EXPECT_GE(inside_saves, 10u);
    EXPECT_GT(large_outputs_seen, 0u);
    EXPECT_GT(epochs_seen, 0u);
}

} // namespace
} // namespace tavrin::persist::test
