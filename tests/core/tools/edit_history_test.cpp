/*
 * Drives the file tools against a temporary folder and checks that undo and redo walk back and
 * forth through their changes. The history is one state shared by the whole process, not by
 * folder, so the fixture clears it around each test. Tests compare the reply text, the files on
 * disk and, where the text cannot tell, the sizes of the two stacks. An undo moves a record to the
 * redo stack and a redo moves it back, while a fresh change empties the redo stack.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "tool_test_support.hpp"
#include "tools/files/edit_history.hpp"
#include "tools/files/paths.hpp"

namespace tavrin::tools {
namespace {

using test::call_text;
using testing::read_text;
using testing::TempDir;
namespace fs = std::filesystem;

class EditHistory : public ::testing::Test {
protected:
    // Cleared before and after, so that records of other tests in this process are not undone
    // here, and none pointing into this removed folder stay behind.
    void SetUp() override { clear_edit_history(); }
    void TearDown() override { clear_edit_history(); }

    std::string write(const std::string& path, const std::string& content)
    {
        // Goes through the tool, so the change is recorded. dir.write puts a file there without a
        // record.
        return call_text(ToolKind::write_file, Json{{"path", path}, {"content", content}}, dir.path());
    }
    std::string undo() { return call_text(ToolKind::undo_last_edit, Json::object(), dir.path()); }
    std::string redo() { return call_text(ToolKind::redo_last_edit, Json::object(), dir.path()); }
    // Undo and redo name files by their full path below the resolved work directory, not by the
    // relative path the tool was given.
    std::string shown(const std::string& name) { return (*work_dir_root(dir.path()) / name).string(); }

    TempDir dir;
};

TEST_F(EditHistory, EmptyHistory)
{
    EXPECT_EQ(undo(), "failure: Undo failed: Nothing to undo");
    EXPECT_EQ(redo(), "failure: Redo failed: Nothing to redo");
}

TEST_F(EditHistory, WriteEditUndoRedoCycle)
{
    // The file did not exist before, so this record is a creation and its undo removes the file
    // instead of restoring older text.
    write("a.txt", "one");
    call_text(ToolKind::edit_file,
              Json{{"path", "a.txt"}, {"edits", Json::array({Json{{"old_text", "one"}, {"new_text", "two"}}})}},
              dir.path());
    EXPECT_EQ(read_text(dir / "a.txt"), "two");

    EXPECT_EQ(undo(), "ok: Reverted changes to: " + shown("a.txt"));
    EXPECT_EQ(read_text(dir / "a.txt"), "one");
    EXPECT_EQ(undo(), "ok: Removed created file: " + shown("a.txt"));
    EXPECT_FALSE(fs::exists(dir / "a.txt"));
    EXPECT_EQ(undo(), "failure: Undo failed: Nothing to undo");

    // Redo runs oldest first: the creation with "one" comes back before the edit to "two".
    EXPECT_EQ(redo(), "ok: Redone changes to: " + shown("a.txt"));
    EXPECT_EQ(read_text(dir / "a.txt"), "one");
    EXPECT_EQ(redo(), "ok: Redone changes to: " + shown("a.txt"));
    EXPECT_EQ(read_text(dir / "a.txt"), "two");
    EXPECT_EQ(redo(), "failure: Redo failed: Nothing to redo");
}

TEST_F(EditHistory, KeepsTheFiftyNewestChanges)
{
    for (int i = 0; i < 51; ++i)
        write(fmt::format("f{}.txt", i), "x");
    // 51 writes, f0 to f50, against a limit of 50: the record of f0 is dropped, and the undos
    // below run from f50 down to f1.
    EXPECT_EQ(edit_history_sizes().undo, 50u);
    for (int i = 50; i >= 1; --i)
        EXPECT_EQ(undo(), "ok: Removed created file: " + shown(fmt::format("f{}.txt", i)));
    EXPECT_EQ(undo(), "failure: Undo failed: Nothing to undo");
    EXPECT_TRUE(fs::exists(dir / "f0.txt")); // the oldest change is gone for good
    EXPECT_EQ(edit_history_sizes().redo, 50u);
    // Redo's pushes do not apply the limit and do not clear the redo stack.
    for (int i = 1; i <= 50; ++i)
        EXPECT_EQ(redo(), "ok: Redone changes to: " + shown(fmt::format("f{}.txt", i)));
    EXPECT_EQ(edit_history_sizes().undo, 50u);
}

TEST_F(EditHistory, NewChangeClearsRedo)
{
    write("a.txt", "1");
    undo();
    // The redo stack held the creation of a.txt until this write.
    write("b.txt", "2");
    EXPECT_EQ(redo(), "failure: Redo failed: Nothing to redo");
    EXPECT_FALSE(fs::exists(dir / "a.txt"));
}

TEST_F(EditHistory, NoOpEditLeavesNoRecord)
{
    write("a.txt", "1");
    write("a.txt", "2");
    call_text(ToolKind::edit_file,
              Json{{"path", "a.txt"}, {"edits", Json::array({Json{{"old_text", "2"}, {"new_text", "2"}}})}},
              dir.path());
    // Had the edit of "2" to "2" been recorded, this undo would use it up and the file would still
    // read "2".
    EXPECT_EQ(undo(), "ok: Reverted changes to: " + shown("a.txt"));
    EXPECT_EQ(read_text(dir / "a.txt"), "1");
}

TEST_F(EditHistory, UndoOfAFileDeletionRecreatesItsFolders)
{
    // Made without a record, so the deletion is the only entry in the history.
    dir.write("deep/er/f.txt", "content");
    EXPECT_EQ(call_text(ToolKind::delete_path, Json{{"path", "deep/er/f.txt"}}, dir.path()),
              "ok: Deleted file: deep/er/f.txt");
    // Takes away the parent folders as well, so the undo has to make deep/er before it can write
    // the file.
    fs::remove_all(dir / "deep");
    EXPECT_EQ(undo(), "ok: Reverted changes to: " + shown("deep/er/f.txt"));
    EXPECT_EQ(read_text(dir / "deep/er/f.txt"), "content");
    EXPECT_EQ(redo(), "ok: Redone deletion of: " + shown("deep/er/f.txt"));
    EXPECT_FALSE(fs::exists(dir / "deep/er/f.txt"));
}

TEST_F(EditHistory, UndoOfAFolderDeletionReportsFailure)
{
    write("before.txt", "b");
    dir.write("tree/x.txt", "x");
    EXPECT_EQ(call_text(ToolKind::delete_path, Json{{"path", "tree"}}, dir.path()), "ok: Deleted directory: tree");
    EXPECT_EQ(undo(), "failure: Undo failed: Cannot restore deleted directory: " + shown("tree"));
    // The record is spent: the next undo reaches the change before it, and there is
    // nothing to redo that could remove a folder made again in the meantime.
    EXPECT_EQ(edit_history_sizes().redo, 0u);
    EXPECT_EQ(undo(), "ok: Removed created file: " + shown("before.txt"));
}

TEST_F(EditHistory, UndoFailureNamesTheSystemError)
{
    write("blocked/a.txt", "1");
    write("blocked/a.txt", "2");
    fs::remove_all(dir / "blocked");
    // A plain file now stands where the folder was, so restoring blocked/a.txt cannot make its
    // parent and fails with ENOTDIR, which is 20 on Linux.
    dir.write("blocked", "a file where the folder was");
    EXPECT_EQ(undo(), "failure: Undo failed: Not a directory (os error 20)");
    EXPECT_EQ(edit_history_sizes().redo, 1u); // moved before the restore was tried
}

// In a child process: the poison stays for the rest of the process.
TEST(EditHistoryDeathTest, PoisonedLockRecordsNothingAndUndoRedoFail)
{
    // In this style the child runs the test binary anew instead of only forking, so it does not
    // inherit the state of other threads or locks.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            TempDir dir;
            clear_edit_history();
            poison_edit_history_for_tests();
            call_text(ToolKind::write_file, Json{{"path", "a.txt"}, {"content", "x"}}, dir.path());
            auto undo = undo_last_edit();
            auto redo = redo_last_edit();
            bool ok =
                !undo.success && !redo.success && fs::exists(dir / "a.txt") &&
                undo.output == "Undo failed: Undo manager lock error: poisoned lock: another task failed inside" &&
                redo.output == "Redo failed: Undo manager lock error: poisoned lock: another task failed inside";
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace tavrin::tools
