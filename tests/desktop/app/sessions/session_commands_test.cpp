/*
 * Runs the commands that forget, clear, list, roll back and collect stored chat sessions, and
 * checks their answers against what is left in memory and on disk. A session can exist in the
 * in-memory store, as a folder with a manifest and checkpoints, or as both, and the tests set up
 * the two sides separately. Commands go by name through the dispatcher with a JSON payload. A
 * lease taken from the store stands for a running turn, and until it is put back the commands that
 * would change that session refuse.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "app_test_support.hpp"
#include "base/log.hpp"
#include "context/context.hpp"
#include "session/load.hpp"
#include "session_fixtures.hpp"
#include "store/store_folder.hpp"
#include "testing/temp_dir.hpp"

using namespace tavrin;
using namespace tavrin::app;
using tavrin::app::test::checkpoint;
using tavrin::app::test::session_folder;
using tavrin::app::test::store_session;
using tavrin::app::test::TestApp;
namespace fs = std::filesystem;

namespace {

// The refusal shared by drop, clear and rollback while a lease is out. It says that the session is
// generating and must be stopped or awaited first.
constexpr std::string_view out_for_turn = "该会话正在生成中，请先停止或等待完成";

Json id_payload(const std::string& id)
{
    return Json{{"chatSessionId", id}};
}

// Goes through the dispatcher, so argument checks are tested together with the command. A failure
// comes back as an answer with ok false and the error text in value, not as an exception.
InvokeAnswer call(TestApp& app, const std::string& command, Json payload)
{
    return test::invoke(*app.dispatcher, command, InvokePayload{std::move(payload)});
}

InvokeAnswer rollback(TestApp& app, const std::string& id, std::uint32_t target)
{
    return call(app, "rollback_session_epoch", Json{{"chatSessionId", id}, {"targetEpoch", target}});
}

// The session reaches no disk by itself. A test passes the epoch it wants the memory side to have,
// usually the one committed in the stored manifest.
persist::AgentSession in_memory(std::uint32_t epoch)
{
    persist::AgentSession s = persist::new_session_with_system_text("memory");
    s.epoch = epoch;
    return s;
}

// Whether the store holds a session for the id (looking puts it back).
bool held(TestApp& app, const std::string& id)
{
    // take moves the session out of the store, so it has to be put back. Otherwise a mere look
    // would remove it and make the id count as out for a turn.
    auto lease = app.states().sessions.take(id);
    if (!lease.session)
        return false;
    lease.put_back(std::move(*lease.session));
    return true;
}

// TestApp has this folder bound as its work directory, so sessions stored here are the ones the
// commands find until a test binds another.
fs::path work(TestApp& app)
{
    return app.dir.path() / "work";
}

std::vector<std::string> names_in(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code, a missing folder yields an empty list instead of an exception. A test
    // that compares two lists must therefore make sure the first is not empty.
    for (const auto& e : fs::directory_iterator(folder, ec))
        names.push_back(e.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted to be comparable.
    std::sort(names.begin(), names.end());
    return names;
}

persist::Manifest stored_manifest(const fs::path& folder)
{
    auto parsed = persist::parse_manifest(tavrin::testing::read_text(folder / "manifest.json"));
    // ASSERT_TRUE needs a function that returns void, so a parse failure is recorded here and an
    // empty manifest returned for the caller's checks to go on with.
    EXPECT_TRUE(parsed) << parsed.error().message;
    return parsed ? *parsed : persist::Manifest{};
}

} // namespace

// Both commands trim the id before use: " abc " and "\tother " reach their sessions, while an id
// of blanks alone answers null and touches nothing.
TEST(SessionMemory, DropAndClearForgetOnlyTheTrimmedId)
{
    TestApp app;
    store_session(work(app), "abc", 0);
    store_session(work(app), "other", 0);
    app.states().sessions.put("abc", in_memory(1));
    app.states().sessions.put("other", in_memory(2));
    // Capturing starts after the sessions are set up, so the check for no lines at the end covers
    // just the commands.
    log::Capture capture(log::Level::warn);

    for (const char* blank : {"  ", "", "\t\n"}) {
        EXPECT_EQ(call(app, "drop_agent_memory", id_payload(blank)).value, Json());
        EXPECT_EQ(call(app, "clear_agent_session", id_payload(blank)).value, Json());
    }
    EXPECT_TRUE(held(app, "abc"));
    EXPECT_TRUE(held(app, "other"));

    auto dropped = call(app, "drop_agent_memory", id_payload(" abc "));
    EXPECT_TRUE(dropped.ok);
    EXPECT_EQ(dropped.value, Json());
    EXPECT_FALSE(held(app, "abc"));
    EXPECT_TRUE(fs::exists(session_folder(work(app), "abc") / "manifest.json")) << "drop leaves the disk alone";

    auto cleared = call(app, "clear_agent_session", id_payload("\tother "));
    EXPECT_TRUE(cleared.ok);
    EXPECT_FALSE(held(app, "other"));
    EXPECT_FALSE(fs::exists(session_folder(work(app), "other")));
    EXPECT_TRUE(fs::exists(session_folder(work(app), "abc")));

    // Nothing stored, or an id no folder can have: null, and nothing logged.
    app.states().sessions.put(std::string(129, 'x'), in_memory(3));
    EXPECT_EQ(call(app, "clear_agent_session", id_payload("never-stored")).value, Json());
    EXPECT_EQ(call(app, "clear_agent_session", id_payload(std::string(129, 'x'))).value, Json());
    EXPECT_FALSE(held(app, std::string(129, 'x'))) << "only the in-memory session goes";
    EXPECT_TRUE(capture.lines().empty());
}

TEST(SessionMemory, ClearWithoutABoundWorkDirectoryOnlyForgets)
{
    TestApp app;
    store_session(work(app), "abc", 0);
    app.states().sessions.put("abc", in_memory(1));
    // A path of blanks counts as no work directory. Clear then still answers null after forgetting
    // the session, whereas listing and rollback report an error in the same state.
    ASSERT_TRUE(app.states().work_dir.set("   "));
    EXPECT_EQ(call(app, "clear_agent_session", id_payload("abc")).value, Json());
    EXPECT_FALSE(held(app, "abc"));
    EXPECT_TRUE(fs::exists(session_folder(work(app), "abc")));
}

// Clearing removes a real session folder that holds a manifest; a planted link leads
// the deletion nowhere.
TEST(SessionMemory, ClearFollowsNoLinkAndKeepsFoldersWithoutAManifest)
{
    TestApp app;
    const fs::path elsewhere = app.dir.path() / "elsewhere";
    store_session(elsewhere, "abc", 0);
    store_session(elsewhere, "def", 0);
    const fs::path elsewhere_sessions = elsewhere / ".tavrin" / "sessions";
    const auto stored = names_in(elsewhere_sessions / "abc");
    // names_in returns an empty list for a missing folder, so without this check the later
    // comparisons could pass with nothing stored at all.
    ASSERT_FALSE(stored.empty());

    struct Case {
        const char* why;
        std::function<void(const fs::path& work)> plant;
    };
    // The link sits one level deeper or higher in each case, at sessions, at .tavrin or at the
    // session folder itself. All three make abc under the work folder resolve to the real session
    // elsewhere.
    const Case cases[] =
        {
            {"the sessions folder is a link",
             [&](const fs::path& w) {
        fs::create_directories(w / ".tavrin");
        fs::create_directory_symlink(elsewhere_sessions, w / ".tavrin" / "sessions");
             }},
            {"the .tavrin folder is a link",
             [&](const fs::path& w) {
        fs::create_directories(w);
        fs::create_directory_symlink(elsewhere / ".tavrin", w / ".tavrin");
             }},
               {"the session folder is a link",
                [&](const fs::path& w) {
        fs::create_directories(w / ".tavrin" / "sessions");
        fs::create_directory_symlink(elsewhere_sessions / "abc", w / ".tavrin" / "sessions" / "abc");
                }},
        };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Each case gets its own work folder, w0 to w2, so a link planted for one cannot affect
        // the next.
        const fs::path w = app.dir.path() / ("w" + std::to_string(n++));
        c.plant(w);
        ASSERT_TRUE(app.states().work_dir.set(w.string()));
        EXPECT_EQ(call(app, "clear_agent_session", id_payload("abc")).value, Json());
        EXPECT_EQ(names_in(elsewhere_sessions / "abc"), stored);
        // With no ids to keep, the collector would take any session folder it accepts as an
        // orphan. The answer 0 shows that it does not count what lies behind a link.
        EXPECT_EQ(call(app, "gc_orphan_agent_sessions", Json{{"workDir", w.string()}, {"keepIds", Json::array()}})
                      .value,
                  Json(0));
        EXPECT_TRUE(fs::exists(elsewhere_sessions / "def" / "manifest.json"));
    }

    // A real folder without a manifest is not a session folder of ours.
    const fs::path w = app.dir.path() / "plain";
    fs::create_directories(w / ".tavrin" / "sessions" / "abc");
    std::ofstream(w / ".tavrin" / "sessions" / "abc" / "notes.txt") << "mine";
    ASSERT_TRUE(app.states().work_dir.set(w.string()));
    EXPECT_EQ(call(app, "clear_agent_session", id_payload("abc")).value, Json());
    EXPECT_TRUE(fs::exists(w / ".tavrin" / "sessions" / "abc" / "notes.txt"));
}

TEST(SessionMemory, ASessionOutForARunningTurnIsNotChanged)
{
    TestApp app;
    // Epoch 1 is older than the committed 2 and has a checkpoint, so it is a valid rollback
    // target. The refusal below can only come from the lease, and the same call succeeds once the
    // lease is back.
    store_session(work(app), "busy", 2, {checkpoint("busy", 1), checkpoint("busy", 2)});
    const fs::path folder = session_folder(work(app), "busy");
    const std::string manifest_before = tavrin::testing::read_text(folder / "manifest.json");
    {
        // Nothing was put in memory for this id, so the lease carries no session. The id still
        // counts as out, which is what the commands check.
        auto lease = app.states().sessions.take("busy");
        for (const char* command : {"drop_agent_memory", "clear_agent_session"}) {
            auto answer = call(app, command, id_payload(" busy "));
            EXPECT_FALSE(answer.ok) << command;
            EXPECT_EQ(answer.value, out_for_turn) << command;
        }
        auto rolled = rollback(app, "busy", 1);
        EXPECT_FALSE(rolled.ok);
        EXPECT_EQ(rolled.value, out_for_turn);
        EXPECT_EQ(call(app, "gc_orphan_agent_sessions",
                       Json{{"workDir", work(app).string()}, {"keepIds", Json::array()}})
                      .value,
                  Json(0))
            << "the running turn's folder is not collected";
        EXPECT_EQ(tavrin::testing::read_text(folder / "manifest.json"), manifest_before);
        EXPECT_EQ(names_in(folder / "checkpoints"), (std::vector<std::string>{"epoch-1.json", "epoch-2.json"}));
        // Reading is fine meanwhile.
        EXPECT_EQ(call(app, "list_session_checkpoints", id_payload("busy")).value.size(), 2u);
        // Putting a session back ends the pretended turn. From here on the id may be changed
        // again.
        lease.put_back(in_memory(2));
    }
    // Back from the turn: the same commands work.
    auto rolled = rollback(app, "busy", 1);
    EXPECT_TRUE(rolled.ok) << rolled.value;
    EXPECT_FALSE(held(app, "busy"));
    // The rollback has removed the session from memory, so a new one is needed for the drop to
    // have something to forget.
    app.states().sessions.put("busy", in_memory(1));
    EXPECT_EQ(call(app, "drop_agent_memory", id_payload("busy")).value, Json());
    EXPECT_FALSE(held(app, "busy"));
}

TEST(SessionCheckpoints, ListIsNewestFirstAndSkipsACorruptEpoch)
{
    TestApp app;
    // The character takes three bytes in UTF-8, so the summary is 200 characters but 600 bytes
    // long. A preview cut by bytes would differ from the expected 160 characters.
    std::string long_summary;
    for (int i = 0; i < 200; ++i)
        long_summary += "检";
    // The blanks around the summary are trimmed before the cut, so they do not count towards the
    // 160 characters. The ellipsis is added after them.
    auto third = checkpoint("s1", 3, "  " + long_summary + " ", "2025-03-01T10:00:00Z");
    third.compression_level = "aggressive";
    store_session(work(app), "s1", 3,
                  {checkpoint("s1", 1, "first\n", "2025-03-01T08:00:00Z"), checkpoint("s1", 2), third});
    // Replaces a valid checkpoint with JSON that breaks off. The temporary stream is closed at the
    // end of the statement, so the text is on disk before the list is read.
    std::ofstream(session_folder(work(app), "s1") / "checkpoints" / "epoch-2.json") << "{\"version\": 2, ";
    log::Capture capture(log::Level::warn);

    auto answer = call(app, "list_session_checkpoints", id_payload(" s1 "));
    ASSERT_TRUE(answer.ok) << answer.value;
    std::string preview;
    for (int i = 0; i < 160; ++i)
        preview += "检";
    // Comparing dumped text also fixes the order of the keys. Epoch 3 comes before 1, the broken
    // epoch 2 is left out, and "first\n" is previewed without its line break.
    EXPECT_EQ(dump_json(answer.value),
              "[{\"epoch\":3,\"parent_epoch\":2,\"compression_level\":\"aggressive\",\"summary_preview\":\"" + preview +
                  "…\",\"created_at\":\"2025-03-01T10:00:00Z\"},"
                  "{\"epoch\":1,\"parent_epoch\":0,\"compression_level\":\"full\",\"summary_preview\":\"first\","
                  "\"created_at\":\"2025-03-01T08:00:00Z\"}]");
    EXPECT_TRUE(capture.contains("corrupt checkpoint skipped"));
}

// The two commands treat a session without a folder differently: listing succeeds with an empty
// array, while rollback is an error. A bad id is refused by both with the same text.
TEST(SessionCheckpoints, ListAndRollbackRefusals)
{
    TestApp app;
    store_session(work(app), "s1", 2, {checkpoint("s1", 1), checkpoint("s1", 2)});
    app.states().sessions.put("fresh", in_memory(0));
    struct Case {
        std::string id;
        Json list_answer; // a text is the error
        std::string rollback_error;
    };
    // The ids are refused for their form before any folder is looked up. An id such as "../s1"
    // would otherwise climb out of the sessions folder.
    const Case cases[] = {
        {"", Json("会话 id 为空"), "会话 id 为空"},
        {" \t ", Json("会话 id 为空"), "会话 id 为空"},
        {std::string(129, 'a'), Json("无效会话 id"), "无效会话 id"},
        {"a b", Json("无效会话 id"), "无效会话 id"},
        {"../s1", Json("无效会话 id"), "无效会话 id"},
        // Never finished a turn: no folder, even though memory holds a session.
        {"fresh", Json::array(), "会话尚未落盘"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto listed = call(app, "list_session_checkpoints", id_payload(c.id));
        // The type of the expected answer decides which outcome is meant: an array stands for
        // success, a text for a refusal.
        EXPECT_EQ(listed.ok, c.list_answer.is_array());
        EXPECT_EQ(listed.value, c.list_answer);
        auto rolled = rollback(app, c.id, 1);
        EXPECT_FALSE(rolled.ok);
        EXPECT_EQ(rolled.value, c.rollback_error);
    }
    EXPECT_TRUE(held(app, "fresh"));

    // A file where the folder should be.
    fs::create_directories(work(app) / ".tavrin" / "sessions");
    std::ofstream(work(app) / ".tavrin" / "sessions" / "afile") << "x";
    EXPECT_EQ(call(app, "list_session_checkpoints", id_payload("afile")).value, Json::array());
    EXPECT_EQ(rollback(app, "afile", 0).value, "会话尚未落盘");

    // id_payload sends no targetEpoch, so the call is refused while its arguments are checked,
    // even though session s1 exists.
    auto missing_epoch = call(app, "rollback_session_epoch", id_payload("s1"));
    EXPECT_EQ(missing_epoch.value,
              "invalid args `targetEpoch` for command `rollback_session_epoch`: command rollback_session_epoch missing "
              "required key targetEpoch");

    // An unreadable checkpoint is listed with its own text, the others as they are.
    store::inject_fs_failure(store::FsOp::open, "epoch-1.json");
    auto unreadable = call(app, "list_session_checkpoints", id_payload("s1"));
    // Cleared before the assertions, because a failed ASSERT leaves the test at once and would
    // keep the injected failure in place for later tests.
    store::clear_fs_failures();
    ASSERT_TRUE(unreadable.ok) << unreadable.value;
    ASSERT_EQ(unreadable.value.size(), 2u);
    // The newest comes first, so index 0 is epoch 2 and index 1 the unreadable epoch 1. An open
    // error keeps the entry in the list, whereas a checkpoint with broken JSON is skipped.
    EXPECT_FALSE(unreadable.value[0].contains("unreadable"));
    EXPECT_EQ(unreadable.value[1]["epoch"], 1);
    EXPECT_EQ(unreadable.value[1]["unreadable"], "Input/output error (os error 5)");

    ASSERT_TRUE(app.states().work_dir.set(" "));
    EXPECT_EQ(call(app, "list_session_checkpoints", id_payload("s1")).value, "未绑定工作区");
    EXPECT_EQ(rollback(app, "s1", 1).value, "未绑定工作区");
    // An exception thrown while the work directory is locked leaves the lock marked as failed, and
    // later commands answer with that error instead of using the path. It is not reset here, so
    // these checks come last.
    try {
        (void)app.states().work_dir.work_dir->with([](std::string&) -> int { throw std::runtime_error("failed"); });
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(call(app, "list_session_checkpoints", id_payload("s1")).value, "工作区锁定失败");
    EXPECT_EQ(rollback(app, "s1", 1).value, "工作区锁定失败");
    EXPECT_EQ(call(app, "diff_session_checkpoints", Json{{"chatSessionId", "s1"}, {"fromEpoch", 1}, {"toEpoch", 2}})
                  .value,
              "工作区锁定失败");
}

// Rolling back from 6 to 4 removes the checkpoints of 5 and 6, keeps 3 and 4, sets the committed
// epoch to 4 and drops the session from memory.
TEST(SessionCheckpoints, RollbackKeepsOnlyCheckpointsUpToTheTarget)
{
    TestApp app;
    // The blanks and the line break show which texts are trimmed: the answer's summary returns
    // them unchanged, while resume_text starts with the trimmed "summary four".
    auto target = checkpoint("s1", 4, "  summary four \n", "2025-03-01T09:00:00Z");
    target.goals = {"ship it"};
    target.decisions = {{"use the store", "", {}}};
    store_session(work(app), "s1", 6, {checkpoint("s1", 3), target, checkpoint("s1", 5), checkpoint("s1", 6, "six")});
    const fs::path folder = session_folder(work(app), "s1");
    // A leftover of a half-written checkpoint above the target has to go too, so the folder is
    // expected to hold exactly two files afterwards.
    std::ofstream(folder / "checkpoints" / "epoch-5.json.tmp") << "half";
    app.states().sessions.put("s1", in_memory(6));

    auto answer = rollback(app, " s1 ", 4);
    ASSERT_TRUE(answer.ok) << answer.value;
    // The summary is followed by one section for goals and one for decisions, with blank lines
    // between them. The empty second text and the empty list of the decision add nothing.
    const std::string resume = "summary four\n\nGoals:\n- ship it\n\nDecisions:\n- use the store";
    EXPECT_EQ(names_in(folder / "checkpoints"), (std::vector<std::string>{"epoch-3.json", "epoch-4.json"}));
    const auto manifest = stored_manifest(folder);
    EXPECT_EQ(manifest.committed_epoch, 4u);
    EXPECT_EQ(manifest.restore_degraded, "manual_rollback_to_4");
    EXPECT_EQ(manifest.session_id, "s1");
    EXPECT_FALSE(held(app, "s1")) << "the next turn reads the rolled-back session from disk";

    // Loads the folder from disk to see what a later turn would start from: a system message and
    // one message with the resume text under the heading for epoch 4, in place of the old
    // conversation.
    auto loaded = persist::load_session(folder);
    ASSERT_TRUE(loaded && *loaded);
    const auto& messages = (*loaded)->session.messages;
    // The checks below index both messages, so a wrong count has to end the test here.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(llm::first_text(messages[0].content), "You are a coding agent. Conversation restored from a checkpoint.");
    EXPECT_EQ(llm::first_text(messages[1].content), "[Restored checkpoint epoch 4]\n\n" + resume);
    // The usage meter shows the restored session's context, not the one rolled back.
    const auto restored_tokens = agent::estimate_tokens(messages);
    EXPECT_GT(restored_tokens, 0u);
    EXPECT_EQ(dump_json(answer.value), dump_json(Json{{"epoch", 4},
                                                      {"summary", "  summary four \n"},
                                                      {"resume_text", resume},
                                                      {"context_tokens", restored_tokens}}));
}

// A refusal must leave the manifest, the checkpoints and the session in memory as they were, so
// all three are compared after the failed calls.
TEST(SessionCheckpoints, ARefusedRollbackChangesNothing)
{
    TestApp app;
    store_session(work(app), "s1", 5, {checkpoint("s1", 3), checkpoint("s1", 5)});
    const fs::path folder = session_folder(work(app), "s1");
    const std::string manifest_before = tavrin::testing::read_text(folder / "manifest.json");
    app.states().sessions.put("s1", in_memory(5));

    struct Case {
        std::uint32_t target;
        const char* error;
    };
    // The age is checked before the checkpoint is looked up. Target 5 equals the committed epoch
    // and is not older, 9 is newer and gets the same error although it has no checkpoint, and 4 is
    // old enough but was never stored.
    const Case cases[] = {
        {5, "rollback target 5 must be older than committed 5"},
        {9, "rollback target 9 must be older than committed 5"},
        {4, "checkpoint epoch 4 not found"},
    };
    for (const auto& c : cases) {
        auto answer = rollback(app, "s1", c.target);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value, c.error);
    }
    EXPECT_TRUE(held(app, "s1"));
    EXPECT_EQ(tavrin::testing::read_text(folder / "manifest.json"), manifest_before);
    EXPECT_EQ(names_in(folder / "checkpoints"), (std::vector<std::string>{"epoch-3.json", "epoch-5.json"}));

    // Without a readable manifest the committed epoch is 0, so nothing is older.
    for (const char* damage : {"missing", "corrupt"}) {
        SCOPED_TRACE(damage);
        // The first pass leaves the manifest missing. In the second pass there is nothing to
        // remove, which is no error, and a broken manifest is written instead.
        fs::remove(folder / "manifest.json");
        if (std::string_view(damage) == "corrupt")
            std::ofstream(folder / "manifest.json") << "{\"version\": ";
        // Epoch 3 has a valid checkpoint on disk, yet it is refused, because 3 is not older than
        // the assumed 0.
        EXPECT_EQ(rollback(app, "s1", 3).value, "rollback target 3 must be older than committed 0");
    }
    EXPECT_TRUE(held(app, "s1"));
}
