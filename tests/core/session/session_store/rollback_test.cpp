// Rollback to an older checkpoint, and the session folder survey and removal.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "session/checkpoint_store.hpp"
#include "session/layers_file.hpp"
#include "session/load.hpp"
#include "session/maintenance.hpp"
#include "session/rollback.hpp"
#include "session/save.hpp"
#include "store_test_support.hpp"

namespace tavrin::persist::test {
namespace {

namespace fs = std::filesystem;
using llm::Role;
using tavrin::testing::read_text;
using tavrin::testing::TempDir;

// Stores a real session on disk, rolls it back, and compares the folder, the manifest and a fresh
// load with exact expected values. Each rollback test begins with stored(), which commits a
// journal through save_session and then writes checkpoint files beside it, so the fixture's
// manifest is already the committed one. Tests of refusals pass a separate manifest and compare
// tree snapshots, while successful ones pass the fixture's manifest and check that it was updated.
// The remaining tests build session folders by hand and check which ones are listed, which are
// deleted, and that links are not followed.
class Rollback : public StoredSessionTest {
protected:
    // A stored session at `epoch` with checkpoint files for `epochs`.
    void stored(std::uint32_t epoch, std::vector<std::uint32_t> epochs)
    {
        // Large enough for the save to move this output out of the journal into outputs/, which
        // the rebuild test relies on.
        std::string big(9000, 'b');
        AgentSession s =
            session_of({msg(Role::user, "hi"), assistant_calls({{"c1", "run"}}), tool_result("c1", big)}, epoch);
        ASSERT_TRUE(save_session(session, s, manifest, clock));
        // build_checkpoint receives the epoch before the one it makes: e = 3 passes 2, and the
        // resulting checkpoint carries epoch 3, matching its file name. An epoch of 0 would wrap
        // around here. Writing the files directly lets a test choose exactly which epochs exist.
        for (std::uint32_t e : epochs)
            dir.write(".tavrin/sessions/abc/checkpoints/epoch-" + std::to_string(e) + ".json",
                      checkpoint_text(build_checkpoint("abc", e - 1, "goal: reach " + std::to_string(e) + "\nuse X",
                                                       "full", {0, 2}, clock)));
    }

