/*
 * Tests the text search, which asks rg first, then grep, then falls back to a walk of its own. The
 * tests choose the searcher by pointing PATH at a folder that holds only the programs they put
 * there; an empty folder leaves the walk. ScopedEnv sets PATH for a scope, so it has to be in
 * place before the search and live until after it. The real rg and grep are linked from /usr/bin
 * and must be installed there. search_by_walk, split_lines and truncate_search_output are also
 * called directly, for limits and line counting.
 */
#include <algorithm>
#include <filesystem>

#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/text.hpp"
#include "testing/temp_dir.hpp"
#include "tools/files/paths.hpp"
#include "tools/registry/arms.hpp"
#include "tools/search/search.hpp"

using namespace tavrin;
using namespace tavrin::tools;
namespace fs = std::filesystem;
using tavrin::testing::ScopedEnv;
using tavrin::testing::TempDir;

namespace {

// A folder for PATH that holds only the programs a test puts there.
class ProgramDir {
public:
    // A link to the real program.
    void link(const std::string& name)
    {
        // Creating a link does not check its target, so a program that is absent from /usr/bin
        // gives no error here, only a link that leads nowhere.
        auto target = fs::path("/usr/bin") / name;
        fs::create_symlink(target, m_dir / name);
    }
    // A stand-in that prints `out` and exits with `status`.
    void fake(const std::string& name, const std::string& out, int status)
    {
        // The text lands inside single quotes as the format of printf, so callers pass a backslash
        // and an n for a line feed, and a quote or a percent sign would change the script. The
        // script names its shell by full path because PATH holds none. The mode set afterwards
        // makes it executable.
        auto p = m_dir.write(name, fmt::format("#!/bin/sh\nprintf '{}'\nexit {}\n", out, status));
        ::chmod(p.c_str(), 0755);
    }
    std::string path() const { return m_dir.path().string(); }

private:
    TempDir m_dir;
};

} // namespace

class SearchTool : public ::testing::Test {
protected:
    TempDir work;
    ToolContext ctx() const { return ToolContext{work.path(), {}, nullptr}; }
    // Gives the output of a search that is expected to succeed; finding nothing counts as success
    // too. An error is returned as its message, so the caller's comparison shows it as well.
    std::string search(const Json& args)
    {
        auto r = search_code(args, ctx());
        EXPECT_TRUE(r) << (r ? "" : r.error().message);
        if (!r)
            return r.error().message;
        EXPECT_TRUE(r->success);
        EXPECT_FALSE(r->metrics);
        return r->output;
    }
    // The lines of rg and grep begin with the resolved path. Without canonical() the expected text
    // would differ wherever the temporary directory is reached through a link.
    std::string root() const { return fs::canonical(work.path()).string(); }
};

