/*
 * Calls the tools that change files as a caller would, by kind and JSON arguments, then checks the
 * reply text, the files on disk and the number of undo records. Replies begin with "ok:",
 * "failure:" or "error:", so the comparison also fixes how each problem is reported. Every test
 * gets its own temporary work directory, while the edit history is shared and has to be emptied
 * first. Many tests end by showing that a refused call left both the files and the history as they
 * were.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tool_test_support.hpp"
#include "tools/files/edit_history.hpp"
#include "tools/files/paths.hpp"

namespace tavrin::tools {
namespace {

using test::call_text;
using testing::read_text;
using testing::TempDir;
namespace fs = std::filesystem;

// Builds the arguments of an edit_file call. The pairs keep their order, which matters because
// each edit works on the text the one before it left.
Json edits_of(std::initializer_list<std::pair<const char*, const char*>> pairs, const char* path = "f.txt")
{
    Json edits = Json::array();
    for (const auto& [o, n] : pairs)
        edits.push_back(Json{{"old_text", o}, {"new_text", n}});
    return Json{{"path", path}, {"edits", edits}};
}

class WriteTools : public ::testing::Test {
protected:
    // The history outlives a fixture, so records from an earlier test would spoil the undo counts
    // checked here.
    void SetUp() override { clear_edit_history(); }
    TempDir dir;
};

TEST_F(WriteTools, WriteFileCreatesParentsAndCountsLines)
{
    // A last line without a line break still counts: "a\nb" and "a\nb\n" are both 2 lines, and
    // empty content is 0. The reply repeats the path as given, with its leading space, although
    // the file lands at sp.txt.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"new/sub/a.txt", "a\nb\n", "ok: Wrote 2 lines (4 bytes) to new/sub/a.txt"},
        {"e.txt", "", "ok: Wrote 0 lines (0 bytes) to e.txt"},
        {"one.txt", "a\n", "ok: Wrote 1 lines (2 bytes) to one.txt"},
        {" sp.txt", "a\nb", "ok: Wrote 2 lines (3 bytes) to  sp.txt"},
    };
    for (const auto& [p, content, text] : cases)
        EXPECT_EQ(call_text(ToolKind::write_file, Json{{"path", p}, {"content", content}}, dir.path()), text);
    EXPECT_EQ(read_text(dir / "new/sub/a.txt"), "a\nb\n");
    EXPECT_EQ(read_text(dir / "sp.txt"), "a\nb");
}

TEST_F(WriteTools, WriteFileReplacesContentsAndKeepsPermissions)
{
    dir.write("run.sh", "old");
    // The execute bits are ones a newly created file wouldn't normally have, so finding them
    // afterwards shows that the mode was carried over.
    fs::permissions(dir / "run.sh", fs::perms(0750));
    EXPECT_EQ(call_text(ToolKind::write_file, Json{{"path", "run.sh"}, {"content", "new"}}, dir.path()),
              "ok: Wrote 1 lines (3 bytes) to run.sh");
    EXPECT_EQ(read_text(dir / "run.sh"), "new");
    EXPECT_EQ(fs::status(dir / "run.sh").permissions(), fs::perms(0750));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1); // no temporary left
}

TEST_F(WriteTools, WriteFileOntoAFolderLeavesNoRecord)
{
    dir.write("src/keep.txt", "k");
    EXPECT_EQ(call_text(ToolKind::write_file, Json{{"path", "src"}, {"content", "x"}}, dir.path()),
              "error: Is a directory (os error 21)");
    // A record of "nothing was there" would make the next undo remove the folder.
    EXPECT_EQ(edit_history_sizes().undo, 0u);
    EXPECT_EQ(read_text(dir / "src/keep.txt"), "k");
}

// A link that leads out of the work directory is refused before its target is touched. One that
// stays inside is written through: the target gets the text and the link remains a link.
TEST_F(WriteTools, WriteFileThroughLinks)
{
    TempDir outside;
    outside.write("t.txt", "outside");
    fs::create_symlink(outside / "t.txt", dir / "out.txt");
    EXPECT_EQ(call_text(ToolKind::write_file, Json{{"path", "out.txt"}, {"content", "x"}}, dir.path()),
              "error: Path traversal denied: out.txt");
    EXPECT_EQ(read_text(outside / "t.txt"), "outside");

    dir.write("real.txt", "r");
    fs::create_symlink("real.txt", dir / "in.txt");
    EXPECT_TRUE(
        call_text(ToolKind::write_file, Json{{"path", "in.txt"}, {"content", "x"}}, dir.path()).starts_with("ok:"));
    EXPECT_TRUE(fs::is_symlink(dir / "in.txt"));
    EXPECT_EQ(read_text(dir / "real.txt"), "x");
}

TEST_F(WriteTools, EditFileAppliesAllOrNothing)
{
    // 16 bytes become the 10 of "alpha done", which is the -6 in the reply.
    dir.write("f.txt", "alpha beta gamma");
    // The second edit finds what the first one inserted; the file is written once.
    EXPECT_EQ(call_text(ToolKind::edit_file, edits_of({{"beta", "BETA"}, {"BETA gamma", "done"}}), dir.path()),
              "ok: Applied 2 edit(s) to f.txt (-6 bytes):\n  Edit 0: \"beta\" → \"BETA\"\n"
              "  Edit 1: \"BETA gamma\" → \"done\"");
    EXPECT_EQ(read_text(dir / "f.txt"), "alpha done");
    // Two edits in one call make one undo record.
    EXPECT_EQ(edit_history_sizes().undo, 1u);

    EXPECT_EQ(call_text(ToolKind::edit_file, edits_of({{"alpha", "A"}, {"zeta", "Z"}}), dir.path()),
              "failure: Edit 1 failed: 'old_text' not found in f.txt.\nThe file may have changed since you last read "
              "it. Re-read the file and try again.");
    // The first edit would give "aa done", where "a" is found twice. An ambiguous match fails the
    // call, and "aa" is never written.
    EXPECT_EQ(call_text(ToolKind::edit_file, edits_of({{"alpha", "aa"}, {"a", "b"}}), dir.path()).substr(0, 60),
              "failure: Edit 1 failed: 'old_text' matched 2 locations. Make");
    Json broken = edits_of({{"alpha", "A"}});
    // A malformed edit is an error, not a failure, and it stops the call even though the edit
    // before it is valid. A plain string in its place has neither field; old_text is the one
    // reported.
    broken["edits"].push_back(Json{{"old_text", "x"}});
    EXPECT_EQ(call_text(ToolKind::edit_file, broken, dir.path()), "error: Edit 1: missing 'new_text'");
    broken["edits"][1] = "not an object";
    EXPECT_EQ(call_text(ToolKind::edit_file, broken, dir.path()), "error: Edit 1: missing 'old_text'");
    // Contents and record count are still those of the first call, so none of the four failing
    // calls wrote anything.
    EXPECT_EQ(read_text(dir / "f.txt"), "alpha done");
    EXPECT_EQ(edit_history_sizes().undo, 1u);
}

TEST_F(WriteTools, EditFileCountsAndLimits)
{
    // The é takes two bytes, so this is 6 bytes but 5 characters; the empty-match case below
    // counts characters.
    dir.write("f.txt", "héllo");
    // An edit whose two texts are equal is skipped without a search: "zzz" isn't in the file and
    // still raises no failure.
    EXPECT_EQ(call_text(ToolKind::edit_file, edits_of({{"h", "h"}, {"zzz", "zzz"}}), dir.path()),
              "ok: No changes applied to f.txt (all edits were no-ops).");
    EXPECT_EQ(edit_history_sizes().undo, 0u);
    // A skipped edit keeps its number in the list but isn't counted as applied.
    EXPECT_EQ(call_text(ToolKind::edit_file, edits_of({{"llo", "LLO"}, {"x", "x"}}), dir.path()),
              "ok: Applied 1 edit(s) to f.txt (+0 bytes):\n  Edit 0: \"llo\" → \"LLO\"\n"
              "  Edit 1: skipped (old_text == new_text, no change)");
    // An empty old_text matches at every character boundary: 5 characters, 6 places.
    EXPECT_EQ(call_text(ToolKind::edit_file, edits_of({{"", "x"}}), dir.path()).substr(0, 55),
              "failure: Edit 0 failed: 'old_text' matched 6 locations.");
    // An empty file has a single boundary, so here an empty old_text matches exactly once and
    // becomes an insertion.
    dir.write("empty.txt", "");
    EXPECT_EQ(call_text(ToolKind::edit_file, edits_of({{"", "new"}}, "empty.txt"), dir.path()),
              "ok: Applied 1 edit(s) to empty.txt (+3 bytes):\n  Edit 0: inserted \"new\"");
    EXPECT_EQ(read_text(dir / "empty.txt"), "new");

    // The file doesn't exist, so the replies show the order of the checks: the number of edits is
    // tested before the file is read.
    Json many = Json{{"path", "missing.txt"}, {"edits", Json::array()}};
    EXPECT_EQ(call_text(ToolKind::edit_file, many, dir.path()), "failure: No edits provided.");
    for (int i = 0; i < 21; ++i)
        many["edits"].push_back(Json{{"old_text", "a"}, {"new_text", "b"}});
    EXPECT_EQ(call_text(ToolKind::edit_file, many, dir.path()),
              "failure: Too many edits (21) — maximum is 20 per call.");
    // Removing index 20 leaves 20 edits, the most allowed, and now the read is reached and fails.
    many["edits"].erase(20);
    EXPECT_EQ(call_text(ToolKind::edit_file, many, dir.path()),
              "failure: Cannot read missing.txt: No such file or directory (os error 2)");
    // A lone E9 byte is an accented letter in Latin-1 but an unfinished sequence in UTF-8, so the
    // file can't be read as text.
    dir.write("latin1.txt", "\xe9");
    EXPECT_EQ(call_text(ToolKind::edit_file, edits_of({{"a", "b"}}, "latin1.txt"), dir.path()),
              "failure: Cannot read latin1.txt: stream did not contain valid UTF-8");
}

// Missing parents are created too, but an existing path is a failure whether it is a file or a
// directory. A file in the middle of the path gives the system's own error. Creating a directory
// leaves no undo record.
TEST_F(WriteTools, CreateDirectory)
{
    dir.write("file.txt", "x");
    EXPECT_EQ(call_text(ToolKind::create_directory, Json{{"path", "a/b/c"}}, dir.path()),
              "ok: Created directory: a/b/c");
    EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
    EXPECT_EQ(call_text(ToolKind::create_directory, Json{{"path", "file.txt"}}, dir.path()),
              "failure: Path already exists: file.txt");
    EXPECT_EQ(call_text(ToolKind::create_directory, Json{{"path", "a/b"}}, dir.path()),
              "failure: Path already exists: a/b");
    EXPECT_EQ(call_text(ToolKind::create_directory, Json{{"path", "file.txt/x"}}, dir.path()),
              "error: Not a directory (os error 20)");
    EXPECT_EQ(edit_history_sizes().undo, 0u);
}

// A directory goes with all it contains, without a flag for it. Deleting the same path twice is a
// failure, while a path that leaves the work directory is an error.
TEST_F(WriteTools, DeletePath)
{
    dir.write("tree/a/b.txt", "b");
    dir.write("f.txt", "f");
    EXPECT_EQ(call_text(ToolKind::delete_path, Json{{"path", "tree"}}, dir.path()), "ok: Deleted directory: tree");
    EXPECT_FALSE(fs::exists(dir / "tree"));
    EXPECT_EQ(call_text(ToolKind::delete_path, Json{{"path", "f.txt"}}, dir.path()), "ok: Deleted file: f.txt");
    EXPECT_EQ(call_text(ToolKind::delete_path, Json{{"path", "f.txt"}}, dir.path()),
              "failure: Path does not exist: f.txt");
    EXPECT_EQ(call_text(ToolKind::delete_path, Json{{"path", "../x"}}, dir.path()),
              "error: Path traversal denied: ../x");
}

// A path that could read as another place is refused before anything changes, by
// every tool that changes files.
TEST_F(WriteTools, HostilePathsChangeNothing)
{
    dir.write("keep.txt", "k");
    dir.write("src/main.c", "int main;");
    dir.write("package.json", "{}");
    dir.write("README.md", "# r");
    // Each path would reach something else if its control character were dropped or taken as a
    // break: "sr\tc" would become src, and the part after README.md's line break climbs back to
    // package.json.
    const std::pair<ToolKind, Json> calls[] = {
        {ToolKind::delete_path, Json{{"path", "keep.txt\n/../src"}}},
        {ToolKind::delete_path, Json{{"path", "sr\tc"}}},
        {ToolKind::edit_file, edits_of({{"{}", "{\"x\":1}"}}, "package\r.json")},
        {ToolKind::write_file, Json{{"path", "README.md\n/../package.json"}, {"content", "x"}}},
        {ToolKind::create_directory, Json{{"path", "new\u001bdir"}}},
    };
    for (const auto& [kind, args] : calls) {
        const std::string text = call_text(kind, args, dir.path());
        EXPECT_TRUE(text.starts_with("error: Path contains a control character: ")) << text;
        // The reply stays on one line, so a line break in the path can't make part of the message
        // look like a separate one.
        EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    }
    EXPECT_EQ(read_text(dir / "keep.txt"), "k");
    EXPECT_EQ(read_text(dir / "src/main.c"), "int main;");
    EXPECT_EQ(read_text(dir / "package.json"), "{}");
    // The four top-level entries made above: nothing was added and nothing removed.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 4);
    EXPECT_EQ(edit_history_sizes().undo, 0u);
}

// ".." goes back by text whatever stands before it, and the tools act where the text
// lands: the place the resolver (and so the question) names.
TEST_F(WriteTools, GoingBackActsWhereTheTextLands)
{
    dir.write("keep.txt", "k");
    dir.write("src/main.c", "int main;");
    dir.write("package.json", "{}");
    dir.write("file.txt", "f");
    fs::create_directory(dir / "elsewhere");
    fs::create_directory_symlink("elsewhere", dir / "lnk");
    // What stands before ".." may be missing, a file or a link to a folder; it is dropped together
    // with the "..". So "file.txt/../d.txt" writes d.txt, where the system alone would stop at
    // file.txt for not being a directory.
    const std::pair<ToolKind, Json> calls[] = {
        {ToolKind::edit_file, edits_of({{"{}", "{\"x\":1}"}}, "README.md (1 change)/../package.json")},
        {ToolKind::write_file, Json{{"path", "gone/../a.txt"}, {"content", "a"}}},
        {ToolKind::write_file, Json{{"path", "file.txt/../d.txt"}, {"content", "d"}}},
        {ToolKind::write_file, Json{{"path", "lnk/../l.txt"}, {"content", "l"}}},
        {ToolKind::create_directory, Json{{"path", "a/../b"}}},
        {ToolKind::delete_path, Json{{"path", "keep.txt/../src"}}},
    };
    for (const auto& [kind, args] : calls) {
        const std::string text = call_text(kind, args, dir.path());
        EXPECT_TRUE(text.starts_with("ok: ")) << text;
    }
    EXPECT_EQ(read_text(dir / "package.json"), "{\"x\":1}");
    EXPECT_EQ(read_text(dir / "a.txt"), "a");
    EXPECT_EQ(read_text(dir / "d.txt"), "d");
    EXPECT_EQ(read_text(dir / "l.txt"), "l");
    EXPECT_TRUE(fs::is_directory(dir / "b"));
    // "keep.txt/../src" removes src and leaves keep.txt, the name it only passed through.
    EXPECT_FALSE(fs::exists(dir / "src"));
    EXPECT_EQ(read_text(dir / "keep.txt"), "k");
    // The names dropped from the paths must not have been created on the way.
    EXPECT_FALSE(fs::exists(dir / "gone"));
    EXPECT_FALSE(fs::exists(dir / "a"));
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

TEST_F(WriteTools, DeletePathRefusesTheWorkDirectoryItself)
{
    TempDir outside;
    dir.write("sub/keep.txt", "k");
    auto root = *work_dir_root(dir.path());
    // Both links lead to the parent of the work directory, so adding its name reaches the work
    // directory by a path that doesn't look like it.
    fs::create_directory_symlink(root.parent_path(), dir / "uplink");
    fs::create_directory_symlink(root.parent_path(), outside / "up");
    const std::string refusal = "error: Refusing to delete the work directory itself";
    // Different spellings of one directory: surrounding spaces are trimmed, a backslash separates
    // like a slash, and ".." goes back from sub. The absolute and linked forms have to be
    // recognised by the place they reach, not by their text.
    const std::string cases[] = {
        ".",
        " ./ ",
        "sub/..",
        "sub\\..",
        root.string(),
        root.string() + "/sub/..",
        "uplink/" + root.filename().string(), // the name again, from a linked parent
        (outside / "up" / root.filename()).string(),
    };
    for (const auto& p : cases)
        EXPECT_EQ(call_text(ToolKind::delete_path, Json{{"path", p}}, dir.path()), refusal) << p;
    // Here the work directory itself is spelled oddly, with a trailing "/./", so comparing the two
    // strings wouldn't find them equal.
    EXPECT_EQ(call_text(ToolKind::delete_path, Json{{"path", root.string()}}, root.string() + "/./"), refusal);
    EXPECT_EQ(read_text(dir / "sub/keep.txt"), "k");
    EXPECT_EQ(edit_history_sizes().undo, 0u);

    // A link to the work directory is a link: deleting it removes the link alone.
    fs::create_directory_symlink(root, dir / "here");
    EXPECT_EQ(call_text(ToolKind::delete_path, Json{{"path", "here"}}, dir.path()), "ok: Deleted file: here");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "here")));
    EXPECT_EQ(read_text(dir / "sub/keep.txt"), "k");
}

// Links are reported as files even when they point to a folder, and one without a target can be
// deleted like the others.
TEST_F(WriteTools, DeletingALinkKeepsItsTarget)
{
    TempDir outside;
    outside.write("keep/inner.txt", "kept");
    outside.write("keep.txt", "kept");
    fs::create_directory_symlink(outside / "keep", dir / "dirlink");
    fs::create_symlink(outside / "keep.txt", dir / "filelink");
    fs::create_symlink(outside / "gone", dir / "dangling");
    // "dangling" must come last, because the undo below takes back only the latest deletion.
    for (const char* name : {"dirlink", "filelink", "dangling"}) {
        EXPECT_EQ(call_text(ToolKind::delete_path, Json{{"path", name}}, dir.path()),
                  std::string("ok: Deleted file: ") + name);
        // symlink_status looks at the link itself. A plain exists() follows it and would be false
        // for "dangling" even if the link were still there.
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / name))) << name;
    }
    EXPECT_EQ(read_text(outside / "keep/inner.txt"), "kept");
    EXPECT_EQ(read_text(outside / "keep.txt"), "kept");
    // Undo puts the link back, still pointing where it did.
    EXPECT_EQ(undo_last_edit().success, true);
    // Compares the stored target, which needs no existing file behind it.
    EXPECT_EQ(fs::read_symlink(dir / "dangling"), outside / "gone");
}

} // namespace
} // namespace tavrin::tools
