// A rollback killed at every system call that can change the disk. The rollback child
// runs under strace, which kills it at the N-th call of one kind, for every kind and
// every N until the rollback gets through. After each kill the session loads whole:
// either the old state (its messages, its memory layers, all its checkpoints) or the
// rolled-back one (its two messages, no layers, no checkpoint above the target); a
// later rollback then works. Calls the process makes before or after the rollback
// (a sanitizer's start and end, the loader's) are cut points like any other.

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/wait.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "context/layers.hpp"
#include "session/checkpoint.hpp"
#include "session/checkpoint_store.hpp"
#include "session/load.hpp"
#include "session/rollback.hpp"
#include "session/save.hpp"
#include "store_test_support.hpp"
#include "strace_support.hpp"

namespace tavrin::persist::test {
namespace {

namespace fs = std::filesystem;
using llm::Role;

constexpr int k_most_calls = 5000; // a bound only a runaway loop reaches

// Runs the child under strace with a kill at the `n`-th `call`: the wait status.
int run_killed_at(const fs::path& strace, const fs::path& folder, const char* call, int n, const fs::path& errors)
{
    return run_traced(strace, call, "signal=KILL", n, {TAVRIN_ROLLBACK_CHILD, folder.string(), "30"}, errors);
}

class RollbackKill : public StoredSessionTest {
protected:
    const std::vector<llm::ChatMessage> old_messages = {msg(Role::user, "hi"), assistant_calls({{"c1", "run"}}),
                                                        tool_result("c1", std::string(9000, 'b')),
                                                        msg(Role::assistant, "done")};

    // Entries of the old state's memory layers, tagged with its epoch.
    static agent::MemoryLayers old_layers()
    {
        agent::MemoryLayers layers;
        layers.warm.push_back({"reach 31", {"run"}, {"- keep b"}, {"b.txt"}, {"reach"}});
        layers.cold.push_back({"reach 30", "reached", {"30"}});
        return layers;
    }

    // Committed epoch 32, checkpoints 29 to 32, a journal with an externalised output,
    // memory layers.
    void store_before()
    {
        fs::remove_all(dir.path() / ".tavrin");
        manifest = Manifest::create("abc", dir.path(), clock);
        AgentSession before = session_of(old_messages, 32);
        before.layers = old_layers();
        ASSERT_TRUE(save_session(session, before, manifest, clock));
        for (std::uint32_t e = 29; e <= 32; ++e)
            dir.write(".tavrin/sessions/abc/checkpoints/epoch-" + std::to_string(e) + ".json",
                      checkpoint_text(
                          build_checkpoint("abc", e - 1, fmt::format("goal: reach {}", e), "full", {0, 3}, clock)));
    }

    std::vector<std::string> checkpoint_files()
    {
        std::vector<std::string> out;
        if (fs::is_directory(session / "checkpoints"))
            for (const auto& e : fs::directory_iterator(session / "checkpoints"))
                out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    // What the folder holds after the kill: "old" or "rolled back"; a failure otherwise.
    std::string judge(const std::string& where)
    {
        auto loaded = load_session(session, clock);
        if (!loaded || !*loaded) {
            ADD_FAILURE() << where << ": " << (loaded ? "nothing to load" : loaded.error().message);
            return "unloadable";
        }
        const LoadedSession& got = **loaded;
        auto files = checkpoint_files();
        const std::vector<std::string> all = {"epoch-29.json", "epoch-30.json", "epoch-31.json", "epoch-32.json"};
        if (got.manifest.committed_epoch == 32) {
            EXPECT_FALSE(got.manifest.restore_degraded) << where;
            EXPECT_EQ(files, all) << where;
            EXPECT_EQ(got.session.epoch, 32u) << where;
            EXPECT_EQ(got.session.messages, old_messages) << where;
            EXPECT_EQ(got.session.layers, old_layers()) << where;
            // The state the rollback started from: it can be taken again, to any target.
            Manifest m = got.manifest;
            auto again = rollback_to_epoch(session, 31, m, clock);
            EXPECT_TRUE(again) << where << ": " << (again ? "" : again.error().message);
            return "old";
        }
        EXPECT_EQ(got.manifest.committed_epoch, 30u) << where;
        EXPECT_EQ(got.manifest.restore_degraded, "manual_rollback_to_30") << where;
        EXPECT_EQ(got.session.messages.size(), 2u) << where;
        if (got.session.messages.size() == 2) {
            EXPECT_EQ(got.session.messages[1].role, Role::user) << where;
            EXPECT_TRUE(llm::first_text(got.session.messages[1].content).starts_with("[Restored checkpoint epoch 30]"))
                << where;
        }
        EXPECT_EQ(got.session.layers, agent::MemoryLayers{}) << where;
        EXPECT_EQ(files, (std::vector<std::string>{"epoch-29.json", "epoch-30.json"})) << where;
        Manifest m = got.manifest;
        auto again = rollback_to_epoch(session, 29, m, clock);
        EXPECT_TRUE(again) << where << ": " << (again ? "" : again.error().message);
        return "rolled back";
    }
};

TEST_F(RollbackKill, EveryCutLeavesTheOldStateWithItsCheckpointsOrTheNewOne)
{
    auto strace = strace_program();
    if (!strace)
        GTEST_SKIP() << "strace cannot trace here";
    std::map<std::string, int> seen;
    int kills = 0;
    const fs::path errors = dir.path() / "child-errors.txt";
    for (const char* call : k_disk_calls) {
        for (int n = 1;; ++n) {
            ASSERT_LT(n, k_most_calls) << call;
            store_before();
            int status = run_killed_at(*strace, session, call, n, errors);
            std::string where = fmt::format("killed at {} #{}", call, n);
            if (WIFEXITED(status)) {
                // Fewer calls of this kind than n: the rollback went through.
                ASSERT_EQ(WEXITSTATUS(status), 0) << where << ": " << tavrin::testing::read_text(errors);
                EXPECT_EQ(judge(where), "rolled back") << where;
                break;
            }
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << where << " status " << status;
            ++kills;
            ++seen[judge(where)];
            if (HasFatalFailure() || ::testing::Test::HasFailure())
                return;
        }
    }
    // The kills landed on both sides of the commit.
    EXPECT_GT(kills, 50);
    EXPECT_GT(seen["old"], 0);
    EXPECT_GT(seen["rolled back"], 0);
}

} // namespace
} // namespace tavrin::persist::test
