// Checkpoints: building from a summary, the file form and its strict reader, commit and
// pruning, listing, loading, previews, resume text and the list diff.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "session/checkpoint.hpp"
#include "session/checkpoint_store.hpp"
#include "session/diff.hpp"
#include "session/manifest.hpp"
#include "session/save.hpp"
#include "store_test_support.hpp"

namespace tavrin::persist::test {
namespace {

namespace fs = std::filesystem;
using tavrin::testing::read_text;
using tavrin::testing::TempDir;

// Builds a checkpoint for session "abc" with a fixed range and a fresh fixed clock, so a test
// varies just the text and the parent. The epoch is not passed in: build_checkpoint derives it
// from the parent, so parent 6 gives epoch 7.
Checkpoint built(std::string_view summary, std::uint32_t parent = 0)
{
    auto clock = fixed_clock();
    return build_checkpoint("abc", parent, summary, "full", {0, 4}, clock);
}

// Reduces the decisions to their `what` texts, in order, so a test can compare them with a plain
// list of strings.
std::vector<std::string> whats(const Checkpoint& cp)
{
    std::vector<std::string> out;
    for (const auto& d : cp.decisions)
        out.push_back(d.what);
    return out;
}

// Puts one line at a time behind an anchor goal and checks all three lists, so a line that lands
// in the wrong list, or in two, fails. An empty expected field means that list must gain nothing.
TEST(CheckpointBuild, SortsSummaryLinesIntoGoalsDecisionsAndOpenItems)
{
    struct Case {
        std::string line;
        std::string goal, decision, open; // the one expected item, where it lands
    };
    // The cases pin down how words match. "Goalkeeper" is a goal because a match at the start of
    // the line needs no word end, while "the goal is hidden" has the word too late and becomes a
    // decision. For open items the place does not matter: "reopened the bug" matches inside a
    // word. The Chinese goal word also counts in mid-line, as in "本周目标：发布".
    const std::vector<Case> cases = {
        {"- TODO write tests", "", "", "TODO write tests"},
        {"- • keep bullet", "", "• keep bullet", ""},
        {"-*•-", "", "", ""}, // only bullets: skipped
        {"- -", "", "-", ""}, // dash, space, dash: the run ends at the space
        {"Goal: ship it, keep open", "", "", "Goal: ship it, keep open"}, // open items first
        {"Tasks for today", "Tasks for today", "", ""},
        {"Goalkeeper", "Goalkeeper", "", ""},
        {"TASK one", "TASK one", "", ""},
        {"the goal is hidden", "", "the goal is hidden", ""},
        {"reopened the bug", "", "", "reopened the bug"},
        {"本周目标：发布", "本周目标：发布", "", ""},
        {"任务未完成", "", "", "任务未完成"},
        {"  \t  ", "", "", ""},
    };
    for (const auto& c : cases) {
        // A goal line first keeps the fallback goal out of the way.
        Checkpoint cp = built("goal: anchor\n" + c.line + "\n");
        // Steps over goals[0], the anchor, so what remains came from the line under test. This
        // relies on the anchor having been taken as a goal; with an empty list the step would go
        // past the end.
        std::vector<std::string> goals(cp.goals.begin() + 1, cp.goals.end());
        EXPECT_EQ(goals, c.goal.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.goal}) << c.line;
        EXPECT_EQ(whats(cp), c.decision.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.decision})
            << c.line;
        EXPECT_EQ(cp.open_items, c.open.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.open})
            << c.line;
    }
}