    std::vector<std::string> cp_files()
    {
        std::vector<std::string> out;
        // Takes in every entry, so a leftover temporary file would show up in the comparison.
        // Directory order is unspecified, hence the sort; it goes by bytes, which matches epoch
        // order only while the epochs have equally many digits.
        for (const auto& e : fs::directory_iterator(session / "checkpoints"))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(Rollback, RefusesTargetsNotOlderThanCommitted)
{
    stored(5, {1, 2, 3, 4, 5});
    auto before = tree_snapshot(dir.path());
    // Epoch 5 has a checkpoint file and epoch 6 has none, yet both get the same message, so the
    // age of the target is checked before its file is looked for.
    for (std::uint32_t target : {5u, 6u}) {
        Manifest m = manifest;
        auto r = rollback_to_epoch(session, target, m, clock);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, fmt::format("rollback target {} must be older than committed 5", target));
        EXPECT_EQ(m, manifest);
    }
    // A new manifest has committed epoch 0, and no unsigned target is below that, so even 0 is
    // refused.
    Manifest fresh = Manifest::create("abc", dir.path(), clock);
    EXPECT_EQ(rollback_to_epoch(session, 0, fresh, clock).error().message,
              "rollback target 0 must be older than committed 0");
    EXPECT_EQ(tree_snapshot(dir.path()), before);
}

TEST_F(Rollback, MissingOrCorruptTargetTouchesNothing)
{
    stored(5, {3, 4, 5});
    dir.write(".tavrin/sessions/abc/checkpoints/epoch-4.json", "{bad");
    auto before = tree_snapshot(dir.path());
    log::Capture capture;
    // Epoch 2 was never written and epoch 4 no longer parses; the caller gets the same error for
    // both.
    for (std::uint32_t target : {2u, 4u}) {
        Manifest m = manifest;
        auto r = rollback_to_epoch(session, target, m, clock);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, fmt::format("checkpoint epoch {} not found", target));
        EXPECT_EQ(m, manifest);
    }
    EXPECT_EQ(tree_snapshot(dir.path()), before);
    // Only the corrupt file is logged. The missing one adds no warning, so two failed rollbacks
    // leave one entry.
    ASSERT_EQ(store_warnings(capture).size(), 1u);
    EXPECT_TRUE(store_warnings(capture)[0].starts_with("corrupt checkpoint skipped"));
}

TEST_F(Rollback, RebuildsSessionAndDeletesNewerCheckpoints)
{
    stored(5, {1, 2, 3, 4, 5});
    dir.write(".tavrin/sessions/abc/checkpoints/epoch-5.json.tmp", "stray");
    // Without an externalised output here, the later check that outputs/ is empty would prove
    // nothing about the cleanup.
    ASSERT_EQ(read_text(session / "messages.jsonl").find("external:outputs") != std::string::npos, true);

    auto r = rollback_to_epoch(session, 3, manifest, clock);
    ASSERT_TRUE(r) << r.error().message;
    auto& [rebuilt, checkpoint] = *r;
    EXPECT_EQ(checkpoint.epoch, 3u);
    // The restored conversation is always these two messages for this checkpoint: a system line,
    // then the resume text under its header. The resume text had two lines; the one starting with
    // "goal:" is repeated under Goals and the other under Decisions.
    const std::vector<llm::ChatMessage> expected =
        {msg(Role::system, "You are a coding agent. Conversation restored from a checkpoint."),
         msg(Role::user, "[Restored checkpoint epoch 3]\n\ngoal: reach 3\nuse X\n\nGoals:\n- goal: reach 3\n\n"
                         "Decisions:\n- use X")};
    EXPECT_EQ(rebuilt.messages, expected);
    EXPECT_EQ(rebuilt.epoch, 3u);
    EXPECT_EQ(rebuilt.layers, agent::MemoryLayers{});

    EXPECT_EQ(cp_files(), (std::vector<std::string>{"epoch-1.json", "epoch-2.json", "epoch-3.json"}));
    // The caller's manifest and the one on disk must agree, or the next save would start from a
    // state that was not stored.
    Manifest stored_manifest = *parse_manifest(read_text(session / "manifest.json"));
    EXPECT_EQ(stored_manifest, manifest);
    EXPECT_EQ(manifest.committed_epoch, 3u);
    EXPECT_EQ(manifest.msg_count, 2u);
    EXPECT_EQ(manifest.restore_degraded, "manual_rollback_to_3");
    EXPECT_EQ(read_text(session / "layers.json"), layers_file_text(layers_file_from(agent::MemoryLayers{}, 3)));
    // The old journal's output is gone with it.
    EXPECT_TRUE(fs::is_empty(session / "outputs"));

    // Loading from disk shows that the journal itself was rewritten, not just the session object
    // that was returned.
    auto loaded = load_session(session, clock);
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ((*loaded)->session.messages, expected);
    EXPECT_EQ((*loaded)->session.epoch, 3u);
}

TEST_F(Rollback, PrunesToThreeAndKeepsEmptyResumeText)
{
    stored(6, {1, 2, 3, 4, 5, 6});
    // Replaces the checkpoint written by stored() with one that has no resume text; 3 is again the
    // epoch before.
    dir.write(".tavrin/sessions/abc/checkpoints/epoch-4.json",
              checkpoint_text(build_checkpoint("abc", 3, "", "full", {0, 0}, clock)));
    auto r = rollback_to_epoch(session, 4, manifest, clock);
    ASSERT_TRUE(r) << r.error().message;
    // An empty resume text still gives the header and its blank line, with no Goals or Decisions
    // after it.
    EXPECT_EQ(llm::first_text(r->first.messages[1].content), "[Restored checkpoint epoch 4]\n\n");
    // Epochs 5 and 6 go because they are above the target. That leaves 1 to 4, and keeping the
    // newest three drops epoch 1.
    EXPECT_EQ(cp_files(), (std::vector<std::string>{"epoch-2.json", "epoch-3.json", "epoch-4.json"}));
    EXPECT_EQ(manifest.restore_degraded, "manual_rollback_to_4");
}

TEST(SessionFolders, ListsRealFoldersWithValidIdsSortedByBytes)
{
    TempDir dir;
    EXPECT_TRUE(list_session_ids(dir.path())->empty()); // no .tavrin at all
    fs::path root = dir.path() / ".tavrin" / "sessions";
    for (const char* name : {"abc", "x y", "Bz", "_9-A", " pad", "a.b", "é"})
        fs::create_directories(root / name);
    fs::create_directories(dir.path() / "elsewhere");
    // The link and the file below have valid names, so only their type can keep them off the list.
    fs::create_directory_symlink(dir.path() / "elsewhere", root / "link");
    dir.write(".tavrin/sessions/f", "file");
    // Byte order puts "B" (0x42) before "_" (0x5F) before "a" (0x61). Names with a space, a dot or
    // a non-ASCII letter are left out.
    EXPECT_EQ(*list_session_ids(dir.path()), (std::vector<std::string>{"Bz", "_9-A", "abc"}));

    // A linked store folder is not ours to list.
    TempDir other;
    fs::create_directories(other.path() / "w");
    // The link leads to the store filled above, so following it would list three sessions.
    fs::create_directory_symlink(dir.path() / ".tavrin", other.path() / "w" / ".tavrin");
    EXPECT_TRUE(list_session_ids(other.path() / "w")->empty());
}

TEST(SessionFolders, DeletesOnlyRealSessionFolders)
{
    TempDir dir;
    fs::path root = dir.path() / ".tavrin" / "sessions";
    EXPECT_TRUE(delete_session_dir(root / "missing"));

    // A session folder with contents, including a link to a folder outside.
    dir.write(".tavrin/sessions/abc/manifest.json", "{}");
    dir.write(".tavrin/sessions/abc/outputs/a-1.txt", "x");
    dir.write("outside/keep.txt", "keep");
    // Deleting must remove this link as an entry; descending through it would take keep.txt as
    // well.
    fs::create_directory_symlink(dir.path() / "outside", root / "abc" / "outputs" / "trap");
    ASSERT_TRUE(delete_session_dir(root / "abc"));
    EXPECT_FALSE(present(root / "abc"));
    EXPECT_EQ(read_text(dir.path() / "outside" / "keep.txt"), "keep");

    // A link to a folder loses only the link.
    dir.write("target/manifest.json", "{}");
    fs::create_directory_symlink(dir.path() / "target", root / "junction");
    ASSERT_TRUE(delete_session_dir(root / "junction"));
    EXPECT_FALSE(present(root / "junction"));
    EXPECT_TRUE(present(dir.path() / "target" / "manifest.json"));

    // A folder without a manifest, and a plain file, are not session folders.
    dir.write(".tavrin/sessions/nomanifest/notes.txt", "n");
    dir.write(".tavrin/sessions/plain", "p");
    // Success here does not mean the folder is gone: something that is not a session folder is
    // left alone without an error.
    EXPECT_TRUE(delete_session_dir(root / "nomanifest"));
    EXPECT_TRUE(delete_session_dir(root / "plain"));
    EXPECT_TRUE(present(root / "nomanifest" / "notes.txt"));
    EXPECT_TRUE(present(root / "plain"));
}

// A clear cut off part-way leaves what a later clear removes: the manifest goes last,
// and a folder a cut emptied is removed although it has no manifest any more.
TEST(SessionFolders, AClearCutOffIsFinishedByTheNextOne)
{
    FaultGuard guard;
    TempDir dir;
    fs::path root = dir.path() / ".tavrin" / "sessions";
    dir.write(".tavrin/sessions/abc/manifest.json", "{}");
    dir.write(".tavrin/sessions/abc/messages.jsonl", "{}\n");
    dir.write(".tavrin/sessions/abc/layers.json", "{}");
    dir.write(".tavrin/sessions/abc/outputs/a-1.txt", "x");
    dir.write(".tavrin/sessions/abc/checkpoints/epoch-1.json", "{}");
    // The failure hits in the middle of the removal. The manifest has to outlive it, because a
    // folder with contents but no manifest is no longer taken for a session, and a second clear
    // would leave it behind.
    store::inject_fs_failure(store::FsOp::unlink, "messages.jsonl", EIO);
    EXPECT_FALSE(delete_session_dir(root / "abc"));
    store::clear_fs_failures();
    EXPECT_TRUE(present(root / "abc" / "manifest.json"));
    ASSERT_TRUE(delete_session_dir(root / "abc"));
    EXPECT_FALSE(present(root / "abc"));

    // Cut after the manifest went: nothing is left in the folder.
    fs::create_directories(root / "abd");
    // Being empty is what sets this folder apart from "nomanifest" above, which also lacks a
    // manifest but holds a file and is kept.
    ASSERT_TRUE(delete_session_dir(root / "abd"));
    EXPECT_FALSE(present(root / "abd"));
    EXPECT_TRUE(list_session_ids(dir.path())->empty());
}

} // namespace
} // namespace tavrin::persist::test
