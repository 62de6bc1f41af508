/*
 * Checks writing a file as a whole through a .tmp name beside it, reading with a size bound, and
 * making private folders. A write that fails before or at the rename must leave the old text and
 * no .tmp behind; a failure after it no longer counts. Failures are set by step with
 * inject_atomic_write_failure and set back to nullopt straight after the write, before any check
 * can leave the test. Reads refuse whatever is not a regular file, and errors are checked for both
 * code and text.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/atomic_file.hpp"
#include "testing/temp_dir.hpp"

using namespace tavrin;
using tavrin::testing::mode_of;
using tavrin::testing::TempDir;

namespace {

TEST(AtomicWrite, ReplacesWholeFileWithRequestedMode)
{
    TempDir dir;
    auto target = dir / "config.toml";
    ASSERT_TRUE(write_atomic(target, "first", FileMode::secret));
    // The first call created the file; this one replaces an existing file, so the checks below
    // cover the replacement.
    ASSERT_TRUE(write_atomic(target, "second", FileMode::secret));
    EXPECT_EQ(tavrin::testing::read_text(target), "second");
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_FALSE(std::filesystem::exists(dir / "config.toml.tmp"));
}

TEST(AtomicWrite, StaleTmpWithWideModeIsNarrowed)
{
    TempDir dir;
    auto target = dir / "s.json";
    // Stands for the leftover of an interrupted write. The mode given to open counts only when a
    // file is created, so reusing this one unchanged would carry 0666 through the rename to the
    // target.
    dir.write("s.json.tmp", "junk");
    ::chmod((dir / "s.json.tmp").c_str(), 0666);
    ASSERT_TRUE(write_atomic(target, "data", FileMode::secret));
    EXPECT_EQ(mode_of(target), 0600u);
}

TEST(AtomicWrite, FailureBeforeRenameKeepsOldFileAndLeavesNoTmp)
{
    // sync_dir is left out because it comes after the rename, when the new text is already in
    // place; it has a test of its own.
    for (auto step : {AtomicStep::open, AtomicStep::write, AtomicStep::sync, AtomicStep::close, AtomicStep::rename}) {
        TempDir dir;
        auto target = dir.write("f.txt", "old content");
        inject_atomic_write_failure(step);
        auto r = write_atomic(target, "new content that is longer");
        inject_atomic_write_failure(std::nullopt);
        ASSERT_FALSE(r) << static_cast<int>(step);
        EXPECT_FALSE(r.error().message.empty());
        EXPECT_EQ(tavrin::testing::read_text(target), "old content") << static_cast<int>(step);
        EXPECT_FALSE(std::filesystem::exists(dir / "f.txt.tmp")) << static_cast<int>(step);
    }
}

TEST(AtomicWrite, FolderFlushFailureStillSaves)
{
    TempDir dir;
    auto target = dir.write("f.txt", "old");
    inject_atomic_write_failure(AtomicStep::sync_dir);
    auto r = write_atomic(target, "new");
    inject_atomic_write_failure(std::nullopt);
    // The rename is done by now, so reporting an error would tell the caller that the save was
    // lost although the target holds the new text.
    EXPECT_TRUE(r);
    EXPECT_EQ(tavrin::testing::read_text(target), "new");
}

TEST(AtomicWrite, MissingFolderAndMissingFileErrors)
{
    TempDir dir;
    auto r = write_atomic(dir / "no" / "such" / "f", "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, error_code::not_found);
    EXPECT_EQ(r.error().message, "No such file or directory (os error 2)");

    auto missing = read_file(dir / "absent");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, error_code::not_found);

    // A path below a regular file gives ENOTDIR, not ENOENT. A caller that takes not_found to mean
    // no file yet must not get it here.
    auto parent_is_file = read_file(dir.write("plain", "x") / "child");
    ASSERT_FALSE(parent_is_file);
    EXPECT_NE(parent_is_file.error().code, error_code::not_found);
}

TEST(ReadFile, RefusesWhatIsNoRegularFileAtOnceAndBoundsTheSize)
{
    TempDir dir;
    // A FIFO without a writer would hold a blocking open for ever; a device never ends.
    auto fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto link_to_zero = dir / "zero";
    std::filesystem::create_symlink("/dev/zero", link_to_zero);
    std::filesystem::create_directory(dir / "folder");
    // The folder keeps the system's own text while the others share a fixed one, and the code is
    // io for all of them.
    struct Case {
        std::filesystem::path path;
        const char* message;
    } refused[] = {
        {fifo, "not a regular file"},
        {link_to_zero, "not a regular file"},
        {"/dev/null", "not a regular file"},
        {dir / "folder", "Is a directory (os error 21)"},
    };
    for (const auto& c : refused) {
        auto r = read_file(c.path);
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(r.error().message, c.message) << c.path;
        EXPECT_EQ(r.error().code, error_code::io) << c.path;
    }

    // A sparse file one byte past the bound is refused before anything is read.
    auto big = dir / "big";
    {
        int fd = ::open(big.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(small_file_limit) + 1), 0);
        ::close(fd);
    }
    auto too_big = read_file(big);
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error().message, "File too large (os error 27)");
    EXPECT_EQ(too_big.error().code, error_code::io);
    // One byte less and the same file is accepted, so the bound itself is allowed. The hole reads
    // as zero bytes and counts in full.
    std::filesystem::resize_file(big, small_file_limit);
    auto at_bound = read_file(big);
    ASSERT_TRUE(at_bound);
    EXPECT_EQ(at_bound->size(), small_file_limit);

    // A caller's own bound; the kernel's files report no size and are read to the end.
    auto ten = dir.write("ten", "0123456789");
    // The text has ten bytes: a bound of 9 refuses it and 10 lets it through.
    EXPECT_FALSE(read_file(ten, 9));
    EXPECT_EQ(read_file(ten, 10).value_or(""), "0123456789");
    // This file reports size 0, so a read that trusted the reported size would come back empty.
    auto status = read_file("/proc/self/status");
    ASSERT_TRUE(status);
    EXPECT_NE(status->find("Name:"), std::string::npos);

    // A link to a regular file reads as the file.
    std::filesystem::create_symlink(ten, dir / "link");
    EXPECT_EQ(read_file(dir / "link").value_or(""), "0123456789");
}

TEST(AtomicWrite, CreateDirsSecretMode)
{
    TempDir dir;
    auto nested = dir / "a" / "b";
    ASSERT_TRUE(create_dirs(nested, FileMode::secret));
    // The folder in between has to be private as well, not only the last one.
    EXPECT_EQ(mode_of(dir / "a"), 0700u);
    EXPECT_EQ(mode_of(nested), 0700u);
    auto blocked = create_dirs(dir.write("file", "x") / "sub");
    EXPECT_FALSE(blocked);
}

} // namespace