TEST(CheckpointBuild, FillsRecordAndLimitsDecisions)
{
    std::string summary;
    // The "\r\n" endings must not reach the items, which are compared without "\r", yet
    // summary_natural must still hold them, as it is compared with the whole input.
    for (int i = 1; i <= 14; ++i)
        summary += "decision " + std::to_string(i) + "\r\n";
    // These come after the decision limit has been reached and must still be sorted into the open
    // items.
    summary += "todo a\ntodo b\n";
    Checkpoint cp = built(summary, 6);
    // Fourteen decision lines go in and the first twelve stay, so the last one kept is "decision
    // 12", not "decision 14".
    ASSERT_EQ(cp.decisions.size(), 12u);
    EXPECT_EQ(cp.decisions.back().what, "decision 12");
    EXPECT_EQ(cp.open_items, (std::vector<std::string>{"todo a", "todo b"}));
    // No goal line: the first line becomes the goal.
    EXPECT_EQ(cp.goals, (std::vector<std::string>{"decision 1"}));
    EXPECT_EQ(cp.version, 2u);
    EXPECT_EQ(cp.session_id, "abc");
    EXPECT_EQ(cp.epoch, 7u);
    EXPECT_EQ(cp.parent_epoch, 6u);
    EXPECT_EQ(cp.summary_natural, summary);
    EXPECT_EQ(cp.created_at, "2025-03-01T08:15:42Z");
    EXPECT_TRUE(cp.artifacts.empty());

    // The parent is already the largest 32-bit value. The epoch stays there, where a plain add of
    // one would wrap round to 0.
    EXPECT_EQ(built("x", 4294967295u).epoch, 4294967295u);

    // With no text there is no first line to fall back on, so even the goals stay empty.
    Checkpoint empty = built("");
    EXPECT_TRUE(empty.goals.empty() && empty.decisions.empty() && empty.open_items.empty());
    EXPECT_EQ(empty.summary_natural, "");

    // The fallback goal is the raw first line, trimmed and cut to 200 characters.
    std::string long_line = "  * " + std::string(300, 'x') + "é";
    // Once trimmed, the line starts with "* ", which uses 2 of the 200 characters and leaves room
    // for 198 of the 300 x's. The bullet counts and stays, unlike the "- " that a sorted line
    // loses.
    Checkpoint fallback = built(long_line);
    ASSERT_EQ(fallback.goals.size(), 1u);
    EXPECT_EQ(fallback.goals[0], "* " + std::string(198, 'x'));
}