TEST_F(SearchTool, EachSearcherAnswersInTurn)
{
    std::string body;
    for (int i = 1; i < 12; ++i)
        body += "line\n";
    body += "    needle -here\n";
    work.write("src/app.py", body);

    ProgramDir both, grep_only, none;
    both.link("rg");
    both.link("grep");
    grep_only.link("grep");

    const std::string hit = fmt::format("{}/src/app.py:12:    needle -here\n", root());
    struct Case {
        const char* name;
        std::string path;
        std::string output;
    };
    // rg and grep give the absolute path, no space after the line number and a line feed at the
    // end. The walk gives the path relative to the searched folder, a space after the second colon
    // and no final line feed, so its five blanks are that space and the four of the indent.
    const Case cases[] = {
        {"rg", both.path(), hit},
        {"grep", grep_only.path(), hit},
        {"walk", none.path(), "src/app.py:12:     needle -here"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives to the end of the loop body, so both searches of a case see the same PATH.
        ScopedEnv path("PATH", c.path);
        EXPECT_EQ(search({{"pattern", "needle"}}), c.output);
        // A pattern with a leading hyphen is searched for, never read as an option.
        EXPECT_EQ(search({{"pattern", "-here"}}), c.output);
    }

    // Nothing anywhere: rg's "no match" hands over to grep, which says so; without a
    // searcher the walk says so.
    for (const auto& path : {both.path(), none.path()}) {
        ScopedEnv p("PATH", path);
        EXPECT_EQ(search({{"pattern", "absent text"}}), "No matches found.");
    }
}

TEST_F(SearchTool, NoSearcherFollowsALink)
{
    TempDir outside;
    outside.write("secret.py", "needle outside\n");
    work.write("src/app.py", "needle inside\n");
    fs::create_directory_symlink(outside.path(), work.path() / "out");
    fs::create_symlink(outside / "secret.py", work.path() / "secret.py");
    // This link stays inside the work directory. A searcher that followed it would report
    // src/app.py twice, and the comparison with the whole output would fail.
    fs::create_directory_symlink(work.path() / "src", work.path() / "alias");

    ProgramDir both, grep_only, none;
    both.link("rg");
    both.link("grep");
    grep_only.link("grep");
    const std::string hit = fmt::format("{}/src/app.py:1:needle inside\n", root());
    const std::pair<std::string, std::string> cases[] = {
        {both.path(), hit},
        {grep_only.path(), hit},
        {none.path(), "src/app.py:1: needle inside"},
    };
    for (const auto& [path, output] : cases) {
        ScopedEnv p("PATH", path);
        EXPECT_EQ(search({{"pattern", "needle"}}), output) << path;
    }
}

// A found line is kept only when the file inside holds it, so every way a file can
// hold a line must still come through: names with colons and digits, CR LF, a missing
// final line feed, byte-order marks, lines across the read buffer, many hits per file.
TEST_F(SearchTool, EveryFoundLineOfAFileInsideIsKept)
{
    std::string far;
    for (int i = 0; i < 20000; ++i)
        far += "filler line of some length\n";
    work.write("a:12:b.txt", "needle in a colon name\n");
    work.write("crlf.txt", "x\r\nneedle crlf\r\n");
    work.write("tail.txt", "x\nneedle without line feed");
    work.write("bom8.txt", "\xef\xbb\xbfneedle after mark\n");
    work.write("long.txt", std::string(100000, 'a') + " needle long\n");
    work.write("many.txt", "needle first\n" + far + "needle far\n" + far + "needle last\n");
    work.write("d/e/deep.txt", "needle deep\n");
    // UTF-16 in little-endian order: the mark FF FE, then each ASCII character as its own byte
    // followed by a zero byte.
    std::string utf16 = "\xff\xfe";
    for (char c : std::string("needle sixteen\n")) {
        utf16 += c;
        utf16 += '\0';
    }
    work.write("wide.txt", utf16);

    ProgramDir both, grep_only;
    both.link("rg");
    both.link("grep");
    grep_only.link("grep");
    struct Case {
        const char* name;
        std::string path;
        bool reads_utf16;
    };
    const std::string r = root();
    for (const auto& c : {Case{"rg", both.path(), true}, Case{"grep", grep_only.path(), false}}) {
        SCOPED_TRACE(c.name);
        ScopedEnv path("PATH", c.path);
        auto out = search({{"pattern", "needle"}});
        // These eight lines are common to both programs. The carriage return of crlf.txt stays in
        // the output, the unfinished line of tail.txt gains a line feed, and the line of over
        // 100,000 bytes is not shortened.
        std::vector<std::string> expected = {
            r + "/a:12:b.txt:1:needle in a colon name\n",
            r + "/crlf.txt:2:needle crlf\r\n",
            r + "/tail.txt:2:needle without line feed\n",
            r + "/long.txt:1:" + std::string(100000, 'a') + " needle long\n",
            r + "/many.txt:1:needle first\n",
            r + "/many.txt:20002:needle far\n",
            r + "/many.txt:40003:needle last\n",
            r + "/d/e/deep.txt:1:needle deep\n",
        };
        // rg takes the UTF-8 mark off the line and decodes the UTF-16 file. grep leaves the mark
        // in the text and reports nothing for the UTF-16 file.
        if (c.reads_utf16) {
            expected.push_back(r + "/bom8.txt:1:needle after mark\n");
            expected.push_back(r + "/wide.txt:1:needle sixteen\n");
        } else {
            expected.push_back(r + "/bom8.txt:1:\xef\xbb\xbfneedle after mark\n");
        }
        // The order of files is not fixed, so each line is looked up by itself. The count below
        // then rules out additional lines: ten for rg, nine for grep.
        for (const auto& line : expected)
            EXPECT_NE(out.find(line), std::string::npos) << line.substr(0, 80) << "\nin\n" << out.substr(0, 2000);
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), static_cast<long>(expected.size()));
    }
}

