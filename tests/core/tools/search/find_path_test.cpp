/*
 * Tests finding files by glob pattern on two levels. The table calls glob_match_path on bare
 * strings, without touching the disk. The fixture fills a temporary directory and runs the whole
 * tool through find(), which expects success, so finding nothing has to be a success with a text
 * of its own. Tests that expect an error or need another folder call find_path directly with their
 * own context.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"
#include "tools/registry/arms.hpp"
#include "tools/search/find_path.hpp"

using namespace tavrin;
using namespace tavrin::tools;

TEST(GlobMatchPath, Table)
{
    struct Case {
        const char* pattern;
        const char* path;
        bool match;
    };
    const Case cases[] = {
        {"**/*.rs", "main.rs", true},
        {"**/*.rs", "src/a/b.rs", true},
        {"*.rs", "main.rs", true},
        {"*.rs", "src/main.rs", false},
        {"src/*.rs", "src/main.rs", true},
        {"src/*.rs", "src/a/b.rs", false},
        {"src/**/*.rs", "src/main.rs", true}, // "**/" stands for no component
        {"src/**/*.rs", "src/x/y.rs", true},
        {"src/**/*.rs", "lib/x.rs", false},
        {"src/*/mod.rs", "src/tools/mod.rs", true},
        {"src/*/mod.rs", "src/mod.rs", false},
        {"src/*/mod.rs", "src/a/b/mod.rs", false},
        {"main*", "main", true},
        {"main*", "main.rs", true},
        {"?.txt", "a.txt", true},
        {"?.txt", "ab.txt", false},
        {"?.txt", "a/b.txt", false},
        {"a?b", "a/b", false},
        {"*.TOML", "settings.toml", false},
        {"src/**", "src/a.rs", false}, // a "**" that does not form "**/" matches only an empty rest
        {"**", "a.rs", false},
        {"src/**", "src/", true},
        {"**/", "a", false},
        {"a\\b", "a\\b", true}, // "\" is an ordinary character
        {"a\\b", "a/b", false},
        {"*", "", true},
        {"abc", "ab", false},
        {"ab", "abc", false},
        {"**/*", "deep/er/file", true},
        {"*/*", "a/b/c", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(glob_match_path(c.pattern, c.path), c.match) << c.pattern << " vs " << c.path;
}

class FindPathTool : public ::testing::Test {
protected:
    tavrin::testing::TempDir dir;
    ToolContext ctx() const { return ToolContext{dir.path(), {}, nullptr}; }
    std::string find(const Json& args)
    {
        // ASSERT_TRUE cannot be used in a function that returns a value. The check is therefore an
        // EXPECT, and the explicit return keeps the output from being read when there is only an
        // error.
        auto r = find_path(args, ctx());
        EXPECT_TRUE(r);
        if (!r)
            return r.error().message;
        EXPECT_TRUE(r->success);
        return r->output;
    }
};

TEST_F(FindPathTool, SkipsHiddenAndBuildFoldersAndSorts)
{
    // The skipped names count at each depth, as "src/dist/d.rs" shows, but only as a whole name,
    // so "docs/build.rs" is found. They count for files too: "dist" is a plain file here and is
    // still left out.
    for (const char* f : {"src/main.rs", "src/x/y.rs", "main.rs", "b.rs", ".hidden.rs", "build/gen.rs", "out/o.rs",
                          "node_modules/m/i.rs", "target/t.rs", ".git/g.rs", "venv/v.rs", "__pycache__/c.rs", "dist",
                          ".gitignore", "src/dist/d.rs", "docs/build.rs"})
        dir.write(f, "x");
    EXPECT_EQ(find({{"glob", "**/*.rs"}}), "b.rs\ndocs/build.rs\nmain.rs\nsrc/main.rs\nsrc/x/y.rs");
    EXPECT_EQ(find({{"glob", "*.rs"}}), "b.rs\nmain.rs");
    // A leading "./" is dropped before matching, yet the message for no match below quotes the
    // pattern as it was given.
    EXPECT_EQ(find({{"glob", "./src/*.rs"}}), find({{"glob", "src/*.rs"}}));
    EXPECT_EQ(find({{"glob", "src/*.rs"}}), "src/main.rs");
    EXPECT_EQ(find({{"glob", "**/dist"}}), "No files found matching \"**/dist\"");
    EXPECT_EQ(find({{"glob", "./*.py"}}), "No files found matching \"./*.py\"");
    EXPECT_EQ(find({{"glob", "**/.gitignore"}}), "No files found matching \"**/.gitignore\"");
}

