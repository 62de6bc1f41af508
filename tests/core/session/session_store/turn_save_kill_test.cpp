// The save of a finished turn whose epoch moved, the turn flusher's save when the
// epoch moves during a turn, a turn's start over the stored session (its load and its
// first flush) and a turn's rollback after a flush that moved the epoch, cut at every
// system call that can change the disk, and failed at each of them. The child runs under strace, which kills it (or makes the
// call fail) at the N-th call of one kind, for every kind and every N until the save
// gets through. After each the session loads whole: the stored state (its messages,
// its layers, every one of its checkpoints) or the new one (its messages, its layers,
// the new epoch's checkpoint with the newest of the old ones); a turn's start may also
// leave the turn's messages after the stored ones, or, where something did not read,
// another state with what was stored kept beside; a later save then works.
// The stored state is either a clean one or one whose save was itself cut between its
// commit and the renames, so two cuts in a row are covered too.

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/wait.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "session/checkpoint.hpp"
#include "session/checkpoint_store.hpp"
#include "session/load.hpp"
#include "session/save.hpp"
#include "store_test_support.hpp"
#include "strace_support.hpp"
#include "turn_save_states.hpp"

namespace tavrin::persist::test {
namespace {

namespace fs = std::filesystem;

constexpr int k_most_calls = 5000; // a bound only a runaway loop reaches

enum class Start { clean, staged };

struct Case {
    const char* name;
    const char* mode; // the child's: turn or flush
    Start start;
    const char* action; // what strace does at the call
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

// The messages as JSON texts, so a mismatch reads.
std::vector<std::string> texts(const std::vector<llm::ChatMessage>& messages)
{
    std::vector<std::string> out;
    for (const auto& m : messages)
        out.push_back(dump_json(llm::chat_message_json(m)).substr(0, 120));
    return out;
}

class TurnSaveKill : public StoredSessionTest, public ::testing::WithParamInterface<Case> {
protected:
    // The checkpoint files present; a temporary one a cut left is none.
    std::vector<std::string> checkpoint_files() const
    {
        std::vector<std::string> out;
        if (fs::is_directory(session / "checkpoints"))
            for (const auto& e : fs::directory_iterator(session / "checkpoints"))
                if (e.path().extension() == ".json")
                    out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    void write_checkpoints()
    {
        for (std::uint32_t e = 29; e <= 32; ++e)
            dir.write(".tavrin/sessions/abc/checkpoints/epoch-" + std::to_string(e) + ".json",
                      checkpoint_text(
                          build_checkpoint("abc", e - 1, fmt::format("goal: reach {}", e), "full", {0, 18}, clock)));
    }

    // The stored state at epoch 32 with checkpoints 29 to 32. Staged: as a save leaves
    // it when cut between its commit and its renames, the manifest naming the staged
    // journal and layers, the usual names still holding an older state.
    void store_before(Start start)
    {
        fs::remove_all(dir.path() / ".tavrin");
        Manifest m = Manifest::create("abc", dir.path(), clock);
        if (start == Start::staged) {
            ASSERT_TRUE(save_session(session, older_state(), m, clock));
            m = Manifest::create("abc", dir.path(), clock);
            ASSERT_TRUE(save_session(session / "stage", stored_state(), m, clock));
            fs::rename(session / "stage" / "messages.jsonl", session / "messages.next.jsonl");
            fs::rename(session / "stage" / "layers.json", session / "layers.next.json");
            for (const auto& e : fs::directory_iterator(session / "stage" / "outputs"))
                fs::rename(e.path(), session / "outputs" / e.path().filename());
            fs::remove_all(session / "stage");
            m.journal_file = "messages.next.jsonl";
            m.layers_file = "layers.next.json";
            ASSERT_TRUE(write_manifest(session, m));
        } else {
            ASSERT_TRUE(save_session(session, stored_state(), m, clock));
        }
        write_checkpoints();
    }

    // The copies kept beside of the stored file `name`.
    std::vector<std::string> kept_copies(const std::string& name) const
    {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(session))
            if (e.path().filename().string().starts_with(name + ".kept-"))
                out.push_back(tavrin::testing::read_text(e.path()));
        return out;
    }