// A single file holds the pattern for every searcher, the walk included; and what rg
// leaves out (a git-ignored file) grep finds after rg's "no match".
TEST_F(SearchTool, ASingleFileAndAFileRgLeavesOutAreFound)
{
    std::string body;
    for (int i = 1; i < 12; ++i)
        body += "line\n";
    body += "    needle -here\n";
    work.write("src/app.py", body);
    // In a folder the walk passes over .log files, but a file named directly in the path argument
    // is searched whatever its extension.
    work.write("notes.log", "needle in a file without a source name\n");
    // rg obeys a .gitignore only inside a git repository, and a .git folder makes the work
    // directory count as one. Without it rg would find build.log itself and the step to grep would
    // not be tested.
    work.write(".git/HEAD", "ref: refs/heads/main\n");
    work.write(".gitignore", "build.log\n");
    work.write("build.log", "ignored needle\n");

    ProgramDir both, grep_only, none;
    both.link("rg");
    both.link("grep");
    grep_only.link("grep");
    const Json app{{"pattern", "needle"}, {"path", "src/app.py"}};
    const Json log_file{{"pattern", "needle"}, {"path", "notes.log"}};
    struct Case {
        const char* name;
        std::string path;
        bool external;
    };
    for (const auto& c :
         {Case{"rg", both.path(), true}, Case{"grep", grep_only.path(), true}, Case{"walk", none.path(), false}}) {
        SCOPED_TRACE(c.name);
        ScopedEnv path("PATH", c.path);
        // Lines from a single file carry the number but no path. The trim lets one expected text
        // serve all three searchers, with or without a line feed at the end.
        EXPECT_EQ(trim_text(search(app)), "12:    needle -here");
        EXPECT_EQ(trim_text(search(log_file)), "1:needle in a file without a source name");
        EXPECT_EQ(search({{"pattern", "absent"}, {"path", "src/app.py"}}), "No matches found.");
        // The walk reads no .log file.
        EXPECT_EQ(search({{"pattern", "ignored needle"}}),
                  c.external ? fmt::format("{}/build.log:1:ignored needle\n", root()) : "No matches found.");
    }
}

TEST_F(SearchTool, FallbackOnStatus)
{
    work.write("a.txt", "walked\n");
    struct Case {
        const char* name;
        int rg_status;   // -1: not installed
        int grep_status; // -1: not installed
        std::string output;
    };
    // Status 0 means lines were found, 1 means none, and 2 stands for a failure. Whatever rg
    // returns other than 0 passes the search on to grep. A 1 from grep is final, even after rg
    // failed, while the walk runs only when grep is absent or fails: {1, 1} ends with no matches,
    // {1, -1} reaches the walk.
    const Case cases[] = {
        {"rg answers", 0, 0, "from rg\n"},
        {"rg fails, grep answers", 2, 0, "from grep\n"},
        {"rg finds nothing, grep answers", 1, 0, "from grep\n"},
        {"rg and grep find nothing", 1, 1, "No matches found."},
        {"rg finds nothing, no grep: the walk", 1, -1, "a.txt:1: walked"},
        {"rg fails, grep finds nothing", 2, 1, "No matches found."},
        {"both fail: the walk", 2, 2, "a.txt:1: walked"},
        {"neither installed", -1, -1, "a.txt:1: walked"},
        {"only grep", -1, 0, "from grep\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramDir bin;
        if (c.rg_status >= 0)
            bin.fake("rg", "from rg\\n", c.rg_status);
        if (c.grep_status >= 0)
            bin.fake("grep", "from grep\\n", c.grep_status);
        ScopedEnv path("PATH", bin.path());
        EXPECT_EQ(search({{"pattern", "walked"}}), c.output);
    }
}

TEST_F(SearchTool, ExternalOutputIsCutAt200Lines)
{
    ProgramDir grep_only;
    grep_only.link("grep");
    ScopedEnv path("PATH", grep_only.path());
    // 200 lines are exactly the limit; the second file has one more.
    std::string lines200;
    for (int i = 0; i < 200; ++i)
        lines200 += "x\n";
    work.write("exact/f.txt", lines200);
    work.write("over/f.txt", lines200 + "x\n");

    auto exact = search({{"pattern", "x"}, {"path", "exact"}});
    EXPECT_EQ(std::count(exact.begin(), exact.end(), '\n'), 200);
    EXPECT_TRUE(exact.ends_with(":200:x\n"));

    auto over = search({{"pattern", "x"}, {"path", "over"}});
    // The total is counted before the cut, so it names 201 although 200 lines are shown. The note
    // has no line feed at its end.
    EXPECT_TRUE(over.ends_with(":200:x\n... truncated at 200 lines (201 total)")) << over.substr(over.size() - 80);

    // The empty pattern lists every line.
    auto all = search({{"pattern", ""}, {"path", "exact"}});
    // Each line of the file is "x", so listing them all gives the same text as searching for "x".
    EXPECT_EQ(all, exact);
}

TEST(TruncateSearchOutput, CountsLinesAsTheSearchesDo)
{
    // A line end closes a line and opens no new one, so "a\r\nb\n" and "a\nb" both count two. The
    // limit and the total in the note rest on this count.
    EXPECT_EQ(split_lines("a\r\nb\n").size(), 2u);
    EXPECT_EQ(split_lines("a\nb").size(), 2u);
    EXPECT_EQ(split_lines("").size(), 0u);
    EXPECT_EQ(split_lines("\n\n").size(), 2u);
    std::string text;
    for (int i = 1; i <= 201; ++i)
        text += fmt::format("{}\r\n", i);
    // The input lines end in CR LF, but the cut text is joined with line feeds alone.
    auto cut = truncate_search_output(text);
    EXPECT_TRUE(cut.starts_with("1\n2\n"));
    EXPECT_TRUE(cut.ends_with("\n200\n... truncated at 200 lines (201 total)")) << cut.substr(cut.size() - 60);
}

TEST(SearchByWalk, ReadsOnlySourceFilesAndStopsAtItsLimits)
{
    TempDir d;
    // Only settings.env and crlf.md may answer. ".env" is not read although the extension env is,
    // nor is a name without an extension or with one in capitals. The four folders are skipped,
    // and bad.txt drops out because the byte FF is not valid UTF-8.
    d.write(".env", "needle\n");
    d.write("settings.env", "needle in settings\n");
    d.write("README", "needle\n");
    d.write("Main.RS", "needle\n");
    d.write("node_modules/x.js", "needle\n");
    d.write("target/x.rs", "needle\n");
    d.write("__pycache__/x.py", "needle\n");
    d.write(".git/x.txt", "needle\n");
    d.write("bad.txt", "needle \xFF\n");
    d.write("crlf.md", "one\r\nneedle two\r\n");
    // No order is imposed on the walk's matches.
    auto walked = search_by_walk(d.path(), "needle");
    // The lines are views into the text of the walk, so that text is kept in a variable of its own
    // until the comparison is done.
    auto found = split_lines(walked);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string_view>{"crlf.md:2: needle two", "settings.env:1: needle in settings"}));

    TempDir many;
    std::string body;
    for (int i = 0; i < 250; ++i)
        body += "hit\n";
    many.write("big.txt", body);
    auto out = search_by_walk(many.path(), "hit");
    auto lines = split_lines(out);
    // 200 matches and the note. The note gives no total, unlike the one for rg and grep, because
    // the walk stops at the limit and does not count the rest.
    ASSERT_EQ(lines.size(), 201u);
    EXPECT_EQ(lines[199], "big.txt:200: hit");
    EXPECT_EQ(lines[200], "... truncated at 200 matches");

    TempDir deep;
    std::string level15;
    for (int i = 0; i < 15; ++i)
        level15 += "d/";
    // Files fifteen folders down are still read; one folder further they are not.
    deep.write(level15 + "in.txt", "deep\n");
    deep.write(level15 + "d/out.txt", "deep\n");
    EXPECT_EQ(search_by_walk(deep.path(), "deep"), level15 + "in.txt:1: deep");

    EXPECT_EQ(search_by_walk(d / "absent", "x"), "No matches found.");
    // The walk takes a folder as its start. Given a file it finds nothing, even though the same
    // file answers when its folder is walked, so a single file needs separate handling in
    // search_code.
    EXPECT_EQ(search_by_walk(d / "settings.env", "needle"), "No matches found.");
}

