/*
 * Exercises StoreFolder against a real temporary directory: how it opens or creates the session
 * folder, replaces a file through NAME.tmp and a rename, and refuses links and oversized files.
 * The tests look at the disk directly, through modes, file content and directory listings, and not
 * only at what the calls return. In the failure test an injected error stops one step of the
 * replacement; that injection is global, so a guard resets it in each round.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "store/journal.hpp"
#include "store/store_folder.hpp"
#include "testing/temp_dir.hpp"

namespace tavrin::store {
namespace {

namespace fs = std::filesystem;
using tavrin::testing::mode_of;
using tavrin::testing::present;
using tavrin::testing::read_text;
using tavrin::testing::TempDir;

// Clears injected file failures before and after a case, whatever happened.
struct FsFailureGuard {
    FsFailureGuard() { clear_fs_failures(); }
    ~FsFailureGuard() { clear_fs_failures(); }
};

// Only names the path; "work" and what lies below it stay absent until a test or StoreFolder::open
// makes them, and the checks that "work" is still missing rely on that.
fs::path session_path(const TempDir& dir)
{
    return dir.path() / "work" / ".tavrin" / "sessions" / "s1";
}

TEST(StoreFolder, CreatesPrivateFoldersAndReplacesFilesWhole)
{
    TempDir dir;
    auto folder = StoreFolder::open(session_path(dir), Create::yes);
    ASSERT_TRUE(folder) << folder.error().message;
    // The folders from ".tavrin" down must be open to their owner only; the mode of "work" above
    // them isn't checked.
    for (const fs::path& p : {dir.path() / "work/.tavrin", dir.path() / "work/.tavrin/sessions", session_path(dir)})
        EXPECT_EQ(mode_of(p), 0700u) << p;

    ASSERT_TRUE(folder->replace("manifest.json", "old"));
    ASSERT_TRUE(folder->replace("manifest.json", "new content"));
    EXPECT_EQ(read_text(session_path(dir) / "manifest.json"), "new content");
    EXPECT_EQ(mode_of(session_path(dir) / "manifest.json"), 0600u);
    EXPECT_FALSE(present(session_path(dir) / "manifest.json.tmp"));
    // The listing catches a leftover under any name, not just the expected temporary one.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(session_path(dir)))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"manifest.json"});

    // A temporary file left with wider permissions is narrowed when reused.
    dir.write("work/.tavrin/sessions/s1/layers.json.tmp", "stale");
    // The temporary file becomes the target by the rename, so its 0644 would show up on
    // layers.json if it weren't narrowed.
    fs::permissions(session_path(dir) / "layers.json.tmp", fs::perms(0644));
    ASSERT_TRUE(folder->replace("layers.json", "{}"));
    EXPECT_EQ(mode_of(session_path(dir) / "layers.json"), 0600u);
}

TEST(StoreFolder, OpeningWithoutCreateReportsAnAbsentFolderAsNotFound)
{
    TempDir dir;
    auto folder = StoreFolder::open(session_path(dir), Create::no);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().code, error_code::not_found);
    EXPECT_EQ(folder.error().message, "No such file or directory (os error 2)");
    // Create::no must not leave even the first missing folder behind.
    EXPECT_FALSE(present(dir.path() / "work"));
}

// One step of the replacement to break and what it leaves. The rename is matched by the target's
// name, the earlier steps by the temporary one.
struct ReplaceFailure {
    FsOp op;
    const char* name; // the entry the failure hits
    bool temp_left;   // whether NAME.tmp remains
    const char* temp; // its content when it is expected whole
};

TEST(StoreFolder, AFailedReplacementKeepsTheTargetAndTheNextOneCleansUp)
{
    // The temporary file shows how far the replacement got: a failed open leaves none, a failed
    // write an empty one, and a failure from sync onwards the whole "second". In each case the
    // target still holds "first", because only the rename touches it.
    const std::vector<ReplaceFailure> cases = {
        {FsOp::open, "manifest.json.tmp", false, nullptr}, {FsOp::write, "manifest.json.tmp", true, ""},
        {FsOp::sync, "manifest.json.tmp", true, "second"}, {FsOp::close, "manifest.json.tmp", true, "second"},
        {FsOp::rename, "manifest.json", true, "second"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + std::string(" op ") + std::to_string(static_cast<int>(c.op)));
        // Made anew for each case, so a failed ASSERT can't carry an injected failure into a later
        // test.
        FsFailureGuard guard;
        TempDir dir;
        auto folder = StoreFolder::open(session_path(dir), Create::yes);
        ASSERT_TRUE(folder);
        ASSERT_TRUE(folder->replace("manifest.json", "first"));

        inject_fs_failure(c.op, c.name, ENOSPC);
        auto r = folder->replace("manifest.json", "second");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "No space left on device (os error 28)");
        EXPECT_EQ(read_text(session_path(dir) / "manifest.json"), "first");
        EXPECT_EQ(present(session_path(dir) / "manifest.json.tmp"), c.temp_left);
        if (c.temp) {
            EXPECT_EQ(read_text(session_path(dir) / "manifest.json.tmp"), c.temp);
        }

        clear_fs_failures();
        // In four of the five cases the failed attempt's temporary file is still there, and it
        // must not block this call.
        ASSERT_TRUE(folder->replace("manifest.json", "third"));
        EXPECT_EQ(read_text(session_path(dir) / "manifest.json"), "third");
        EXPECT_FALSE(present(session_path(dir) / "manifest.json.tmp"));
    }
}

TEST(StoreFolder, NoLinkIsFollowedUnderTheAppFolder)
{
    TempDir dir;
    fs::create_directories(dir.path() / "outside");
    fs::create_directories(dir.path() / "work");

    // A linked ".tavrin" is refused, and nothing appears where it points.
    fs::create_directory_symlink(dir.path() / "outside", dir.path() / "work/.tavrin");
    auto through_link = StoreFolder::open(session_path(dir), Create::yes);
    ASSERT_FALSE(through_link);
    // The refusal must come before any folder is made through the link.
    EXPECT_TRUE(fs::is_empty(dir.path() / "outside"));
    fs::remove(dir.path() / "work/.tavrin");

    // A linked session folder likewise.
    fs::create_directories(dir.path() / "work/.tavrin/sessions");
    fs::create_directory_symlink(dir.path() / "outside", session_path(dir));
    EXPECT_FALSE(StoreFolder::open(session_path(dir), Create::yes));
    EXPECT_FALSE(StoreFolder::open(session_path(dir), Create::no));
    fs::remove(session_path(dir));

    auto folder = StoreFolder::open(session_path(dir), Create::yes);
    ASSERT_TRUE(folder);
    auto secret = dir.write("outside/secret.txt", "keep me");

    // A planted temporary link is not written through.
    fs::create_symlink(secret, session_path(dir) / "messages.jsonl.tmp");
    // A stale regular temporary file is reused, as an earlier test shows, but a link there makes
    // the call fail instead.
    EXPECT_FALSE(folder->replace("messages.jsonl", "journal"));
    EXPECT_EQ(read_text(secret), "keep me");
    fs::remove(session_path(dir) / "messages.jsonl.tmp");

    // A linked target is replaced as a link, never written or read through.
    fs::create_symlink(secret, session_path(dir) / "manifest.json");
    EXPECT_EQ(folder->kind("manifest.json"), EntryKind::link);
    EXPECT_FALSE(folder->read_whole("manifest.json"));
    EXPECT_FALSE(folder->write_whole("manifest.json", "x"));
    // The rename swaps the directory entry itself, so the link goes and the file it pointed to
    // keeps its content.
    ASSERT_TRUE(folder->replace("manifest.json", "mine"));
    EXPECT_EQ(read_text(secret), "keep me");
    EXPECT_EQ(folder->kind("manifest.json"), EntryKind::file);

    // Deleting a link removes the link only.
    fs::create_symlink(secret, session_path(dir) / "gone.txt");
    ASSERT_TRUE(folder->remove_file("gone.txt"));
    EXPECT_EQ(read_text(secret), "keep me");

    // A linked sub-folder is refused.
    fs::create_directory_symlink(dir.path() / "outside", session_path(dir) / "outputs");
    EXPECT_FALSE(folder->sub("outputs", Create::yes));
}

TEST(StoreFolder, PathFormOfTheReplacementNeedsAnExistingFolder)
{
    TempDir dir;
    auto content = [](FileSink& sink) -> Result<void> {
        TRY(sink.write("a"));
        return sink.write(std::string(100000, 'b'));
    };
    // The path form makes no folders: the session folder has to be opened with Create::yes first.
    auto missing = write_atomic(session_path(dir) / "messages.jsonl", content);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, error_code::not_found);
    EXPECT_FALSE(present(dir.path() / "work"));

    ASSERT_TRUE(StoreFolder::open(session_path(dir), Create::yes));
    ASSERT_TRUE(write_atomic(session_path(dir) / "messages.jsonl", content));
    EXPECT_EQ(read_text(session_path(dir) / "messages.jsonl"), "a" + std::string(100000, 'b'));
    EXPECT_FALSE(present(session_path(dir) / "messages.jsonl.tmp"));
}

// A file past what the store ever writes (a huge sparse file) is refused with a clear
// error before any memory is taken for it, by the whole-file read and by the journal
// walk alike; a file within the bound reads as usual.
TEST(StoreFolder, AFilePastTheSizeBoundIsRefusedClearly)
{
    TempDir dir;
    auto folder = StoreFolder::open(session_path(dir), Create::yes);
    ASSERT_TRUE(folder);
    ASSERT_TRUE(folder->replace("small.json", "{}"));
    EXPECT_EQ(*folder->read_whole("small.json"), "{}");
    for (const char* name : {"layers.json", "messages.jsonl"}) {
        ASSERT_TRUE(folder->replace(name, "{}"));
        // 1 << 40 is 1099511627776 bytes, and the cast keeps the shift from overflowing a 32-bit
        // int. The file has to exist before it can be resized, hence the replace above.
        fs::resize_file(session_path(dir) / name, std::uintmax_t(1) << 40);
    }
    auto whole = folder->read_whole("layers.json");
    ASSERT_FALSE(whole);
    EXPECT_TRUE(whole.error().message.starts_with("file too large: 1099511627776 bytes")) << whole.error().message;
    std::size_t lines = 0;
    auto walked = read_journal_lines(*folder, "messages.jsonl", [&](const JournalLine&) -> Result<void> {
        ++lines;
        return {};
    });
    ASSERT_FALSE(walked);
    EXPECT_TRUE(walked.error().message.starts_with("file too large: ")) << walked.error().message;
    // The size is checked before the first line goes out, so the callback must not have run.
    EXPECT_EQ(lines, 0u);
}

TEST(StoreFolder, AWorkDirectoryReachedThroughALinkIsUsed)
{
    TempDir dir;
    fs::create_directories(dir.path() / "real");
    // The ban on links begins at ".tavrin"; a link above it, here "work" itself, is followed.
    fs::create_directory_symlink(dir.path() / "real", dir.path() / "work");
    auto folder = StoreFolder::open(session_path(dir), Create::yes);
    ASSERT_TRUE(folder) << folder.error().message;
    ASSERT_TRUE(folder->replace("manifest.json", "x"));
    EXPECT_EQ(read_text(dir.path() / "real/.tavrin/sessions/s1/manifest.json"), "x");
}

} // namespace
} // namespace tavrin::store