TEST_F(FindPathTool, Paging)
{
    // Three digits with leading zeros make the sorted order equal to the order of numbers.
    for (int i = 0; i < 120; ++i)
        dir.write(fmt::format("f{:03}.txt", i), "");
    auto page0 = find({{"glob", "*.txt"}});
    EXPECT_TRUE(page0.starts_with("f000.txt\nf001.txt\n"));
    // A page holds 50 paths, so 120 files fill the pages at 0 and 50 and leave 20 for the one at
    // 100, which carries no note.
    EXPECT_TRUE(page0.ends_with("f049.txt\n\n... 50/120 results shown (use offset=50 for next page)")) << page0;
    auto last = find({{"glob", "*.txt"}, {"offset", 100}});
    EXPECT_TRUE(last.starts_with("f100.txt\n"));
    EXPECT_TRUE(last.ends_with("\nf119.txt")) << last;
    EXPECT_EQ(find({{"glob", "*.txt"}, {"offset", 120}}), "Offset 120 exceeds total results (120). No more results.");
    // A negative number, a fraction, a string and null are no errors; each gives the first page.
    for (Json offset : {Json(-5), Json(2.5), Json("10"), Json(nullptr)})
        EXPECT_EQ(find({{"glob", "*.txt"}, {"offset", offset}}), page0) << offset.dump();
}

TEST_F(FindPathTool, WalkStopsAtItsLimits)
{
    for (int i = 0; i < 230; ++i)
        dir.write(fmt::format("f{:03}.txt", i), "");
    // The walk keeps 200 of the 230 files, so offset 150 shows the last 50. The 50 paths have 49
    // line feeds between them, and two more stand before the note.
    auto last = find({{"glob", "*.txt"}, {"offset", 150}});
    EXPECT_TRUE(last.ends_with("\n\n... truncated at 200 results")) << last;
    // 50 paths on the last page of the 200 the walk collected.
    EXPECT_EQ(std::count(last.begin(), last.end(), '\n'), 49 + 2);

    tavrin::testing::TempDir deep;
    std::string level20, level21;
    // Twenty nested folders are the deepest the walk reads: the file in the twentieth is found,
    // the one a folder further down is not.
    for (int i = 0; i < 20; ++i)
        level20 += "d/";
    level21 = level20 + "d/";
    deep.write(level20 + "in.txt", "");
    deep.write(level21 + "out.txt", "");
    auto r = find_path({{"glob", "**/*.txt"}}, ToolContext{deep.path(), {}, nullptr});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->output, level20 + "in.txt");
}

TEST_F(FindPathTool, LinksAreListedByNameAndNeverEntered)
{
    tavrin::testing::TempDir outside;
    outside.write("secret.rs", "x");
    outside.write("deep/hidden.rs", "x");
    dir.write("src/a.rs", "x");
    std::filesystem::create_directory_symlink(outside.path(), dir / "ext");
    std::filesystem::create_directory_symlink(dir / "src", dir / "alias");
    std::filesystem::create_symlink(outside / "secret.rs", dir / "s.rs");
    std::filesystem::create_symlink("gone.rs", dir / "dangling.rs");
    // Links to files match by their own name, whether the target is outside or missing.
    EXPECT_EQ(find({{"glob", "**/*.rs"}}), "dangling.rs\ns.rs\nsrc/a.rs");
    // Links to folders are results themselves, but nothing beneath them is, so "src/a.rs" does not
    // come up again under "alias". The real folder "src" is not listed.
    EXPECT_EQ(find({{"glob", "**/*"}}), "alias\ndangling.rs\next\ns.rs\nsrc/a.rs");
}

TEST_F(FindPathTool, ArgumentsAndMissingFolder)
{
    // A value of the wrong type is reported like a missing one.
    auto missing = find_path({{"glob", 3}}, ctx());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Missing 'glob' argument");
    // A work directory that does not exist, or is empty text, is no error but a search without
    // results.
    auto none = find_path({{"glob", "*"}}, ToolContext{dir / "absent", {}, nullptr});
    ASSERT_TRUE(none);
    EXPECT_EQ(none->output, "No files found matching \"*\"");
    auto empty = find_path({{"glob", "*"}}, ToolContext{"", {}, nullptr});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->output, "No files found matching \"*\"");
}
