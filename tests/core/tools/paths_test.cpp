/*
 * Pins down how a path argument of a tool becomes an absolute path or an error. Two resolvers are
 * held against each other: resolve_workdir_path refuses what ends outside the work directory,
 * while resolve_tool_path lets a path lead elsewhere. Errors are compared by their full message,
 * so a change of wording breaks these tests. Expected paths are built on work_dir_root and not on
 * the temporary directory's own spelling. Tests that need files make their own temporary
 * directories and share no state.
 */
#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"
#include "tools/files/paths.hpp"

namespace tavrin::tools {
namespace {

using testing::TempDir;

TEST(Paths, WriteSideConfinesToTheWorkDirectory)
{
    TempDir dir;
    for (const char* folder : {"src", "sub", "a"})
        std::filesystem::create_directory(dir / folder);
    auto root = *work_dir_root(dir.path());
    // The suffix is appended to the root's text, so "." pairs with an empty suffix and no slash
    // may remain at the end. A backslash separates components like a slash, and white space around
    // the path is trimmed: "  a.txt\t" becomes "/a.txt" beneath the root.
    const std::pair<const char*, const char*> cases[] = {
        {"src/a.txt", "/src/a.txt"}, {"src\\a.txt", "/src/a.txt"}, {"./src/../a.txt", "/a.txt"}, {".", ""},
        {"  a.txt\t", "/a.txt"},
    };
    for (const auto& [in, suffix] : cases) {
        auto r = resolve_workdir_path(dir.path(), in);
        ASSERT_TRUE(r) << in << ": " << r.error().message;
        EXPECT_EQ(r->string(), root.string() + suffix) << in;
    }
    // Steps out to the parent and comes back in by the root's own name. With a root named w,
    // "sub/../../w/a.txt" reduces to w/a.txt beneath the parent. The final place decides, not the
    // steps on the way.
    auto inside_again = "sub/../../" + root.filename().string() + "/a.txt";
    ASSERT_TRUE(resolve_workdir_path(dir.path(), inside_again)) << inside_again;

    // The message quotes the path as it was given, backslashes included. "C:x" is refused as not
    // relative although a colon is an ordinary character in a file name here.
    const std::pair<std::string, std::string> errors[] = {
        {"../x", "Path traversal denied: ../x"},
        {"..\\x", "Path traversal denied: ..\\x"},
        {"a/../../x", "Path traversal denied: a/../../x"},
        {"/etc/passwd", "Path must be relative to the working directory: /etc/passwd"},
        {"C:x", "Path must be relative to the working directory: C:x"},
        {"//server/share/f", "Path must be relative to the working directory: //server/share/f"},
        {"  ", "Empty path"},
    };
    for (const auto& [in, message] : errors) {
        auto r = resolve_workdir_path(dir.path(), in);
        ASSERT_FALSE(r) << in;
        EXPECT_EQ(r.error().message, message);
    }
    // A path that is fine in itself still fails when there is no work directory to put it in.
    EXPECT_EQ(resolve_workdir_path("", "a").error().message, "Working directory is empty");
}

TEST(Paths, ReadSideAcceptsAnyPath)
{
    TempDir dir;
    auto root = *work_dir_root(dir.path());
    EXPECT_EQ(resolve_tool_path(dir.path(), "/data/./f.txt")->string(), "/data/f.txt");
    // The relative path starts at the root and is reduced by text, so one ".." gives the root's
    // parent, and the sibling need not exist.
    EXPECT_EQ(resolve_tool_path(dir.path(), "../sibling/f.txt")->string(),
              root.parent_path().string() + "/sibling/f.txt");
    EXPECT_EQ(resolve_tool_path(dir.path(), "").error().message, "Empty path");
    EXPECT_EQ(resolve_tool_path("", "a").error().message, "Working directory is empty");
    // An absolute path needs no base, so the empty work directory is an error only for the
    // relative path above.
    EXPECT_EQ(resolve_tool_path("", "/a")->string(), "/a");
}

// Every resolver refuses a path holding a control character: a line feed hides the rest
// of a path on one line.
TEST(Paths, RefusesControlCharacters)
{
    TempDir dir;
    dir.write("keep.txt", "k");
    std::filesystem::create_directory(dir / "src");
    const std::pair<std::string, std::string> cases[] = {
        {"keep.txt\n/../src", R"(Path contains a control character: keep.txt\n/../src)"},
        {"a\tb", R"(Path contains a control character: a\tb)"},
        {"a\rb", R"(Path contains a control character: a\rb)"},
        {"a\x1b"
         "b",
         R"(Path contains a control character: a\u{1b}b)"},
        {"a\x7f"
         "b",
         R"(Path contains a control character: a\u{7f}b)"},
        {"a\xc2\x85"
         "b",
         R"(Path contains a control character: a\u{85}b)"},
        {"/etc\n/passwd", R"(Path contains a control character: /etc\n/passwd)"},
    };
    // The order of checks matters. "/etc\n/passwd" must fail for its line feed before it fails as
    // absolute, and "keep.txt\n/../src" must fail before the ".." removes the component that holds
    // the line feed.
    for (const auto& [path, message] : cases) {
        auto write_side = resolve_workdir_path(dir.path(), path);
        ASSERT_FALSE(write_side) << message;
        EXPECT_EQ(write_side.error().message, message);
        auto kept = resolve_workdir_path(dir.path(), path, LinkMode::keep_last);
        ASSERT_FALSE(kept) << message;
        EXPECT_EQ(kept.error().message, message);
        auto read_side = resolve_tool_path(dir.path(), path);
        ASSERT_FALSE(read_side) << message;
        EXPECT_EQ(read_side.error().message, message);
    }
}

// ".." goes back by text whatever stands before it (a missing name, a file, a link), and
// the resolvers look at no file for it.
TEST(Paths, GoingBackIsLexical)
{
    TempDir dir;
    dir.write("keep.txt", "k");
    dir.write("file.txt", "f");
    std::filesystem::create_directory(dir / "src");
    std::filesystem::create_directory(dir / "elsewhere");
    std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "src_link");
    auto root = *work_dir_root(dir.path());
    const std::string w = root.filename().string();
    // The second member is what remains beneath the root. In "src/gone/../../keep.txt" the two
    // ".." drop gone and then src, which leaves keep.txt; "nosuch/.." leaves nothing, which means
    // the root itself.
    const std::pair<std::string, std::string> cases[] = {
        {"./nosuch/../a.txt", "a.txt"},
        {"sub/../../" + w + "/a.txt", "a.txt"},
        {"file.txt/../d.txt", "d.txt"},
        {"a/../b", "b"},
        {"nosuch/..", ""},
        {"src_link/../keep.txt", "keep.txt"},
        {"src/gone/../../keep.txt", "keep.txt"},
        {"README.md (1 change)/../package.json", "package.json"},
    };
    for (const auto& [path, rest] : cases) {
        // Joining the root with an empty path would add a slash at the end, so the empty rest is
        // compared with the root alone.
        const std::string expected = rest.empty() ? root.string() : (root / rest).string();
        // No result here ends in a link, so both link modes must give the same path.
        for (LinkMode links : {LinkMode::follow_last, LinkMode::keep_last}) {
            auto write_side = resolve_workdir_path(dir.path(), path, links);
            ASSERT_TRUE(write_side) << path << ": " << write_side.error().message;
            EXPECT_EQ(write_side->string(), expected) << path;
        }
        auto read_side = resolve_tool_path(dir.path(), path);
        ASSERT_TRUE(read_side) << path << ": " << read_side.error().message;
        EXPECT_EQ(read_side->string(), expected) << path;
    }
    // The first ".." drops src and the second leaves the root. The read side follows that to the
    // parent; the write side refuses the same shape.
    EXPECT_EQ(resolve_tool_path(dir.path(), "src/../../x")->string(), (root.parent_path() / "x").string());
    EXPECT_EQ(resolve_workdir_path(dir.path(), "nosuch/../../x").error().message,
              "Path traversal denied: nosuch/../../x");
}

TEST(Paths, MissingWorkDirectoryIsUsedLexically)
{
    // A folder that does not exist is no error: its path is only reduced by text, which removes
    // the "." component.
    EXPECT_EQ(work_dir_root("/no/such/./dir")->string(), "/no/such/dir");
    EXPECT_EQ(resolve_workdir_path("/no/such/dir", "a")->string(), "/no/such/dir/a");
}

TEST(Paths, InsideWorkDirQuestion)
{
    // The comparison goes by components, so "/workshop" is not inside "/w" although its text
    // begins that way. A relative path is judged from the work directory, a slash at the end of
    // the work directory changes nothing, and a blank work directory contains nothing.
    const std::
        tuple<const char*, const char*, bool>
            cases
                [] =
                    {
                        {"/w/src", "/w", true},     {".", "/w", true},
                        {"src/../a", "/w", true},   {"/w", "/w/", true},
                        {"/workshop", "/w", false}, {"../x", "/w", false},
                        {"/W/src", "/w", false}, // case matters on this platform
                        {"a", "   ", false},        {"/", "/", true},
                        {"/a", "/", false}, // at the root only the root itself counts
                    };
    for (const auto& [path, work, inside] : cases)
        EXPECT_EQ(is_inside_work_dir(path, work), inside) << path << " in " << work;
}

TEST(Paths, LinksLeadingOutsideCountAsOutside)
{
    TempDir outside;
    TempDir dir;
    outside.write("secret.txt", "s");
    std::filesystem::create_directory_symlink(outside.path(), dir / "out");
    std::filesystem::create_symlink(outside / "secret.txt", dir / "s.txt");
    std::filesystem::create_symlink(outside / "missing.txt", dir / "dangling");
    std::filesystem::create_directory(dir / "in");
    std::filesystem::create_directory_symlink(dir / "in", dir / "in_link");

    // A link is judged by where it points, not by whether the target exists, so "dangling" is
    // refused too. "out/new/file" has missing components after the link, yet the link before them
    // already decides.
    for (const char* p : {"out/secret.txt", "out", "s.txt", "dangling", "out/new/file"}) {
        auto r = resolve_workdir_path(dir.path(), p);
        ASSERT_FALSE(r) << p;
        EXPECT_EQ(r.error().message, std::string("Path traversal denied: ") + p);
        EXPECT_FALSE(is_inside_work_dir(p, dir.path().string())) << p;
    }
    // A link that stays inside is accepted, even for a file that does not exist yet, as a write
    // needs.
    EXPECT_TRUE(resolve_workdir_path(dir.path(), "in_link/new.txt"));
    EXPECT_TRUE(is_inside_work_dir("in_link/new.txt", dir.path().string()));
    // The link itself, not its target, when the last component is kept.
    EXPECT_TRUE(resolve_workdir_path(dir.path(), "s.txt", LinkMode::keep_last));
    // Keeping the last component spares only that one. "out" stands before it, is followed, and
    // leads outside.
    EXPECT_FALSE(resolve_workdir_path(dir.path(), "out/secret.txt", LinkMode::keep_last));
}

TEST(Paths, ReadOnlyPathArgAndScope)
{
    auto args = *parse_json(R"({"path": "  a.txt  "})");
    EXPECT_EQ(read_only_path_arg(ToolKind::read_file, args), "a.txt");
    EXPECT_EQ(read_only_path_arg(ToolKind::list_directory, args), "a.txt");
    EXPECT_EQ(read_only_path_arg(ToolKind::search_code, args), "a.txt");
    // A writing tool has no read-only path. For the reading tools a value that is no string, or is
    // blank after trimming, counts as no path rather than as an error.
    EXPECT_FALSE(read_only_path_arg(ToolKind::write_file, args));
    EXPECT_FALSE(read_only_path_arg(ToolKind::read_file, *parse_json(R"({"path": 5})")));
    EXPECT_FALSE(read_only_path_arg(ToolKind::read_file, *parse_json(R"({"path": "   "})")));

    // Only the JSON value true marks a call as scoped. The string "true", a missing key and
    // arguments that are no object do not.
    EXPECT_TRUE(is_scoped_call(*parse_json(R"({"__tavrin_scoped": true})")));
    for (const char* no : {R"({"__tavrin_scoped": "true"})", R"({"__tavrin_scoped": false})", "{}", "[true]"})
        EXPECT_FALSE(is_scoped_call(*parse_json(no))) << no;
}

TEST(Paths, RelativeDisplayPath)
{
    TempDir dir;
    auto root = *work_dir_root(dir.path());
    EXPECT_EQ(relative_display_path(dir.path(), root), ".");
    EXPECT_EQ(relative_display_path(dir.path(), root / "src" / "lib"), "src/lib");
    EXPECT_EQ(relative_display_path(dir.path(), "/other/place"), "/other/place");
    // The root's text is a prefix of this path, but its last component differs, so the path is
    // outside and is shown in full.
    EXPECT_EQ(relative_display_path(dir.path(), root.string() + "shop"), root.string() + "shop");
}

TEST(Paths, TrimUsesUnicodeWhiteSpace)
{
    // U+3000 and U+00A0 are white space outside ASCII and are trimmed as well; the space between
    // the letters stays.
    EXPECT_EQ(trim_text("\u3000 a b\u00a0\n"), "a b");
    EXPECT_EQ(trim_text("\t\r\n"), "");
}

} // namespace
} // namespace tavrin::tools
