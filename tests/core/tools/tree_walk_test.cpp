#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "testing/temp_dir.hpp"
#include "tools/tree_walk.hpp"

namespace tavrin::tools {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr std::array<std::string_view, 1> skip = {"vendor"};

std::vector<std::string> walked(const fs::path& root, int depth_limit, size_t stop_after = 1000)
{
    std::vector<std::string> seen;
    walk_tree(root, {depth_limit, skip}, [&](const fs::path& p) {
        seen.push_back(p.lexically_relative(root).string());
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
    EXPECT_EQ(walked(dir.path(), 2),
              (std::vector<std::string>{".\xFF", "a.txt", "one/b.txt", "one/two/c.txt", "\xFF.dir/k.txt"}));
    EXPECT_EQ(walked(dir.path(), 0), (std::vector<std::string>{".\xFF", "a.txt"}));
    EXPECT_EQ(walked(dir.path(), 3, 1).size(), 1u); // the walk ends when asked to
}

TEST(TreeWalk, FollowsLinksUntilTheDepthLimitEndsALoop)
{
    TempDir dir;
    dir.write("real/f.txt", "x");
    fs::create_directory_symlink(dir.path() / "real", dir.path() / "alias");
    fs::create_directory_symlink(dir.path(), dir.path() / "real" / "up");
    auto seen = walked(dir.path(), 3);
    EXPECT_TRUE(std::find(seen.begin(), seen.end(), "alias/f.txt") != seen.end());
    EXPECT_TRUE(std::find(seen.begin(), seen.end(), "real/up/real/f.txt") != seen.end());
    EXPECT_TRUE(std::none_of(seen.begin(), seen.end(), [](const std::string& s) { return s.size() > 40; }));
    EXPECT_EQ(walked(dir.path() / "missing", 5), std::vector<std::string>{});
}

} // namespace
} // namespace tavrin::tools
