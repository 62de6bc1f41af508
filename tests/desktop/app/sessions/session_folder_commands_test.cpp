/*
 * Drives three dispatcher commands over stored sessions: comparing two checkpoints, collecting
 * orphan sessions, and finding a workspace's newest checkpoint. Each test writes real session
 * folders under the app's temporary directory with the fixtures, spoils some by hand where a
 * damaged one is needed, then invokes the command by name with a JSON payload and checks the
 * answer, the disk or the log. Injected file system failures live outside the TestApp, so each is
 * set just before one call and cleared straight after it, ahead of the expectations.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app_test_support.hpp"
#include "base/log.hpp"
#include "session_fixtures.hpp"
#include "store/store_folder.hpp"

using namespace tavrin;
using namespace tavrin::app;
using tavrin::app::test::checkpoint;
using tavrin::app::test::session_folder;
using tavrin::app::test::store_session;
using tavrin::app::test::TestApp;
using tavrin::app::test::write_checkpoint;
namespace fs = std::filesystem;

namespace {

InvokeAnswer call(TestApp& app, const std::string& command, Json payload)
{
    return test::invoke(*app.dispatcher, command, InvokePayload{std::move(payload)});
}

// The payload names no work directory, so the session is looked up in the app's own one. Sessions
// for this command must therefore be stored under work(app).
InvokeAnswer diff(TestApp& app, const std::string& id, std::uint32_t from, std::uint32_t to)
{
    return call(app, "diff_session_checkpoints", Json{{"chatSessionId", id}, {"fromEpoch", from}, {"toEpoch", to}});
}

InvokeAnswer gc(TestApp& app, const std::string& work_dir, Json keep)
{
    return call(app, "gc_orphan_agent_sessions", Json{{"workDir", work_dir}, {"keepIds", std::move(keep)}});
}

// Without an exclusion the key is still sent, with a null value, so the default also covers how
// the command takes null there.
InvokeAnswer latest(TestApp& app, const std::string& work_dir, Json exclude = nullptr)
{
    return call(app, "latest_workspace_checkpoint",
                Json{{"workDir", work_dir}, {"excludeSessionId", std::move(exclude)}});
}

fs::path work(TestApp& app)
{
    return app.dir.path() / "work";
}

} // namespace

// Each variant starts as a copy of one base checkpoint and changes a few fields, so every line of
// the expected text traces back to an edit made here.
TEST(CheckpointDiff, TextOfTheComparison)
{
    TestApp app;
    auto base = checkpoint("s1", 1, "  the plan\n");
    base.goals = {"a", "b"};
    base.decisions = {{"use X", "", {}}, {"keep Y", "fast", {}}};
    base.open_items = {"o1"};
    base.artifacts = {{"art-1", "Report", "", ""}};

    // The summary differs from the base just by surrounding blanks. Summaries are compared
    // trimmed, so 1 → 2 must report no difference at all.
    auto same_but_spaces = base;
    same_but_spaces.epoch = 2;
    same_but_spaces.summary_natural = "the plan";

    auto summary_only = base;
    summary_only.epoch = 3;
    summary_only.summary_natural = "another plan";

    auto changed = base;
    changed.epoch = 4;
    // Against {a, b}, b is common and gives no line, a is gone and gives one minus line, and c
    // gives two plus lines because repeated items are not merged.
    changed.goals = {"b", "c", "c"};
    // A decision is compared together with its reason. Giving "use X" a reason therefore shows as
    // one line added and one removed, while "keep Y" matches in both parts and stays out.
    changed.decisions = {{"use X", "it is simpler", {}}, {"keep Y", "fast", {}}};
    changed.open_items = {};
    // An artifact with empty fields still gets a row, "+  ()", brackets included. A decision
    // without a reason drops its brackets instead.
    changed.artifacts = {{"art-1", "Report", "", ""}, {"", "", "", ""}};

    store_session(work(app), "s1", 4, {base, same_but_spaces, summary_only, changed});

    struct Case {
        std::uint32_t from, to;
        bool summary_changed;
        std::string text;
    };
    // Sections without changes are left out, and the "no structured difference" line stands when
    // neither summary nor lists differ. The last case runs backwards, 4 → 3, so the plus and minus
    // signs swap, and its summary line appears because epoch 3 alone has a different plan.
    const Case cases[] = {
        {1, 1, false, "检查点 1 → 1\n无结构化差异"},
        {1, 2, false, "检查点 1 → 2\n无结构化差异"},
        {1, 3, true, "检查点 1 → 3\n摘要有更新"},
        {1, 4, false,
         "检查点 1 → 4\n"
         "目标:\n  + c\n  + c\n  - a\n"
         "决策:\n  + use X (it is simpler)\n  - use X\n"
         "未完成:\n  - o1\n"
         "产物:\n  +  ()"},
        {4, 3, true,
         "检查点 4 → 3\n摘要有更新\n"
         "目标:\n  + a\n  - c\n  - c\n"
         "决策:\n  + use X\n  - use X (it is simpler)\n"
         "未完成:\n  + o1\n"
         "产物:\n  -  ()"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The id goes out with blanks around it and must still find s1.
        auto answer = diff(app, " s1 ", c.from, c.to);
        ASSERT_TRUE(answer.ok) << answer.value;
        EXPECT_EQ(dump_json(answer.value), dump_json(Json{{"from_epoch", c.from},
                                                          {"to_epoch", c.to},
                                                          {"summary_changed", c.summary_changed},
                                                          {"text", c.text}}));
    }
}

TEST(CheckpointDiff, MissingCorruptOrUnreadableCheckpoints)
{
    TestApp app;
    // Epochs 1 and 3 are proper checkpoints. Epoch 2 is then written by hand as text that does not
    // parse, so it exists on disk but cannot be used.
    store_session(work(app), "s1", 3, {checkpoint("s1", 1), checkpoint("s1", 3)});
    std::ofstream(session_folder(work(app), "s1") / "checkpoints" / "epoch-2.json") << "not json";

    struct Case {
        std::string id;
        std::uint32_t from, to;
        std::string error;
    };
    // The "from" side is reported first: 8 → 9 names 8 although both are absent. A corrupt file
    // answers like an absent one on either side, and so does a session without a folder. Blank and
    // malformed ids are refused with texts of their own.
    const Case cases[] = {
        {"s1", 1, 9, "checkpoint epoch 9 not found"},
        {"s1", 8, 9, "checkpoint epoch 8 not found"},
        {"s1", 2, 3, "checkpoint epoch 2 not found"},
        {"s1", 1, 2, "checkpoint epoch 2 not found"},
        {"nofolder", 1, 3, "checkpoint epoch 1 not found"},
        {"  ", 1, 3, "会话 id 为空"},
        {"a/b", 1, 3, "无效会话 id"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        auto answer = diff(app, c.id, c.from, c.to);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value, c.error);
    }

    // A file that cannot be read is not treated as missing: the I/O error itself must reach the
    // caller, unlike the corrupt epoch 2 above.
    store::inject_fs_failure(store::FsOp::open, "epoch-3.json");
    auto unreadable = diff(app, "s1", 1, 3);
    store::clear_fs_failures();
    EXPECT_EQ(unreadable.value, "Input/output error (os error 5)");
}

// Collection deletes folders, so the test checks both sides: what goes, and what has to survive
// even though no keep id protects it.
TEST(GcOrphanSessions, KeepsTheTrimmedKeepIdsAndRemovesTheRest)
{
    TestApp app;
    const fs::path w = work(app);
    for (const char* id : {"abc", "def", "keep-1"})
        store_session(w, id, 0);
    // Not session folders of ours: no manifest, not a valid id, a file.
    fs::create_directories(w / ".tavrin" / "sessions" / "half");
    std::ofstream(w / ".tavrin" / "sessions" / "half" / "notes.txt") << "n";
    fs::create_directories(w / ".tavrin" / "sessions" / "bad id");
    std::ofstream(w / ".tavrin" / "sessions" / "bad id" / "manifest.json") << "{}";
    std::ofstream(w / ".tavrin" / "sessions" / "afile") << "x";
    log::Capture capture(log::Level::info);

    // The work directory and the keep ids are both trimmed, so " abc " protects abc. "def!" does
    // not protect def, and the malformed or empty entries do not make the call fail. Of the three
    // stored sessions one is left to remove.
    auto first = gc(app, "  " + w.string() + "\n", Json{" abc ", "keep-1", "bad id", "", "def!"});
    ASSERT_TRUE(first.ok) << first.value;
    // The answer is the number of folders removed.
    EXPECT_EQ(first.value, Json(1));
    EXPECT_FALSE(fs::exists(session_folder(w, "def")));
    for (const char* stays : {"abc", "keep-1", "half", "bad id", "afile"})
        EXPECT_TRUE(fs::exists(w / ".tavrin" / "sessions" / stays)) << stays;
    EXPECT_TRUE(capture.contains("orphan agent session gc id=def path=" + session_folder(w, "def").string()));
    EXPECT_FALSE(capture.contains("id=half"));

    // Ids compare exactly: ABC keeps nothing of abc.
    EXPECT_EQ(gc(app, w.string(), Json{"ABC"}).value, Json(2));
    EXPECT_FALSE(fs::exists(session_folder(w, "abc")));
    EXPECT_FALSE(fs::exists(session_folder(w, "keep-1")));
    // A folder without a manifest outlives a second run too, and after it an empty keep list finds
    // nothing more to count.
    EXPECT_TRUE(fs::exists(w / ".tavrin" / "sessions" / "half"));
    EXPECT_EQ(gc(app, w.string(), Json::array()).value, Json(0));
}

TEST(GcOrphanSessions, NothingToCollectAndFailures)
{
    TestApp app;
    const fs::path w = work(app);
    const auto file = app.dir.write("afile", "x");
    // None of these directories holds sessions, and each answers 0 instead of an error. The last
    // string is built with an explicit length of 3 so that its NUL and the text after it are kept.
    for (const std::string& dir : {std::string(""), std::string("  "), w.string(), (w / "missing").string(),
                                   file.string(), w.string() + std::string("\0/x", 3)})
        EXPECT_EQ(gc(app, dir, Json::array()).value, Json(0)) << dir;

    store_session(w, "one", 0);
    store_session(w, "two", 0);
    // One folder that cannot be removed is skipped with a warning; the others go.
    log::Capture capture(log::Level::warn);
    // Listing is made to fail for the folder "one", which stops its removal. The count then covers
    // just "two", giving 1 rather than 2.
    store::inject_fs_failure(store::FsOp::list, "one");
    auto answer = gc(app, w.string(), Json::array());
    store::clear_fs_failures();
    EXPECT_EQ(answer.value, Json(1));
    EXPECT_TRUE(capture.contains("orphan agent session gc failed e=Input/output error (os error 5) id=one"));
    EXPECT_TRUE(fs::exists(session_folder(w, "one")));
    EXPECT_FALSE(fs::exists(session_folder(w, "two")));

    // When the sessions folder itself cannot be listed there is nothing to go on, so the whole
    // command fails, in contrast to the single folder skipped above.
    store::inject_fs_failure(store::FsOp::list, "sessions");
    auto unlisted = gc(app, w.string(), Json::array());
    store::clear_fs_failures();
    EXPECT_FALSE(unlisted.ok);
    EXPECT_EQ(unlisted.value, "Input/output error (os error 5)");
    EXPECT_TRUE(fs::exists(session_folder(w, "one")));
}

TEST(LatestWorkspaceCheckpoint, TheNewestCheckpointAcrossSessions)
{
    TestApp app;
    const fs::path w = work(app);
    // a's older checkpoint is the latest written of all, but only each session's newest
    // checkpoint competes.
    store_session(w, "a", 3,
                  {checkpoint("a", 2, "old", "2025-03-01T12:00:00Z"),
                   checkpoint("a", 3, "a3", "2025-03-01T10:00:00Z")});
    // The summary has 170 characters, ten more than the preview holds. The preview is cut to 160
    // plus an ellipsis, while the resume text carries all 170 and then the goals.
    auto b7 = checkpoint("b", 7, std::string(170, 'x'), "2025-03-01T11:00:00Z");
    b7.goals = {"g"};
    store_session(w, "b", 7, {b7});
    store_session(w, "c", 0); // no checkpoints
    // Highest epoch number in a, but unreadable as a checkpoint. It must be passed over so that a
    // still competes with epoch 3, which the case excluding b relies on.
    std::ofstream(session_folder(w, "a") / "checkpoints" / "epoch-9.json") << "corrupt";

    // By creation time b's 11:00 beats a's 10:00. The 12:00 of a's epoch 2 does not count, since
    // epoch 3 stands for that session.
    auto answer = latest(app, " " + w.string() + " ");
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(dump_json(answer.value), dump_json(Json{{"session_id", "b"},
                                                      {"epoch", 7},
                                                      {"summary_preview", std::string(160, 'x') + "…"},
                                                      {"resume_text", std::string(170, 'x') + "\n\nGoals:\n- g"},
                                                      {"created_at", "2025-03-01T11:00:00Z"}}));

    struct Case {
        Json exclude;
        Json session; // null: no answer
    };
    // The exclusion is trimmed and then compared exactly: " b\t" drops b and leaves a, whereas "B"
    // matches no session and b still wins.
    const Case cases[] = {
        {" b\t", "a"}, {"b x", "b"}, // not a valid id: nothing excluded
        {"", "b"},     {"B", "b"},   {"a", "b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(dump_json(c.exclude));
        auto got = latest(app, w.string(), c.exclude);
        ASSERT_TRUE(got.ok) << got.value;
        EXPECT_EQ(got.value.is_null() ? Json() : got.value["session_id"], c.session);
    }

    // b's one checkpoint does not read: it hides neither a's nor the answer.
    store::inject_fs_failure(store::FsOp::open, "epoch-7.json");
    // The open failure hits b's sole checkpoint file, so b drops out and a answers. The command
    // itself still succeeds.
    auto without_b = latest(app, w.string());
    store::clear_fs_failures();
    ASSERT_TRUE(without_b.ok) << without_b.value;
    EXPECT_EQ(without_b.value["session_id"], "a");
}

TEST(LatestWorkspaceCheckpoint, TiesAndNothingFound)
{
    TestApp app;
    const fs::path w = work(app);
    // No sessions folder, a blank directory, a missing one and a session without checkpoints all
    // answer null, not an error.
    EXPECT_EQ(latest(app, w.string()).value, Json()) << "no sessions folder";
    EXPECT_EQ(latest(app, "  ").value, Json());
    EXPECT_EQ(latest(app, (w / "missing").string()).value, Json());
    store_session(w, "empty", 0);
    EXPECT_EQ(latest(app, w.string()).value, Json()) << "no checkpoints anywhere";

    const std::string same = "2025-03-01T10:00:00Z";
    store_session(w, "m", 4, {checkpoint("m", 4, "m", same)});
    store_session(w, "n", 5, {checkpoint("n", 5, "n", same)});
    store_session(w, "k", 5, {checkpoint("k", 5, "k", same)});
    // All three share one creation time. Epoch 5 beats m's 4, then k comes before n by id. As k
    // was stored last, the order of writing cannot explain the result.
    auto tie = latest(app, w.string());
    ASSERT_TRUE(tie.ok);
    EXPECT_EQ(tie.value["session_id"], "k") << "higher epoch first, then the first id";
    EXPECT_EQ(latest(app, w.string(), "k").value["session_id"], "n");

    const fs::path only = app.dir.path() / "only";
    store_session(only, "solo", 1, {checkpoint("solo", 1)});
    // Excluding the workspace's one session leaves no candidate, which is again null.
    EXPECT_EQ(latest(app, only.string(), "solo").value, Json());

    // Failing to list a checkpoints folder fails the command, while a single checkpoint file that
    // cannot be opened is merely skipped in the test above.
    store::inject_fs_failure(store::FsOp::list, "checkpoints");
    auto unlisted = latest(app, w.string());
    store::clear_fs_failures();
    EXPECT_FALSE(unlisted.ok);
    EXPECT_EQ(unlisted.value, "Input/output error (os error 5)");
}
