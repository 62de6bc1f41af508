/*
 * Checks that a lookup below a work directory cannot be led out of it by symbolic links, and that
 * replacing or removing an entry through a folder descriptor touches nothing else. The lookups go
 * through WorkDir::locate, which gives an open folder plus a last name, and describe() turns that
 * pair or the error into one string to compare. Each lookup test runs its body through
 * in_both_modes and names the mode in its failure messages. Where a link leads out, the outside
 * folder is mostly compared with its untouched state at the end.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "link_tree.hpp"
#include "tools/files/beneath.hpp"
#include "tools/files/file_io.hpp"
#include "tools/files/paths.hpp"

namespace tavrin::tools {
namespace {

using test::in_both_modes;
using test::LinkTree;
using testing::read_text;
using testing::TempDir;
namespace fs = std::filesystem;

// "folder|name", the folder relative to the work directory, or the error's text.
std::string describe(const Result<Spot>& spot, const fs::path& root)
{
    // A refusal gets its own prefix, so a case can tell it from a system error such as a missing
    // folder.
    if (!spot)
        return (is_path_denied(spot.error()) ? "denied: " : "error: ") + spot.error().message;
    // The kernel's link for the descriptor names the folder really held, so a path that went
    // through sib shows up as real.
    auto folder = fs::read_symlink("/proc/self/fd/" + std::to_string(spot->dir.get()));
    return relative_display_path(root, folder) + "|" + spot->name;
}

TEST(Beneath, LinksAreFollowedOnlyWhileTheyStayInside)
{
    LinkTree tree;
    auto root = *work_dir_root(tree.dir.path());
    // The two modes differ in the last name alone: sib gives real or sib. Links on the way are
    // followed in both, so out/secret.txt is denied in both. A target need not exist as long as it
    // lies inside: dangling_in gives real|new.txt.
    const std::tuple<const char*, LinkMode, const char*> cases[] = {
        {"real/f.txt", LinkMode::follow_last, "real|f.txt"},
        {"", LinkMode::follow_last, ".|."},
        {"sib/f.txt", LinkMode::follow_last, "real|f.txt"},
        {"abs_sib/f.txt", LinkMode::follow_last, "real|f.txt"},
        {"dotdot/f.txt", LinkMode::follow_last, "real|f.txt"},
        {"around/f.txt", LinkMode::follow_last, "real|f.txt"},
        {"self/real/f.txt", LinkMode::follow_last, "real|f.txt"},
        {"sib", LinkMode::follow_last, ".|real"},
        {"sib", LinkMode::keep_last, ".|sib"},
        {"self", LinkMode::follow_last, ".|."},
        {"self", LinkMode::keep_last, ".|self"},
        {"dangling_in", LinkMode::follow_last, "real|new.txt"},
        {"out_file", LinkMode::keep_last, ".|out_file"},
        {"out/secret.txt", LinkMode::follow_last, "denied: Path traversal denied: out/secret.txt"},
        {"out/secret.txt", LinkMode::keep_last, "denied: Path traversal denied: out/secret.txt"},
        {"rel_out/secret.txt", LinkMode::follow_last, "denied: Path traversal denied: rel_out/secret.txt"},
        {"out_file", LinkMode::follow_last, "denied: Path traversal denied: out_file"},
        {"dangling_out", LinkMode::follow_last, "denied: Path traversal denied: dangling_out"},
        {"upper/x", LinkMode::follow_last, "denied: Path traversal denied: upper/x"},
        {"loop", LinkMode::follow_last, "error: Too many levels of symbolic links (os error 40)"},
        {"loop/x", LinkMode::keep_last, "error: Too many levels of symbolic links (os error 40)"},
        {"real/f.txt/x", LinkMode::keep_last, "error: Not a directory (os error 20)"},
        {"missing/x", LinkMode::keep_last, "error: No such file or directory (os error 2)"},
    };
    // One tree serves both modes because these lookups create nothing.
    in_both_modes([&](const char* mode) {
        auto work = WorkDir::open(root);
        ASSERT_TRUE(work);
        for (const auto& [rel, links, expected] : cases)
            EXPECT_EQ(describe(work->locate(root / rel, links), root), expected) << rel << " by " << mode;
        // A path that does not start at the root is denied as well, and the message then shows it
        // in full.
        EXPECT_EQ(describe(work->locate("/etc/passwd", LinkMode::keep_last), root),
                  "denied: Path traversal denied: /etc/passwd");
    });
    EXPECT_EQ(tree.outside_state(), LinkTree::untouched);
}

TEST(Beneath, MissingFoldersAreMadeOnTheWayWhenAsked)
{
    in_both_modes([&](const char* mode) {
        // A fresh tree for each mode: folders made in one round would hide a failure to make them
        // in the next.
        LinkTree tree;
        auto root = *work_dir_root(tree.dir.path());
        auto work = WorkDir::open(root);
        ASSERT_TRUE(work);
        // The last argument asks for missing folders. It covers the folders on the way, while the
        // last name, x, is left for the caller to create.
        EXPECT_EQ(describe(work->locate(root / "new/deep/x", LinkMode::keep_last, true), root), "new/deep|x") << mode;
        EXPECT_TRUE(fs::is_directory(tree.dir / "new/deep"));
        EXPECT_FALSE(fs::exists(tree.dir / "new/deep/x"));
        EXPECT_EQ(describe(work->locate(root / "sib/made/x", LinkMode::keep_last, true), root), "real/made|x") << mode;
        EXPECT_EQ(describe(work->locate(root / "out/made/x", LinkMode::keep_last, true), root),
                  "denied: Path traversal denied: out/made/x")
            << mode;
        // Depth alone must not end a lookup: forty plain folders are not links, so the error of
        // the loop cases must not come here.
        std::string deep;
        for (int i = 0; i < 40; ++i)
            deep += "d/";
        EXPECT_TRUE(work->locate(root / (deep + "x"), LinkMode::keep_last, true)) << mode;
        EXPECT_TRUE(fs::is_directory(tree.dir / deep));
        EXPECT_EQ(tree.outside_state(), LinkTree::untouched) << mode;
    });
    // The work directory itself, when a write asks for it.
    TempDir base;
    // Both missing levels, not and yet, are made; without the flag a missing work directory is an
    // error.
    auto work = WorkDir::open(base / "not/yet", true);
    ASSERT_TRUE(work);
    EXPECT_TRUE(fs::is_directory(base / "not/yet"));
    EXPECT_FALSE(WorkDir::open(base / "absent"));
}

TEST(Beneath, AFolderSwappedForALinkAfterTheCheckIsRefused)
{
    in_both_modes([&](const char* mode) {
        LinkTree tree;
        tree.dir.write("sub/a.txt", "a");
        // At this moment sub is still a real folder, so the check passes.
        auto checked = resolve_workdir_path(tree.dir.path(), "sub/a.txt");
        ASSERT_TRUE(checked) << mode;
        fs::rename(tree.dir / "sub", tree.dir / "moved");
        fs::create_symlink(tree.outside.path(), tree.dir / "sub");
        // With a file of that name behind the link, the refusal cannot come from a missing target.
        tree.outside.write("a.txt", "outside");
        auto work = WorkDir::open(*work_dir_root(tree.dir.path()));
        ASSERT_TRUE(work);
        // The path that passed the check gets no credit for it: locate walks it again and meets
        // the link that took the place of sub.
        EXPECT_EQ(describe(work->locate(*checked, LinkMode::follow_last, true), work->root()),
                  "denied: Path traversal denied: sub/a.txt")
            << mode;
    });
}

TEST(Beneath, ASpotKeepsTheFolderItFound)
{
    in_both_modes([&](const char* mode) {
        LinkTree tree;
        tree.dir.write("sub/a.txt", "a");
        auto root = *work_dir_root(tree.dir.path());
        auto work = WorkDir::open(root);
        ASSERT_TRUE(work);
        auto spot = work->locate(root / "sub/a.txt", LinkMode::follow_last);
        ASSERT_TRUE(spot) << mode;
        // Swapped after the lookup: the write still lands in the folder that was found.
        fs::rename(tree.dir / "sub", tree.dir / "moved");
        fs::create_symlink(tree.outside.path(), tree.dir / "sub");
        // The descriptor stays with the folder through the rename, and a bare name leaves no
        // folder to be looked up again.
        ASSERT_TRUE(replace_at(spot->dir.get(), spot->name, "new"));
        EXPECT_EQ(read_text(tree.dir / "moved/a.txt"), "new") << mode;
        EXPECT_EQ(tree.outside_state(), LinkTree::untouched) << mode;
    });
}

TEST(FileIo, AFailedReplacementLeavesNothingBehind)
{
    TempDir dir;
    dir.write("f.txt", "old");
    // An O_PATH descriptor cannot be read or listed, but it is enough as the base of calls that
    // take a folder and a name.
    int fd = ::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    UniqueFd holder(fd);
    // The fill fails, or a folder takes the name while the file is written.
    const std::tuple<const char*, FileFill, std::vector<std::string>> cases[] = {
        {"f.txt", [](int) -> Result<void> { return fail("disk on fire"); }, {"f.txt"}},
        {"g.txt",
         [&](int out) -> Result<void> {
             fs::create_directories(dir / "g.txt/inner");
             return write_all(out, "x");
         },
         {"f.txt", "g.txt"}},
    };
    for (const auto& [name, fill, left] : cases) {
        EXPECT_FALSE(replace_at(fd, name, fill)) << name;
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path()))
            names.push_back(e.path().filename().string());
        // Directory iteration has no fixed order.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, left) << name;
    }
    EXPECT_EQ(read_text(dir / "f.txt"), "old");
    EXPECT_TRUE(fs::is_directory(dir / "g.txt/inner"));
}

TEST(FileIo, RemovingATreeRemovesLinksNotTheirTargets)
{
    LinkTree tree;
    tree.dir.write("gone/deep/f.txt", "x");
    // Links at two depths, so that the descent into deep is tested as well as the top folder.
    fs::create_symlink(tree.outside.path(), tree.dir / "gone/out");
    fs::create_symlink(tree.outside.path(), tree.dir / "gone/deep/out");
    int fd = ::open(tree.dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    UniqueFd holder(fd);
    EXPECT_TRUE(remove_at(fd, "gone"));
    // symlink_status does not follow links, so a link left under that name would be noticed too.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree.dir / "gone")));
    EXPECT_TRUE(remove_at(fd, "gone")); // already gone counts as removed
    EXPECT_EQ(tree.outside_state(), LinkTree::untouched);
}

} // namespace
} // namespace tavrin::tools
