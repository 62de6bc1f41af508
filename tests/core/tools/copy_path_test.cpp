/*
 * Runs the copy_path tool against temporary directories and checks both the text it answers and
 * what is left on disk. Every call goes through one helper, so an expected string covers the
 * outcome prefix (ok, failure or error) and the message together. Cases within a test share a
 * directory and run in order, so later checks also see what earlier copies did.
 */
#include <gtest/gtest.h>

#include "tool_test_support.hpp"

namespace tavrin::tools {
namespace {

using test::call_text;
using testing::read_text;
using testing::TempDir;
namespace fs = std::filesystem;

// The temporary directory is the tool's working directory, so relative paths in the tests resolve
// inside it.
std::string copy(const TempDir& dir, const std::string& from, const std::string& to)
{
    return call_text(ToolKind::copy_path, Json{{"source_path", from}, {"destination_path", to}}, dir.path());
}

TEST(CopyPath, FilesAreCopiedAndReplaced)
{
    TempDir dir;
    dir.write("a.txt", "A");
    dir.write("b.txt", "B");
    EXPECT_EQ(copy(dir, "a.txt", "new/dir/a.txt"), "ok: Copied file: a.txt -> new/dir/a.txt");
    EXPECT_EQ(read_text(dir / "new/dir/a.txt"), "A");
    EXPECT_EQ(copy(dir, "a.txt", "b.txt"), "ok: Copied file: a.txt -> b.txt");
    EXPECT_EQ(read_text(dir / "b.txt"), "A");
    // A missing source answers with the failure prefix, while refused paths further down answer
    // with the error prefix.
    EXPECT_EQ(copy(dir, "missing.txt", "x.txt"), "failure: Source does not exist: missing.txt");
}

TEST(CopyPath, TreesAreMergedIntoTheDestination)
{
    TempDir dir;
    dir.write("src/.git/HEAD", "ref");
    dir.write("src/.hidden", "h");
    dir.write("src/lib/a.txt", "new a");
    dir.write("out/lib/a.txt", "old a");
    dir.write("out/keep.txt", "keep");
    // The contents of src land directly in out, not in out/src. Files with the same name are
    // replaced, and those found only in the destination stay. The message repeats the source as
    // the caller spelled it.
    EXPECT_EQ(copy(dir, "./src/", "out"), "ok: Copied directory: ./src/ -> out");
    EXPECT_EQ(read_text(dir / "out/.git/HEAD"), "ref");
    EXPECT_EQ(read_text(dir / "out/.hidden"), "h");
    EXPECT_EQ(read_text(dir / "out/lib/a.txt"), "new a");
    EXPECT_EQ(read_text(dir / "out/keep.txt"), "keep");
    EXPECT_EQ(copy(dir, "src", "backup/src"), "ok: Copied directory: src -> backup/src");
    EXPECT_EQ(read_text(dir / "backup/src/lib/a.txt"), "new a");
}

TEST(CopyPath, RefusalsAndErrors)
{
    TempDir dir;
    dir.write("src/a.txt", "a");
    dir.write("file.txt", "f");
    const std::pair<std::pair<const char*, const char*>, const char*> cases[] = {
        {{"src", "src/backup"}, "error: Cannot copy a directory into itself: src -> src/backup"},
        {{"src", "src"}, "error: Cannot copy a directory into itself: src -> src"},
        {{".", "sub"}, "error: Cannot copy a directory into itself: . -> sub"},
        {{"file.txt", "/tmp/x"}, "error: Path must be relative to the working directory: /tmp/x"},
        {{"file.txt", "../outside"}, "error: Path traversal denied: ../outside"},
        {{"../x", "y"}, "error: Path traversal denied: ../x"},
        {{"file.txt", "src"}, "error: Is a directory (os error 21)"},
        {{"src", "file.txt"}, "error: Not a directory (os error 20)"},
        {{"file.txt", "file.txt"}, "error: File exists (os error 17)"},
        {{"file.txt", "file.txt/x"}, "error: Not a directory (os error 20)"},
    };
    for (const auto& [paths, text] : cases)
        EXPECT_EQ(copy(dir, paths.first, paths.second), text) << paths.first << " -> " << paths.second;
    // A refused directory copy must leave no partial destination behind.
    EXPECT_FALSE(fs::exists(dir / "src/backup"));
    EXPECT_FALSE(fs::exists(dir / "src/file.txt"));
    // Holds the content after file.txt was named as its own destination, so that refusal must come
    // before the file is truncated.
    EXPECT_EQ(read_text(dir / "file.txt"), "f");
}

TEST(CopyPath, LinksInsideATreeMustStayInside)
{
    TempDir outside;
    TempDir dir;
    outside.write("secret.txt", "secret");
    dir.write("src/a.txt", "a");
    // The relative target resolves beside the link, so it stays within src.
    fs::create_symlink("a.txt", dir / "src/inner_link");
    EXPECT_EQ(copy(dir, "src", "copy1"), "ok: Copied directory: src -> copy1");
    EXPECT_EQ(read_text(dir / "copy1/inner_link"), "a");

    fs::create_symlink(outside / "secret.txt", dir / "src/outer_link");
    auto text = copy(dir, "src", "copy2");
    EXPECT_TRUE(text.starts_with("error: Path traversal denied: ")) << text;
    // The link's target exists, so a copied link would make this check fail.
    EXPECT_FALSE(fs::exists(dir / "copy2/outer_link"));
}

} // namespace
} // namespace tavrin::tools
