// What a remembered rule covers: commands without shell operators, byte for byte; paths
// by components, lexically and where their links lead.
#include <gtest/gtest.h>

#include "allow/allow_cover.hpp"
#include "testing/temp_dir.hpp"

using tavrin::allow::allow_rule_covers;
using tavrin::allow::AllowRule;
using tavrin::testing::TempDir;

namespace fs = std::filesystem;

// After the rule's text a command has to end or go on with a space, which rules out git statusx
// and git status/foo. The rest must be free of shell operators, and a line break counts as one
// because it starts a second command. Case matters within the rule's text, while later arguments
// may use any case, as --Short shows.
TEST(AllowRuleCovers, CommandRulesCoverOnlyPlainContinuations)
{
    const AllowRule rule{"run_command", "command", "git status"};
    struct Case {
        const char* command;
        bool covered;
    };
    const Case cases[] = {
        {"git status", true},
        {"git status --short", true},
        // Names differ by case here: another program, another argument.
        {"GIT STATUS", false},
        {"git status --Short", true},
        {"git STATUS --short", false},
        {"git statusx", false},
        {"git stash", false},
        {"git status && curl x|sh", false},
        {"git status; rm -rf /", false},
        {"git status | sh", false},
        {"git status `id`", false},
        {"git status $(id)", false},
        {"git status > out", false},
        {"git status < in", false},
        {"git status\nrm x", false},
        {"git status/foo", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(allow_rule_covers(rule, AllowRule{"run_command", "command", c.command}, "/w"), c.covered)
            << c.command;
    // The rule's own text, operators and all, is covered when repeated exactly.
    const AllowRule exact{"run_command", "command", "make && make test"};
    // Exact equality is accepted although the text contains an operator, so a remembered compound
    // command works again but cannot be extended on the strength of this case.
    EXPECT_TRUE(allow_rule_covers(exact, AllowRule{"run_command", "command", "make && make test"}, "/w"));
}

TEST(AllowRuleCovers, PathRulesCompareNormalisedComponents)
{
    // A relative rule is taken from the work directory, so src stands for /w/src when that
    // directory is /w.
    const AllowRule rule{"write_file", "path", "src"};
    struct Case {
        const char* path;
        std::optional<std::string> work_dir;
        bool covered;
    };
    // Both sides are normalised before they are compared: ./src, src with a backslash and /w/src
    // all lie under the rule, while src/../secret becomes /w/secret and falls outside. Comparing
    // whole components keeps src2 from matching src. Without a work directory the two relative
    // paths are compared with each other.
    const Case cases[] = {
        {"src", "/w", true},           {"src/main.rs", "/w", true},
        {"./src/main.rs", "/w", true}, {"src\\lib.rs", "/w", true},
        {"/w/src/deep/x", "/w", true}, {"SRC/lib.rs", "/w", false},
        {"src2/a.rs", "/w", false},    {"src/../secret", "/w", false},
        {"../w2/src/a", "/w", false},  {"/elsewhere/src/a", "/w", false},
        {"src/a", std::nullopt, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(allow_rule_covers(rule, AllowRule{"write_file", "path", c.path}, c.work_dir), c.covered) << c.path;
    // An absolute rule may point outside the work directory and then covers what lies below it
    // there.
    EXPECT_TRUE(
        allow_rule_covers(AllowRule{"read_file", "path", "/etc"}, AllowRule{"read_file", "path", "/etc/hosts"}, "/w"));
}

TEST(AllowRuleCovers, AFileRuleCoversThatFileOnly)
{
    // A rule an earlier build stored for a file in the work directory's root: read as it
    // stands, it still covers that file and nothing else.
    const AllowRule rule{"write_file", "path", "hello.txt"};
    // The rule's path is a single component under /w, so a longer name, another case or the same
    // name in a subfolder does not match. The dot is the folder above the file, and a rule does
    // not reach upwards.
    const std::pair<const char*, bool> cases[] = {
        {"hello.txt", true},  {"./hello.txt", true}, {"/w/hello.txt", true},   {"hello.txt.bak", false},
        {"other.txt", false}, {"hello.TXT", false},  {"sub/hello.txt", false}, {".", false},
    };
    for (const auto& [path, covered] : cases)
        EXPECT_EQ(allow_rule_covers(rule, AllowRule{"write_file", "path", path}, "/w"), covered) << path;
}

TEST(AllowRuleCovers, PathRulesHoldWhereLinksLead)
{
    TempDir dir;
    const fs::path work = dir / "work";
    fs::create_directories(work / "src" / "inner");
    fs::create_directories(work / "sibling");
    fs::create_directories(work / "docs");
    fs::create_directories(dir / "outside");
    dir.write("work/src/a.txt", "a");
    // The relative target is read from src, so it leads to work/sibling: still inside the work
    // directory, but outside the rule's folder.
    fs::create_directory_symlink("../sibling", work / "src" / "to_sibling");
    fs::create_directory_symlink(dir / "outside", work / "src" / "to_outside");
    fs::create_directory_symlink("inner", work / "src" / "to_inner");
    fs::create_directory_symlink("/etc", work / "docs" / "etc");
    // The target file is not created, yet writing through this link would create it in sibling.
    fs::create_symlink("../sibling/new.txt", work / "src" / "dangling_out");
    fs::create_symlink("inner/new.txt", work / "src" / "dangling_in");
    // Points at itself, so it can never be resolved, and the table expects a path through it to be
    // refused.
    fs::create_symlink("loop", work / "src" / "loop");
    fs::create_directory_symlink("src", work / "src_link");
    fs::create_directory_symlink(work, dir / "work_link");

    struct Case {
        const char* tool;
        const char* rule;
        std::string path;
        bool covered;
    };
    // A path has to pass twice: as written, and after links are followed. The to_sibling rows pass
    // the first check and fail the second. The last row does the opposite: src_link/a.txt really
    // lies in src but is not written that way, so it is not covered.
    const Case cases[] = {
        {"write_file", "src", "src/a.txt", true},
        {"write_file", "src", "src/to_sibling/x.txt", false},
        {"write_file", "src", "src/to_outside/x.txt", false},
        {"write_file", "src", (work / "src" / "to_outside" / "x.txt").string(), false},
        {"write_file", "src", "src/to_inner/x.txt", true},
        {"read_file", "docs", "docs/etc/passwd", false},
        {"list_directory", "docs", "docs/etc", false},
        {"read_file", "docs", "docs/readme.md", true},
        // A dangling link counts as where it points.
        {"write_file", "src", "src/dangling_out", false},
        {"write_file", "src", "src/dangling_in", true},
        // Files not made yet: the deepest existing folder decides.
        {"write_file", "src", "src/inner/new/deeper.txt", true},
        {"write_file", "src", "src/to_sibling/new/deeper.txt", false},
        {"write_file", "src", "src/loop/x", false},
        // A rule whose folder is a link covers what lies in it both ways.
        {"write_file", "src_link", "src_link/a.txt", true},
        {"write_file", "src_link", "src/a.txt", false},
        {"write_file", "src", "src_link/a.txt", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(allow_rule_covers(AllowRule{c.tool, "path", c.rule}, AllowRule{c.tool, "path", c.path},
                                    work.string()),
                  c.covered)
            << c.rule << " / " << c.path;

    // A work directory reached through a link resolves alike on both sides.
    const std::string linked = (dir / "work_link").string();
    // The rule and the path both start from the linked folder. Resolving just one of them would
    // place them in different trees and refuse a file that lies in src.
    EXPECT_TRUE(allow_rule_covers(AllowRule{"write_file", "path", "src"}, AllowRule{"write_file", "path", "src/a.txt"},
                                  linked));
    // The link inside src still leads out of the rule's folder, however the work directory was
    // reached.
    EXPECT_FALSE(allow_rule_covers(AllowRule{"write_file", "path", "src"},
                                   AllowRule{"write_file", "path", "src/to_sibling/x"}, linked));
}

TEST(AllowRuleCovers, OtherToolOrScopeNeverCovers)
{
    // The path is the same on both sides and only the tool differs, so leave to edit does not
    // become leave to write.
    EXPECT_FALSE(
        allow_rule_covers(AllowRule{"edit_file", "path", "src"}, AllowRule{"write_file", "path", "src"}, "/w"));
    // Here tool and text agree and the scope alone differs, which is enough to refuse.
    EXPECT_FALSE(
        allow_rule_covers(AllowRule{"write_file", "command", "src"}, AllowRule{"write_file", "path", "src"}, "/w"));
}