    // What the folder holds after a turn's start: "old", "turn" (the stored state with
    // the turn's messages, or the first of them) or "kept" (another state, with what did
    // not read kept beside as it was).
    std::string judge_start(const std::string& where, const std::string& journal, const std::string& layers)
    {
        auto loaded = load_session(session, clock);
        if (!loaded || !*loaded) {
            ADD_FAILURE() << where << ": " << (loaded ? "nothing to load" : loaded.error().message);
            return "unloadable";
        }
        const LoadedSession& got = **loaded;
        EXPECT_EQ(checkpoint_files(),
                  (std::vector<std::string>{"epoch-29.json", "epoch-30.json", "epoch-31.json", "epoch-32.json"}))
            << where;
        EXPECT_EQ(got.session.epoch, 32u) << where;
        std::vector<llm::ChatMessage> with_turn = stored_state().messages;
        with_turn.push_back(turn_text(llm::Role::user, "turn question"));
        with_turn.push_back(turn_text(llm::Role::assistant, "turn answer"));
        const auto journals = kept_copies("messages.jsonl");
        const auto layer_files = kept_copies("layers.json");
        for (const auto& k : journals)
            EXPECT_EQ(k, journal) << where;
        for (const auto& k : layer_files)
            EXPECT_EQ(k, layers) << where;
        // An append cut between its records leaves the first of them.
        const auto loaded_texts = texts(got.session.messages);
        const auto turn_texts = texts(with_turn);
        const bool turn_prefix = loaded_texts.size() > stored_state().messages.size() &&
                                 loaded_texts.size() <= turn_texts.size() &&
                                 std::equal(loaded_texts.begin(), loaded_texts.end(), turn_texts.begin());
        std::string outcome;
        if (loaded_texts == texts(stored_state().messages)) {
            outcome = "old";
        } else if (turn_prefix && got.session.layers == stored_state().layers) {
            outcome = "turn";
        } else {
            outcome = "kept";
            EXPECT_FALSE(journals.empty()) << where << " wrote over the journal: " << texts(got.session.messages)[1];
            if (got.session.layers != stored_state().layers) {
                EXPECT_FALSE(layer_files.empty()) << where << " wrote over the layers";
            }
        }
        if (outcome != "kept") {
            EXPECT_EQ(got.session.layers, stored_state().layers) << where;
        }
        auto again = save_finished_turn(session, "abc", dir.path().string(), next_state(), clock);
        EXPECT_TRUE(again) << where << ": " << (again ? "" : again.error().message);
        return outcome;
    }

