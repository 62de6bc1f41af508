/*
 * Runs one fixed list of tool calls over a tree full of symbolic links and compares each reply,
 * then looks at the disk. A link may be followed while its target stays inside the work directory;
 * one that leads out is denied, except that deleting the link itself is allowed. The list runs
 * once per mode, on a fresh tree and with an empty history. Its rows share that tree, so their
 * order matters.
 */
#include <gtest/gtest.h>

#include "link_tree.hpp"
#include "tool_test_support.hpp"
#include "tools/files/edit_history.hpp"

namespace tavrin::tools {
namespace {

using test::call_text;
using test::in_both_modes;
using test::LinkTree;
using testing::read_text;
namespace fs = std::filesystem;

Json path_arg(const char* p)
{
    return Json{{"path", p}};
}

Json write_arg(const char* p, const char* content)
{
    return Json{{"path", p}, {"content", content}};
}

// Builds an edits array with a single replacement, which the reply then lists as Edit 0.
Json edit_arg(const char* p, const char* from, const char* to)
{
    return Json{{"path", p}, {"edits", Json::array({Json{{"old_text", from}, {"new_text", to}}})}};
}

Json copy_arg(const char* from, const char* to)
{
    return Json{{"source_path", from}, {"destination_path", to}};
}

// One call and the full reply expected for it, with the prefix that tells success, failure and
// error apart.
struct Row {
    ToolKind kind;
    Json args;
    std::string outcome;
};

// In order: later rows see what earlier ones did.
std::vector<Row> rows()
{
    // A denial repeats the path as the caller gave it and does not reveal where the link leads.
    const std::string denied = "error: Path traversal denied: ";
    // Some rows depend on earlier ones. Reading dangling_in fails until a later row writes through
    // it, after which create_directory finds that the path exists. sib/c.txt is copied before it
    // is deleted. The link out is deleted near the end, because the denied rows above need it.
    return {
        {ToolKind::read_file, path_arg("sib/f.txt"), "ok:      1\tinside"},
        {ToolKind::read_file, path_arg("abs_sib/f.txt"), "ok:      1\tinside"},
        {ToolKind::read_file, path_arg("around/f.txt"), "ok:      1\tinside"},
        {ToolKind::read_file, path_arg("out/secret.txt"), denied + "out/secret.txt"},
        {ToolKind::read_file, path_arg("rel_out/secret.txt"), denied + "rel_out/secret.txt"},
        {ToolKind::read_file, path_arg("out_file"), denied + "out_file"},
        {ToolKind::read_file, path_arg("dangling_in"),
         "failure: Cannot read dangling_in: No such file or directory (os error 2)"},
        {ToolKind::read_file, path_arg("dangling_out"), denied + "dangling_out"},
        {ToolKind::read_file, path_arg("loop"), denied + "loop"},
        {ToolKind::list_directory, path_arg("sib"), "ok: sib/\n[file] f.txt (6 B)"},
        {ToolKind::list_directory, path_arg("out"), denied + "out"},
        {ToolKind::list_directory, path_arg("rel_out"), denied + "rel_out"},
        {ToolKind::write_file, write_arg("sib/w.txt", "w"), "ok: Wrote 1 lines (1 bytes) to sib/w.txt"},
        {ToolKind::write_file, write_arg("dangling_in", "d"), "ok: Wrote 1 lines (1 bytes) to dangling_in"},
        {ToolKind::write_file, write_arg("out/w.txt", "w"), denied + "out/w.txt"},
        {ToolKind::write_file, write_arg("out_file", "w"), denied + "out_file"},
        {ToolKind::write_file, write_arg("dangling_out", "w"), denied + "dangling_out"},
        {ToolKind::edit_file, edit_arg("sib/f.txt", "inside", "INSIDE"),
         "ok: Applied 1 edit(s) to sib/f.txt (+0 bytes):\n  Edit 0: \"inside\" → \"INSIDE\""},
        {ToolKind::edit_file, edit_arg("out_file", "secret", "x"), denied + "out_file"},
        {ToolKind::create_directory, path_arg("sib/made"), "ok: Created directory: sib/made"},
        {ToolKind::create_directory, path_arg("dangling_in"), "failure: Path already exists: dangling_in"},
        {ToolKind::create_directory, path_arg("out/made"), denied + "out/made"},
        {ToolKind::create_directory, path_arg("dangling_out"), denied + "dangling_out"},
        {ToolKind::copy_path, copy_arg("real/f.txt", "sib/c.txt"), "ok: Copied file: real/f.txt -> sib/c.txt"},
        {ToolKind::copy_path, copy_arg("sib", "sibcopy"), "ok: Copied directory: sib -> sibcopy"},
        {ToolKind::copy_path, copy_arg("out_file", "c.txt"), denied + "out_file"},
        {ToolKind::copy_path, copy_arg("real/f.txt", "out/c.txt"), denied + "out/c.txt"},
        {ToolKind::delete_path, path_arg("out/secret.txt"), denied + "out/secret.txt"},
        {ToolKind::delete_path, path_arg("sib/c.txt"), "ok: Deleted file: sib/c.txt"},
        {ToolKind::delete_path, path_arg("out"), "ok: Deleted file: out"},
        {ToolKind::delete_path, path_arg("self"), "ok: Deleted file: self"},
    };
}

TEST(LinkCases, EveryFileToolFollowsLinksOnlyWhileTheyStayInside)
{
    in_both_modes([](const char* mode) {
        clear_edit_history();
        // Built inside the lambda, since the rows change the tree and the second mode would
        // otherwise start from the leftovers of the first.
        LinkTree tree;
        const auto& dir = tree.dir;
        for (const auto& row : rows())
            EXPECT_EQ(call_text(row.kind, row.args, dir.path()), row.outcome)
                << tool_kind_name(row.kind) << " " << row.args.dump() << " by " << mode;

        // Covers the denied rows and also the deletion of out, which must remove the link and
        // leave the folder behind it alone.
        EXPECT_EQ(tree.outside_state(), LinkTree::untouched) << mode;
        // Written as sib/w.txt, found under real: the write went through the link into the folder
        // it names.
        EXPECT_EQ(read_text(dir / "real/w.txt"), "w");
        EXPECT_EQ(read_text(dir / "real/new.txt"), "d");
        // The write created the missing target real/new.txt and did not replace the link with a
        // plain file.
        EXPECT_TRUE(fs::is_symlink(dir / "dangling_in"));
        EXPECT_EQ(read_text(dir / "real/f.txt"), "INSIDE");
        EXPECT_TRUE(fs::is_directory(dir / "real/made"));
        // The copy came after the edit, so it holds the new text. Before the edit it would read
        // "inside".
        EXPECT_EQ(read_text(dir / "sibcopy/f.txt"), "INSIDE");
        EXPECT_FALSE(fs::exists(dir / "real/c.txt"));
        // fs::exists on a path follows links and would test the target. symlink_status looks at
        // the entry itself, so this shows that the link is gone.
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "self")));
        // Deleting links must not take the folder with the real files along.
        EXPECT_TRUE(fs::is_directory(dir / "real"));
        clear_edit_history();
    });
}

} // namespace
} // namespace tavrin::tools