TEST_F(SearchTool, PathArgument)
{
    // An empty folder in PATH leaves the walk as the only searcher for the whole test.
    ProgramDir none;
    ScopedEnv path("PATH", none.path());
    work.write("a/x.txt", "hit a\n");
    work.write("b/x.txt", "hit b\n");
    // The reported path is relative to the searched folder, so "b/" does not appear.
    EXPECT_EQ(search({{"pattern", "hit"}, {"path", "b"}}), "x.txt:1: hit b");
    // A blank path means the whole work directory. The two hits are looked up one by one because
    // their order is not fixed.
    auto whole = search({{"pattern", "hit"}, {"path", "   "}});
    EXPECT_NE(whole.find("a/x.txt:1: hit a"), std::string::npos);
    EXPECT_NE(whole.find("b/x.txt:1: hit b"), std::string::npos);

    struct Case {
        Json args;
        std::string error;
    };
    // Arguments that are no object get the same message as a pattern of the wrong type. The path
    // errors are those of resolve_workdir_path, word for word.
    const Case cases[] = {
        {{{"pattern", 1}}, "Missing 'pattern' argument"},
        {Json::array(), "Missing 'pattern' argument"},
        {{{"pattern", "x"}, {"path", "/etc"}}, "Path must be relative to the working directory: /etc"},
        {{{"pattern", "x"}, {"path", "../x"}}, "Path traversal denied: ../x"},
    };
    for (const auto& c : cases) {
        auto r = search_code(c.args, ctx());
        ASSERT_FALSE(r) << c.args.dump();
        EXPECT_EQ(r.error().message, c.error);
    }
    // An approved read may leave the work directory.
    TempDir outside;
    outside.write("o.txt", "hit outside\n");
    auto scoped =
        search_code({{"pattern", "hit"}, {"path", outside.path().string()}, {"__tavrin_scoped", true}}, ctx());
    ASSERT_TRUE(scoped) << scoped.error().message;
    // The hit is named relative to the outside folder, just as it is for a folder inside.
    EXPECT_EQ(scoped->output, "o.txt:1: hit outside");
}