TEST(CheckpointBuild, SessionCheckpointTakesCondensedSummaryAndRange)
{
    auto clock = fixed_clock();
    // The user message carries a marker line and an intro before a blank line. The summary is
    // expected to begin after that blank line, so neither of them may show up in the checkpoint or
    // become its fallback goal.
    AgentSession s =
        session_of({msg(llm::Role::system, "sys"),
                    msg(llm::Role::user, "[Earlier conversation — condensed]\nintro\n\ngoal: port it\nuse X"),
                    msg(llm::Role::assistant, "ok")},
                   3);
    Checkpoint cp = checkpoint_for_session("abc", s, clock);
    // The checkpoint takes the session's own epoch, 3, and names the one below it as its parent.
    EXPECT_EQ(cp.parent_epoch, 2u);
    EXPECT_EQ(cp.epoch, 3u);
    EXPECT_EQ(cp.compression_level, "full");
    // Three messages give {0, 2}: the second number is the index of the last message, not the
    // count.
    EXPECT_EQ(cp.msg_range, (std::pair<std::uint64_t, std::uint64_t>{0, 2}));
    EXPECT_EQ(cp.summary_natural, "goal: port it\nuse X");
    EXPECT_EQ(cp.goals, (std::vector<std::string>{"goal: port it"}));

    // At epoch 0 with no messages there is nothing to subtract from. The epoch still comes out as
    // 1 and the range as {0, 0}, so that range alone does not prove that a message exists.
    Checkpoint fresh = checkpoint_for_session("abc", session_of({}, 0), clock);
    EXPECT_EQ(fresh.epoch, 1u);
    EXPECT_EQ(fresh.msg_range, (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
    EXPECT_EQ(fresh.summary_natural, "");
}

// Compares the whole text byte for byte, so a change in key order, indent or the final newline
// fails here, and then reads the same text back.
TEST(CheckpointFile, ExactTextAndRoundTrip)
{
    Checkpoint cp;
    cp.session_id = "abc";
    cp.epoch = 2;
    cp.parent_epoch = 1;
    cp.compression_level = "full";
    cp.msg_range = {0, 9};
    cp.summary_natural = "a \"q\" \\ \t\x01/é";
    cp.goals = {"g1"};
    // The first decision has no `why` and no `files`, and its text must leave out both keys. The
    // top-level open_items list is empty as well but is still written, as [].
    cp.decisions = {{"use X", "", {}}, {"use Y", "fast", {"a.cpp"}}};
    // The empty third field must leave no key behind in the text.
    cp.artifacts = {{"a1", "Report", "", "out/r.md"}};
    cp.created_at = "2025-03-01T08:15:42Z";
    const std::string expected = "{\n"
                                 "  \"version\": 2,\n"
                                 "  \"session_id\": \"abc\",\n"
                                 "  \"epoch\": 2,\n"
                                 "  \"parent_epoch\": 1,\n"
                                 "  \"compression_level\": \"full\",\n"
                                 "  \"msg_range\": [\n"
                                 "    0,\n"
                                 "    9\n"
                                 "  ],\n"
                                 "  \"summary_natural\": \"a \\\"q\\\" \\\\ \\t\\u0001/é\",\n"
                                 "  \"goals\": [\n"
                                 "    \"g1\"\n"
                                 "  ],\n"
                                 "  \"decisions\": [\n"
                                 "    {\n"
                                 "      \"what\": \"use X\"\n"
                                 "    },\n"
                                 "    {\n"
                                 "      \"what\": \"use Y\",\n"
                                 "      \"why\": \"fast\",\n"
                                 "      \"files\": [\n"
                                 "        \"a.cpp\"\n"
                                 "      ]\n"
                                 "    }\n"
                                 "  ],\n"
                                 "  \"open_items\": [],\n"
                                 "  \"artifacts\": [\n"
                                 "    {\n"
                                 "      \"local_id\": \"a1\",\n"
                                 "      \"title\": \"Report\",\n"
                                 "      \"relative_path\": \"out/r.md\"\n"
                                 "    }\n"
                                 "  ],\n"
                                 "  \"created_at\": \"2025-03-01T08:15:42Z\"\n"
                                 "}\n";
    EXPECT_EQ(checkpoint_text(cp), expected);
    auto back = parse_checkpoint(expected);
    ASSERT_TRUE(back) << back.error().message;
    // Equality holds only if the reader turns the left-out keys back into empty values.
    EXPECT_EQ(*back, cp);
}

// The reader is strict about required keys, types and number ranges, but open to additions: an
// unknown key or another version number does not stop it.
TEST(CheckpointFile, ReaderAcceptsAndRefuses)
{
    auto clock = fixed_clock();
    // A form known to read. Most cases change one thing in it, so a refusal can be put down to
    // that change.
    Json base = checkpoint_json(build_checkpoint("abc", 0, "goal: g\ndo it", "full", {0, 3}, clock));
    // Works on a copy of `base`, so a change made for one case does not carry over into the next.
    auto with = [&](auto change) {
        Json j = base;
        change(j);
        return dump_json(j, 2);
    };
    struct Case {
        std::string name;
        std::string text;
        bool reads;
    };
    // The epoch 4294967296 is one above the largest 32-bit value and must be refused, not cut down
    // to 0. After the closing brace white space may follow, but one more letter or a second value
    // makes the text invalid.
    const std::vector<Case> cases = {
        {"as written", dump_json(base, 2), true},
        {"trailing blank lines", dump_json(base, 2) + "\n \t\r\n", true},
        {"version 7", with([](Json& j) { j["version"] = 7; }), true},
        {"extra key", with([](Json& j) {
             j["extra"] = {1, 2};
         }),
         true},
        {"decision without why and files", with([](Json& j) {
             // Json::array fixes the outer level as an array; the braces inside it hold one key
             // and value pair and so form an object.
             j["decisions"] = Json::array({{{"what", "w"}}});
         }),
         true},
        {"no artifacts", with([](Json& j) { j.erase("artifacts"); }), false},
        {"three-number range", with([](Json& j) {
             j["msg_range"] = {0, 1, 2};
         }),
         false},
        {"text after the value", dump_json(base, 2) + "x", false},
        {"second value", dump_json(base, 2) + "{}", false},
        {"empty", "", false},
        {"cut short", dump_json(base, 2).substr(0, 40), false},
        {"epoch too large", with([](Json& j) { j["epoch"] = 4294967296ull; }), false},
        {"negative epoch", with([](Json& j) { j["parent_epoch"] = -1; }), false},
        {"fractional version", with([](Json& j) { j["version"] = 2.5; }), false},
        {"null summary", with([](Json& j) { j["summary_natural"] = nullptr; }), false},
        {"decision without what", with([](Json& j) {
             j["decisions"] = Json::array({{{"why", "w"}}});
         }),
         false},
        {"decision as array", with([](Json& j) { j["decisions"] = Json::array({Json::array({"w"})}); }), false},
        {"artifact without title", with([](Json& j) {
             j["artifacts"] = Json::array({{{"local_id", "a"}}});
         }),
         false},
        {"array instead of object", "[2]", false},
        {"duplicate key", "{\"version\": 2, \"version\": 2}", false},
    };
    for (const auto& c : cases) {
        // The reader's message joins the failure text only when there is an error to ask for,
        // which is why the output below tests `r` first.
        auto r = parse_checkpoint(c.text);
        EXPECT_EQ(r.has_value(), c.reads) << c.name << (r ? "" : ": " + r.error().message);
    }
}

TEST(CheckpointStore, FileNamesListByTheirNumber)
{
    struct Case {
        std::string name;
        std::optional<std::uint32_t> epoch;
    };
    // Leading zeros and one plus sign are accepted, while a space, a minus or text after the
    // digits is not, and prefix and suffix must match in case. 4294967295 is the largest number
    // that fits; one more gives no epoch instead of wrapping.
    const std::vector<Case> cases = {
        {"epoch-1.json", 1},
        {"epoch-007.json", 7},
        {"epoch-+3.json", 3},
        {"epoch-4294967295.json", 4294967295u},
        {"epoch-4294967296.json", std::nullopt},
        {"epoch-.json", std::nullopt},
        {"epoch--1.json", std::nullopt},
        {"epoch- 1.json", std::nullopt},
        {"epoch-+.json", std::nullopt},
        {"epoch-1.json.tmp", std::nullopt},
        {"Epoch-1.json", std::nullopt},
        {"epoch-1.JSON", std::nullopt},
        {"epoch-1x.json", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(checkpoint_epoch_of(c.name), c.epoch) << c.name;

    TempDir dir;
    fs::path session = dir.path() / ".tavrin" / "sessions" / "abc";
    EXPECT_TRUE(list_checkpoint_epochs(session)->empty());            // no folder at all
    // Listing goes by name alone, so this folder counts as epoch 9 in the list below. Loading is
    // stricter and finds no checkpoint in a folder.
    fs::create_directories(session / "checkpoints" / "epoch-9.json"); // a folder named like one
    for (const char* name : {"epoch-5.json", "epoch-010.json", "epoch-2.json.tmp", "notes.txt"})
        dir.write((fs::path(".tavrin/sessions/abc/checkpoints") / name).string(), "x");
    // The order is by number: sorted by name, epoch-010.json would come before epoch-5.json. The
    // .tmp file and notes.txt are passed over.
    EXPECT_EQ(*list_checkpoint_epochs(session), (std::vector<std::uint32_t>{5, 9, 10}));
    // The path is made from the number without padding, so a file listed from a padded name such
    // as epoch-010.json is not the one this function points to.
    EXPECT_EQ(checkpoint_path(session, 7), session / "checkpoints" / "epoch-7.json");
}

// Fixture for tests that save and prune for real. The manifest, clock and session folder are
// shared by the commits of one test, so order matters: a successful commit raises
// manifest.committed_epoch, and the next must be above it.
class CheckpointCommit : public StoredSessionTest {
protected:
    // Needs an epoch of at least 1, since 0 would make the unsigned parent wrap to the largest
    // value. build_checkpoint adds the one back, so cp(3) has parent 2, epoch 3 and the goal
    // "goal: g3".
    Checkpoint cp(std::uint32_t epoch)
    {
        return build_checkpoint("abc", epoch - 1, "goal: g" + std::to_string(epoch), "full", {0, 0}, clock);
    }

    // A state of `epoch` stored with its checkpoint, then pruned as a finished turn is.
    Result<void> commit(std::uint32_t epoch)
    {
        // TRY returns at once when the save fails, so pruning runs only behind a save that went
        // through. The prune result is dropped; tests that care about it look at the log or the
        // folder.
        TRY(save_session_with_checkpoint(session, session_of({}, epoch), cp(epoch), manifest, clock));
        (void)prune_checkpoints(session);
        return {};
    }
};

TEST_F(CheckpointCommit, RefusesStaleEpochBeforeTouchingAnything)
{
    manifest.committed_epoch = 3;
    // An equal epoch is as stale as a lower one: with 3 committed, both 3 and 2 are refused.
    for (std::uint32_t epoch : {3u, 2u}) {
        auto r = commit(epoch);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, fmt::format("stale checkpoint epoch {} (committed=3)", epoch));
    }
    // Not even the folder was made, which shows that the epoch is checked before the first write.
    EXPECT_FALSE(present(dir.path() / ".tavrin"));
    EXPECT_EQ(manifest.committed_epoch, 3u);
}

TEST_F(CheckpointCommit, CommitsWritesManifestAndKeepsNewestThree)
{
    log::Capture capture;
    // Moves the clock off its start so that updated_at shows the time of the commit: 08:15:42 plus
    // 60 seconds is 08:16:42.
    clock.advance(std::chrono::seconds(60));
    ASSERT_TRUE(commit(1));
    // cp(1) is built anew here and matches the stored one because the clock has not moved since
    // the commit. Advancing it in between would change created_at.
    EXPECT_EQ(read_text(checkpoint_path(session, 1)), checkpoint_text(cp(1)));
    EXPECT_EQ(manifest.committed_epoch, 1u);
    EXPECT_EQ(manifest.updated_at, "2025-03-01T08:16:42Z");
    EXPECT_EQ(*parse_manifest(read_text(session / "manifest.json")), manifest);

    // A leftover temporary file of an epoch that gets pruned goes with it; one of an
    // epoch without a checkpoint file is never listed and stays.
    dir.write(".tavrin/sessions/abc/checkpoints/epoch-1.json.tmp", "partial");
    dir.write(".tavrin/sessions/abc/checkpoints/epoch-42.json.tmp", "partial");
    for (std::uint32_t epoch = 2; epoch <= 3; ++epoch)
        ASSERT_TRUE(commit(epoch));
    // Epochs 1 to 3 just fill the limit, so nothing has been removed and nothing is logged yet.
    EXPECT_TRUE(logged(capture, "tavrin::agent::persist", log::Level::info).empty());

    ASSERT_TRUE(commit(4));
    EXPECT_EQ(*list_checkpoint_epochs(session), (std::vector<std::uint32_t>{2, 3, 4}));
    EXPECT_FALSE(present(session / "checkpoints" / "epoch-1.json.tmp"));
    auto infos = logged(capture, "tavrin::agent::persist", log::Level::info);
    ASSERT_EQ(infos.size(), 1u);
    // The temporary file of epoch 1 went too, but the count is of checkpoints, so it says 1 and
    // not 2.
    EXPECT_EQ(infos[0], "session autopilot gc checkpoints_removed=1 outputs_removed=0 path=" + session.string());

    ASSERT_TRUE(commit(5));
    EXPECT_EQ(*list_checkpoint_epochs(session), (std::vector<std::uint32_t>{3, 4, 5}));
    EXPECT_TRUE(present(session / "checkpoints" / "epoch-42.json.tmp"));
    EXPECT_EQ(manifest.committed_epoch, 5u);
    EXPECT_TRUE(store_warnings(capture).empty());
}

TEST_F(CheckpointCommit, FailedWriteLeavesCommittedStateAlone)
{
    FaultGuard guard;
    ASSERT_TRUE(commit(1));
    // Breaks the rename of epoch-2.json, which comes before the manifest is updated. Memory and
    // disk must both still name epoch 1.
    store::inject_fs_failure(store::FsOp::rename, "epoch-2.json");
    ASSERT_FALSE(commit(2));
    EXPECT_EQ(manifest.committed_epoch, 1u);
    EXPECT_EQ(parse_manifest(read_text(session / "manifest.json"))->committed_epoch, 1u);
    EXPECT_FALSE(present(checkpoint_path(session, 2)));
    store::clear_fs_failures();

    // The manifest write fails after the file is committed: memory names the new epoch.
    store::inject_fs_failure(store::FsOp::rename, "manifest.json");
    // Epoch 2 can be tried again because the first attempt left the committed epoch at 1.
    ASSERT_FALSE(commit(2));
    EXPECT_EQ(manifest.committed_epoch, 2u);
    EXPECT_TRUE(present(checkpoint_path(session, 2)));
    // The stored manifest now lags behind memory: it names epoch 1 although epoch-2.json is in
    // place. Another commit(2) with this manifest object would be refused as stale.
    EXPECT_EQ(parse_manifest(read_text(session / "manifest.json"))->committed_epoch, 1u);
}

TEST_F(CheckpointCommit, PruneDeletesByCanonicalNameAndWarnsWhenItCannot)
{
    // Listed as epoch 1, but deleting goes by "epoch-1.json", which is not there.
    dir.write(".tavrin/sessions/abc/checkpoints/epoch-001.json", checkpoint_text(cp(1)));
    log::Capture capture;
    for (std::uint32_t epoch = 2; epoch <= 4; ++epoch)
        ASSERT_TRUE(commit(epoch));
    // Epoch 4 is the first commit to bring the list to four entries, so the delete of epoch 1 has
    // been tried once and has left one warning.
    EXPECT_EQ(store_warnings(capture),
              (std::vector<std::string>{
                  "failed to prune checkpoint e=No such file or directory (os error 2) epoch=1"}));
    EXPECT_TRUE(present(session / "checkpoints" / "epoch-001.json"));
    // Nothing was removed, so there is no info line about removals.
    EXPECT_TRUE(logged(capture, "tavrin::agent::persist", log::Level::info).empty());
    // A pruning failure never fails the commit, and is tried again every time.
    ASSERT_TRUE(commit(5));
    // Five epochs are listed and 3 to 5 are kept. Epoch 2 is deleted, while epoch 1 fails again,
    // stays in the list and adds the second warning.
    EXPECT_EQ(*list_checkpoint_epochs(session), (std::vector<std::uint32_t>{1, 3, 4, 5}));
    EXPECT_EQ(store_warnings(capture).size(), 2u);
}

TEST_F(CheckpointCommit, PruneWithoutCheckpointsStillRemovesOrphanOutputs)
{
    // The message log is empty, so nothing in it can refer to the output file written next. That
    // makes the file an orphan, to be removed although there is no checkpoint to prune.
    dir.write(".tavrin/sessions/abc/messages.jsonl", "");
    dir.write(".tavrin/sessions/abc/outputs/call_1-3.txt", "old");
    auto counts = prune_checkpoints(session);
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->checkpoints_removed, 0u);
    EXPECT_EQ(counts->outputs_removed, 1u);
}

TEST_F(CheckpointCommit, LoadAndListSkipMissingAndCorruptFiles)
{
    for (std::uint32_t epoch = 1; epoch <= 3; ++epoch)
        ASSERT_TRUE(commit(epoch));
    dir.write(".tavrin/sessions/abc/checkpoints/epoch-2.json", "{not json");
    // A file whose content names another epoch is listed under its file name.
    Checkpoint other = cp(3);
    other.epoch = 30;
    dir.write(".tavrin/sessions/abc/checkpoints/epoch-3.json", checkpoint_text(other));

    log::Capture capture;
    auto rows = list_checkpoints(session);
    ASSERT_TRUE(rows) << rows.error().message;
    ASSERT_EQ(rows->size(), 2u);
    // This row comes from epoch-3.json, but its epoch is the 30 found in the content.
    EXPECT_EQ((*rows)[0].epoch, 30u);
    EXPECT_EQ((*rows)[1], (CheckpointSummary{1, 0, "full", "goal: g1", "2025-03-01T08:15:42Z"}));
    auto warnings = store_warnings(capture);
    ASSERT_EQ(warnings.size(), 1u);
    // Checks the start and the end of the warning; the wording of the parse error between them is
    // left open.
    EXPECT_TRUE(warnings[0].starts_with("corrupt checkpoint skipped e=")) << warnings[0];
    EXPECT_NE(warnings[0].find(" epoch=2 path=" + checkpoint_path(session, 2).string()), std::string::npos);

    EXPECT_EQ(
        checkpoint_summary_json((*rows)[1]).dump(),
        R"({"epoch":1,"parent_epoch":0,"compression_level":"full","summary_preview":"goal: g1","created_at":"2025-03-01T08:15:42Z"})");

    // The star opens the Result, so these checks look at the optional inside. A missing file, a
    // folder and a link all count as "no checkpoint" and not as an error.
    EXPECT_FALSE(*load_checkpoint(session, 7)); // missing
    fs::create_directories(session / "checkpoints" / "epoch-8.json");
    EXPECT_FALSE(*load_checkpoint(session, 8)); // a folder
    // The target is a good checkpoint, so a load that followed the link would return it and fail
    // the next check.
    fs::create_symlink(checkpoint_path(session, 1), checkpoint_path(session, 9));
    EXPECT_FALSE(*load_checkpoint(session, 9)); // a link is never read through
    EXPECT_EQ(**load_checkpoint(session, 1), cp(1));

    TempDir empty;
    EXPECT_TRUE(list_checkpoints(empty.path() / ".tavrin" / "sessions" / "x")->empty());
}

// One file that cannot be read (an I/O error, past the size bound) does not hide the
// others: it is listed under its epoch with the error, the rest as usual.
TEST_F(CheckpointCommit, AnUnreadableCheckpointIsMarkedAndTheOthersListed)
{
    FaultGuard guard;
    for (std::uint32_t epoch = 1; epoch <= 4; ++epoch)
        ASSERT_TRUE(commit(epoch));
    // Pruning keeps three; put the oldest back.
    dir.write(".tavrin/sessions/abc/checkpoints/epoch-1.json", checkpoint_text(cp(1)));
    // Grows the file to 2^40 bytes, 1 TiB, to put it past the size bound. The added part is a
    // hole, so it takes hardly any disk space where the file system supports that.
    std::filesystem::resize_file(checkpoint_path(session, 2), std::uintmax_t(1) << 40); // sparse
    store::inject_fs_failure(store::FsOp::open, "epoch-3.json", EIO);
    auto rows = list_checkpoints(session);
    store::clear_fs_failures();
    ASSERT_TRUE(rows) << rows.error().message;
    // Four files give four rows, newest first, with the two bad ones in their places. This differs
    // from a file that can be read but not parsed, which gets no row at all.
    ASSERT_EQ(rows->size(), 4u);
    EXPECT_EQ((*rows)[0], (CheckpointSummary{4, 3, "full", "goal: g4", "2025-03-01T08:15:42Z"}));
    // With no content to read, the epoch can come only from the file name.
    EXPECT_EQ((*rows)[1].epoch, 3u);
    EXPECT_EQ((*rows)[1].unreadable, "Input/output error (os error 5)");
    EXPECT_EQ((*rows)[2].epoch, 2u);
    EXPECT_TRUE((*rows)[2].unreadable);
    EXPECT_EQ((*rows)[3], (CheckpointSummary{1, 0, "full", "goal: g1", "2025-03-01T08:15:42Z"}));
    // A readable row keeps its exact form; a marked one adds the mark after it.
    EXPECT_EQ(
        checkpoint_summary_json((*rows)[1]).dump(),
        R"j({"epoch":3,"parent_epoch":0,"compression_level":"","summary_preview":"","created_at":"","unreadable":"Input/output error (os error 5)"})j");
}

TEST(CheckpointText, SummaryPreviewCutsAt160Characters)
{
    EXPECT_EQ(summary_preview(std::string(160, 'a')), std::string(160, 'a'));
    // The mark is added on top of the 160 kept characters, so a cut preview has 161.
    EXPECT_EQ(summary_preview(std::string(161, 'a')), std::string(160, 'a') + "…");
    std::string wide;
    for (int i = 0; i < 161; ++i)
        wide += "é";
    // The limit counts characters, not bytes: "é" takes 2 bytes in UTF-8, so 160 of them are 320
    // bytes. The white space at both ends is trimmed first and does not use up the limit.
    EXPECT_EQ(summary_preview(" \n" + wide + "\t"), wide.substr(0, 320) + "…");
    EXPECT_EQ(summary_preview(" \t\n "), "");
}

TEST(CheckpointText, ResumeTextSections)
{
    Checkpoint cp;
    cp.summary_natural = "  Fixed the parser.  ";
    cp.goals = {"g1", "g2"};
    cp.decisions = {{"use X", "faster", {"x.cpp"}}};
    cp.artifacts = {{"a1", "Report", "h", "p"}};
    // Sections are parted by a blank line, and the empty "Open" one is left out with its heading.
    // A decision shows its `why` in parentheses but not its files, and an artifact just its title
    // and id.
    EXPECT_EQ(checkpoint_resume_text(cp), "Fixed the parser.\n\nGoals:\n- g1\n- g2\n\nDecisions:\n- use X (faster)\n\n"
                                          "Artifacts:\n- Report (a1)");

    Checkpoint lists_only;
    // A summary of white space alone counts as none, so the text starts with the first section and
    // no blank lines before it.
    lists_only.summary_natural = " \n ";
    // The line break inside the item is kept, so "b" starts a line without a dash.
    lists_only.open_items = {"todo: a\nb"};
    lists_only.decisions = {{"plain", "", {}}};
    // An empty id still prints its parentheses, unlike an empty `why`, which drops them.
    lists_only.artifacts = {{"", "T", "", ""}};
    EXPECT_EQ(checkpoint_resume_text(lists_only), "Decisions:\n- plain\n\nOpen:\n- todo: a\nb\n\nArtifacts:\n- T ()");
    EXPECT_EQ(checkpoint_resume_text(Checkpoint{}), "");
}

TEST(CheckpointDiff, ListsAndSections)
{
    using V = std::vector<std::string>;
    struct Case {
        V older, newer, added, removed;
    };
    // Order does not matter, as {"a", "b"} against {"b", "a"} gives no change. Repeats are kept:
    // two x's missing from the older list give two additions. Items match by exact text, so "Item"
    // and " item" are one removal and one addition.
    const std::vector<Case> cases = {
        {{"a", "b"}, {"b", "c"}, {"c"}, {"a"}},     {{"a", "b"}, {"b", "a"}, {}, {}},
        {{}, {"x", "x"}, {"x", "x"}, {}},           {{"a", "a", "b"}, {"b"}, {}, {"a", "a"}},
        {{"Item"}, {" item"}, {" item"}, {"Item"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(diff_lists(c.older, c.newer), (ListDiff{c.added, c.removed}));

    // Starts with a line already in place to show that sections are appended after it.
    std::vector<std::string> lines{"heading"};
    render_diff_section(lines, "L", {"c"}, {"a"});
    // With nothing added or removed, not even the heading is written.
    render_diff_section(lines, "Empty", {}, {});
    render_diff_section(lines, "Added", {"x\ny", "x\ny"}, {});
    render_diff_section(lines, "Removed", {}, {"r"});
    // Additions come before removals. Repeated items each get a line, and a line break inside an
    // item passes through without an indent.
    EXPECT_EQ(lines, (V{"heading", "L:", "  + c", "  - a", "Added:", "  + x\ny", "  + x\ny", "Removed:", "  - r"}));
}

} // namespace
} // namespace tavrin::persist::test
