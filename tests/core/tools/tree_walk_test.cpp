/*
 * Builds small trees in temporary folders, runs walk_tree over them and checks what its callback
 * receives. The first two tests go through walked(), which collects relative paths; the last calls
 * walk_tree directly to read a file through the folder handed to the callback.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "testing/temp_dir.hpp"
#include "tools/files/file_io.hpp"
#include "tools/search/tree_walk.hpp"

namespace tavrin::tools {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr std::array<std::string_view, 1> skip = {"vendor"};

// The result is sorted because directory order is unspecified. The entry is stored before the
// count is compared, so stop_after = 1 yields exactly one path.
std::vector<std::string> walked(const fs::path& root, int depth_limit, size_t stop_after = 1000)
{
    std::vector<std::string> seen;
    walk_tree(root, {depth_limit, skip}, [&](const WalkEntry& e) {
        seen.push_back(e.path.lexically_relative(root).string() + (e.is_link ? " (link)" : ""));
        return seen.size() < stop_after;
    });
    std::sort(seen.begin(), seen.end());
    return seen;
}

TEST(TreeWalk, LeavesOutSkippedAndHiddenEntriesAndStopsAtTheDepthLimit)
{
    TempDir dir;
    for (const char* f : {"a.txt", "one/b.txt", "one/two/c.txt", "one/two/three/d.txt", "vendor/v.txt",
                          "one/vendor/w.txt", ".hidden/h.txt", ".dotfile", "\xFF.dir/k.txt", ".\xFF"})
        dir.write(f, "x");
    // Depth 2 allows two folders below the root: one/two/c.txt is seen, one/two/three/d.txt is
    // not. A name that isn't UTF-8 is listed even with a leading dot, unlike .dotfile.
    EXPECT_EQ(walked(dir.path(), 2),
              (std::vector<std::string>{".\xFF", "a.txt", "one/b.txt", "one/two/c.txt", "\xFF.dir/k.txt"}));
    EXPECT_EQ(walked(dir.path(), 0), (std::vector<std::string>{".\xFF", "a.txt"}));
    EXPECT_EQ(walked(dir.path(), 3, 1).size(), 1u); // the walk ends when asked to
}

TEST(TreeWalk, LinksAreVisitedAsThemselvesAndNeverEntered)
{
    TempDir outside;
    TempDir dir;
    outside.write("secret.txt", "s");
    dir.write("real/f.txt", "x");
    fs::create_directory_symlink(dir / "real", dir / "alias");     // a folder inside
    fs::create_directory_symlink(outside.path(), dir / "out");     // a folder outside
    fs::create_directory_symlink(dir.path(), dir / "real" / "up"); // a loop
    fs::create_symlink(outside / "secret.txt", dir / "secret.txt");
    fs::create_symlink("gone", dir / "dangling");
    // real/f.txt appears once though alias leads to it as well, and real/up isn't followed back to
    // the root.
    EXPECT_EQ(walked(dir.path(), 5), (std::vector<std::string>{"alias (link)", "dangling (link)", "out (link)",
                                                               "real/f.txt", "real/up (link)", "secret.txt (link)"}));
    EXPECT_EQ(walked(dir.path() / "missing", 5), std::vector<std::string>{});
    // The root named by the caller is opened even when it is a link.
    EXPECT_EQ(walked(dir / "alias", 5), (std::vector<std::string>{"f.txt", "up (link)"}));
}

TEST(TreeWalk, EntriesCanBeReadFromTheFolderTheWalkOpened)
{
    TempDir dir;
    // There must be just one file: the callback renames its folder, and a second call would throw
    // because "a" is gone.
    dir.write("a/b.txt", "inside");
    std::vector<std::string> contents;
    walk_tree(dir.path(), {3, skip}, [&](const WalkEntry& e) {
        // The folder is renamed away: reading by the descriptor still finds the file.
        fs::rename(dir / "a", dir / "moved");
        auto text = read_text_at(e.dir, e.name);
        contents.push_back(text ? *text : text.error().message);
        return true;
    });
    EXPECT_EQ(contents, std::vector<std::string>{"inside"});
}

} // namespace
} // namespace tavrin::tools