    // What the folder holds: "old" or "new"; a failure otherwise.
    std::string judge(const std::string& where)
    {
        auto loaded = load_session(session, clock);
        if (!loaded || !*loaded) {
            ADD_FAILURE() << where << ": " << (loaded ? "nothing to load" : loaded.error().message);
            return "unloadable";
        }
        const LoadedSession& got = **loaded;
        const auto files = checkpoint_files();
        EXPECT_FALSE(got.manifest.restore_degraded) << where;
        EXPECT_FALSE(got.repaired) << where;
        std::string outcome;
        if (got.manifest.committed_epoch == 32) {
            outcome = "old";
            EXPECT_EQ(got.session.epoch, 32u) << where;
            EXPECT_EQ(texts(got.session.messages), texts(stored_state().messages)) << where;
            EXPECT_EQ(got.session.layers, stored_state().layers) << where;
            EXPECT_EQ(files,
                      (std::vector<std::string>{"epoch-29.json", "epoch-30.json", "epoch-31.json", "epoch-32.json"}))
                << where;
        } else {
            outcome = "new";
            EXPECT_EQ(got.manifest.committed_epoch, 33u) << where;
            EXPECT_EQ(got.session.epoch, 33u) << where;
            EXPECT_EQ(texts(got.session.messages), texts(next_state().messages)) << where;
            EXPECT_EQ(got.session.layers, next_state().layers) << where;
            EXPECT_GE(files.size(), 3u) << where;
            for (const char* kept : {"epoch-31.json", "epoch-32.json", "epoch-33.json"})
                EXPECT_NE(std::find(files.begin(), files.end(), kept), files.end()) << where << " lacks " << kept;
            auto cp = load_checkpoint(session, 33);
            EXPECT_TRUE(cp && *cp && (*cp)->msg_range.second + 1 == next_state().messages.size()) << where;
        }
        // Whatever the cut left, the next save of the turn gets through.
        auto again = save_finished_turn(session, "abc", dir.path().string(), next_state(), clock);
        EXPECT_TRUE(again) << where << ": " << (again ? "" : again.error().message);
        auto reloaded = load_session(session, clock);
        EXPECT_TRUE(reloaded && *reloaded && (*reloaded)->session.messages == next_state().messages) << where;
        return outcome;
    }
};

TEST_P(TurnSaveKill, EveryCutOrFailedCallLeavesTheStoredStateWithItsCheckpointsOrTheNewOne)
{
    auto strace = strace_program();
    if (!strace)
        GTEST_SKIP() << "strace cannot trace here";
    const Case& c = GetParam();
    const fs::path errors = dir.path() / "child-errors.txt";
    const std::vector<std::string> child = {TAVRIN_TURN_SAVE_CHILD, session.string(), c.mode};
    const bool kill = std::string_view(c.action) == "signal=KILL";
    const bool start = std::string_view(c.mode) == "start";
    std::map<std::string, int> seen;
    store_before(c.start);
    ASSERT_FALSE(HasFatalFailure());
    const std::string journal = tavrin::testing::read_text(session / "messages.jsonl");
    const std::string layers = tavrin::testing::read_text(session / "layers.json");
    for (const char* call : k_disk_calls) {
        store_before(c.start);
        ASSERT_FALSE(HasFatalFailure());
        // A failed call need not end the run, so the calls are counted first.
        const int calls = kill ? k_most_calls : count_calls(*strace, call, child, dir.path());
        for (int n = 1; n <= calls; ++n) {
            ASSERT_LT(n, k_most_calls) << call;
            store_before(c.start);
            ASSERT_FALSE(HasFatalFailure());
            const int status = run_traced(*strace, call, c.action, n, child, errors);
            const std::string where = fmt::format("{} at {} #{}", c.action, call, n);
            ASSERT_TRUE(WIFEXITED(status) || (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL))
                << where << " status " << status;
            ++seen[start ? judge_start(where, journal, layers) : judge(where)];
            if (::testing::Test::HasFailure())
                return;
            // Fewer calls of this kind than n: the save went through untouched.
            if (kill && WIFEXITED(status)) {
                ASSERT_EQ(WEXITSTATUS(status), 0) << where << ": " << tavrin::testing::read_text(errors);
                break;
            }
        }
    }
    // The cuts landed on both sides of the commit.
    EXPECT_GT(seen["old"], 0);
    EXPECT_GT(seen[start ? "turn" : "new"], 0);
}

INSTANTIATE_TEST_SUITE_P(
    Saves, TurnSaveKill,
    ::testing::Values(Case{"EndOfTurnKilled", "turn", Start::clean, "signal=KILL"},
                      Case{"EndOfTurnAfterACutSaveKilled", "turn", Start::staged, "signal=KILL"},
                      Case{"EndOfTurnAfterACutSaveFailing", "turn", Start::staged, "error=EIO"},
                      Case{"FlusherKilled", "flush", Start::clean, "signal=KILL"},
                      Case{"FlusherAfterACutSaveFailing", "flush", Start::staged, "error=ENOSPC"},
                      Case{"TurnStartKilled", "start", Start::clean, "signal=KILL"},
                      Case{"TurnStartFailing", "start", Start::clean, "error=EIO"},
                      Case{"TurnStartRunningOutOfDescriptors", "start", Start::clean, "error=EMFILE"},
                      Case{"RollbackAfterAMovedEpochKilled", "rollback", Start::clean, "signal=KILL"},
                      Case{"RollbackAfterAMovedEpochFailing", "rollback", Start::clean, "error=ENOSPC"},
                      Case{"RollbackAfterAMovedEpochFailingIO", "rollback", Start::clean, "error=EIO"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
} // namespace tavrin::persist::test
