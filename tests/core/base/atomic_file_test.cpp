#include <gtest/gtest.h>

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
    ASSERT_TRUE(write_atomic(target, "second", FileMode::secret));
    EXPECT_EQ(tavrin::testing::read_text(target), "second");
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_FALSE(std::filesystem::exists(dir / "config.toml.tmp"));
}

TEST(AtomicWrite, StaleTmpWithWideModeIsNarrowed)
{
    TempDir dir;
    auto target = dir / "s.json";
    dir.write("s.json.tmp", "junk");
    ::chmod((dir / "s.json.tmp").c_str(), 0666);
    ASSERT_TRUE(write_atomic(target, "data", FileMode::secret));
    EXPECT_EQ(mode_of(target), 0600u);
}

TEST(AtomicWrite, FailureBeforeRenameKeepsOldFileAndLeavesNoTmp)
{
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

    auto parent_is_file = read_file(dir.write("plain", "x") / "child");
    ASSERT_FALSE(parent_is_file);
    EXPECT_NE(parent_is_file.error().code, error_code::not_found);
}

TEST(AtomicWrite, CreateDirsSecretMode)
{
    TempDir dir;
    auto nested = dir / "a" / "b";
    ASSERT_TRUE(create_dirs(nested, FileMode::secret));
    EXPECT_EQ(mode_of(dir / "a"), 0700u);
    EXPECT_EQ(mode_of(nested), 0700u);
    auto blocked = create_dirs(dir.write("file", "x") / "sub");
    EXPECT_FALSE(blocked);
}

} // namespace
