/*
 * Checks how rules files are read, filtered and joined into the rules part of the prompt. A single
 * file becomes trimmed text or nothing, two such texts are put under headings, and load_rules_text
 * gives the combined result for a home folder and a work directory. Log lines are part of what is
 * checked, so a capture is opened before the call under test and read after it. The later tests
 * plant links and special files to show that the project file has to lie inside the work
 * directory, while the home file may be a link to anywhere.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

#include "agent/workspace/rules.hpp"
#include "base/log.hpp"
#include "testing/temp_dir.hpp"

using namespace tavrin::agent;
using tavrin::testing::ScopedEnv;
using tavrin::testing::TempDir;

namespace {

// Counts captured lines that contain the text and come from the rules code. The target check keeps
// messages logged by other code out of the count.
size_t count_lines(const tavrin::log::Capture& c, std::string_view needle)
{
    size_t n = 0;
    for (const auto& l : c.lines())
        n += l.message.find(needle) != std::string::npos && l.target == "tavrin::agent::rules";
    return n;
}

} // namespace

TEST(RulesFile, LoadTable)
{
    TempDir dir;
    // Exactly as long as the cap and free of blanks, so trimming leaves it alone and the loaded
    // text has to equal it in full.
    std::string exact(rules_file_max_bytes, 'a');
    exact.front() = 'X';
    // The cap is inclusive: a file of that size loads, and one more byte rejects the file as a
    // whole instead of cutting it. Blank content gives no text and no log line, and the blanks
    // include the three-byte UTF-8 ideographic space. Trimming touches the two ends only, so the
    // inner indent before Be brief stays. In the row that is not UTF-8, a lead byte is followed by
    // a character that cannot continue it.
    struct Case {
        const char* name;
        std::optional<std::string> content; // nullopt: no file
        std::optional<std::string> expected;
        const char* log; // the one log line expected, or null for none
    } cases[] = {
        {"missing", std::nullopt, std::nullopt, nullptr},
        {"empty", "", std::nullopt, nullptr},
        {"only blanks", " \n\n\t  \r\n \xE3\x80\x80", std::nullopt, nullptr},
        {"trimmed", "\n\n  Use tabs.\n  Be brief.  \n\n", "Use tabs.\n  Be brief.", "loaded rules file"},
        {"exactly at the cap", exact, exact, "loaded rules file"},
        {"one byte over", exact + "b", std::nullopt, "rules file too large, skipping"},
        {"not UTF-8", "rule \xC3\x28 text", std::nullopt, "failed to read rules file"},
    };
    for (const auto& c : cases) {
        auto path = dir / (std::string("r-") + c.name);
        if (c.content)
            dir.write(path.filename().string(), *c.content);
        // Opened afresh for each row, so the single line expected below can only come from this
        // load.
        tavrin::log::Capture capture;
        EXPECT_EQ(load_rules_file(path), c.expected) << c.name;
        auto lines = capture.lines();
        if (c.log) {
            // Stops the test here when the count is wrong, because the next checks read the first
            // line.
            ASSERT_EQ(lines.size(), 1u) << c.name;
            EXPECT_EQ(lines[0].target, "tavrin::agent::rules");
            EXPECT_NE(lines[0].message.find(c.log), std::string::npos) << c.name << ": " << lines[0].message;
            EXPECT_NE(lines[0].message.find("path=" + path.string()), std::string::npos) << lines[0].message;
        } else {
            EXPECT_TRUE(lines.empty()) << c.name << ": " << (lines.empty() ? "" : lines[0].message);
        }
    }
    tavrin::log::Capture capture;
    // Loads the file that the oversized row left in the folder, this time to check the level and
    // the two numbers: 65536 for the cap plus one byte gives 65537.
    EXPECT_EQ(load_rules_file(dir / "r-one byte over"), std::nullopt);
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, tavrin::log::Level::warn);
    EXPECT_NE(lines[0].message.find("size=65537 max=65536"), std::string::npos) << lines[0].message;
}

TEST(RulesFile, FolderOfThatNameAndLinksAreHandledQuietly)
{
    TempDir dir;
    // A folder takes the place of the rules file, so the path exists but has no text to read.
    std::filesystem::create_directories(dir / ".tavrinrules");
    dir.write("real", "via link");
    std::filesystem::create_symlink(dir / "real", dir / "link");
    std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
    tavrin::log::Capture capture;
    EXPECT_EQ(load_rules_file(dir / ".tavrinrules"), std::nullopt);
    EXPECT_EQ(load_rules_file(dir / "dangling"), std::nullopt);
    // Counted before the good link is loaded, because a successful load logs a line that also
    // contains these words.
    EXPECT_EQ(count_lines(capture, "rules file"), 0u);
    EXPECT_EQ(load_rules_file(dir / "link"), "via link");
}

TEST(RulesFile, CombinedText)
{
    using O = std::optional<std::string>;
    // Two missing texts give no value at all, not an empty string, so a caller can leave out the
    // whole section.
    EXPECT_EQ(combine_rules(O{}, O{}), O{});
    EXPECT_EQ(combine_rules(O{}, O{"Keep it short."}), O{"## Project Rules\n\nKeep it short."});
    EXPECT_EQ(combine_rules(O{"Global one."}, O{}), O{"## Global Rules\n\nGlobal one."});
    // Each text gets its own heading, the global one goes first, and one blank line separates the
    // parts.
    EXPECT_EQ(combine_rules(O{"G"}, O{"P"}), O{"## Global Rules\n\nG\n\n## Project Rules\n\nP"});
}

TEST(RulesFile, HomeFolderFromTheEnvironment)
{
    // USERPROFILE wins, then HOMEDRIVE and HOMEPATH joined as they are, then HOME. One half of the
    // pair is enough, so a path without a drive, or a drive without a path, still beats HOME. A
    // value that is not UTF-8 counts as unset: the bad USERPROFILE gives way to the bare C: of the
    // next step. With nothing set the result is an empty string.
    struct Case {
        std::optional<std::string> userprofile, homedrive, homepath, home;
        std::string expected;
    } cases[] = {
        {"C:\\Users\\me", "D:", "\\x", "/home/me", "C:\\Users\\me"},
        {std::nullopt, "C:", "\\Users\\me", "/home/me", "C:\\Users\\me"},
        {std::nullopt, std::nullopt, "\\Users\\me", "/home/me", "\\Users\\me"},
        {"bad\xFFutf8", "C:", std::nullopt, "/home/me", "C:"},
        {std::nullopt, std::nullopt, std::nullopt, "/home/me", "/home/me"},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        // All four variables are set or cleared for each row, so values from the machine running
        // the test cannot leak in.
        ScopedEnv a("USERPROFILE", c.userprofile), b("HOMEDRIVE", c.homedrive), d("HOMEPATH", c.homepath),
            e("HOME", c.home);
        EXPECT_EQ(home_dir(), c.expected) << c.expected;
    }
}

TEST(RulesFile, BothFilesAreReadAfreshAndAnOversizedOneDoesNotHideTheOther)
{
    TempDir home, work;
    // One byte above the cap, so the global text is dropped while the project text still has to
    // come through under its own heading.
    home.write(".tavrinrules", std::string(rules_file_max_bytes + 1, 'g'));
    work.write(".tavrinrules", "  project rule one\n");
    EXPECT_EQ(load_rules_text(home.path().string(), work.path().string()), "## Project Rules\n\nproject rule one");

    home.write(".tavrinrules", "global rule\n");
    work.write(".tavrinrules", "project rule two");
    // The same two folders now give both new texts, which would fail if either the rejection or
    // the first project text were remembered.
    EXPECT_EQ(load_rules_text(home.path().string(), work.path().string()),
              "## Global Rules\n\nglobal rule\n\n## Project Rules\n\nproject rule two");

    // An empty home folder means the bare name, found from the current directory.
    TempDir cwd;
    cwd.write(".tavrinrules", "from cwd");
    auto old = std::filesystem::current_path();
    // The current directory belongs to the whole process, so it is put back right after the call
    // and before the result is compared.
    std::filesystem::current_path(cwd.path());
    auto text = load_rules_text("", work.path().string());
    std::filesystem::current_path(old);
    EXPECT_EQ(text, "## Global Rules\n\nfrom cwd\n\n## Project Rules\n\nproject rule two");
}

TEST(RulesFile, ProjectFileCountsOnlyWhereItReallyLiesInsideTheWorkDirectory)
{
    namespace fs = std::filesystem;
    TempDir outside;
    auto secret = outside.write("key.txt", "secret key text");
    fs::create_directories(outside / "folder");
    outside.write("folder/rules", "secret through a folder");
    // A row plants something at the rules path and says which text and how many warnings follow.
    // What counts is where the path finally leads, not how the link is written: sub/rules looks
    // local but passes through a linked folder to the outside. A dangling link or a FIFO gives no
    // text and no warning. Opening a FIFO for reading normally blocks until a writer appears, so a
    // plain open would hang this test.
    struct Case {
        const char* name;
        std::function<void(const TempDir&)> plant;
        std::optional<std::string> expected;
        bool warned;
    } cases[] =
        {
            {"link to a file elsewhere", [&](const TempDir& w) { fs::create_symlink(secret, w / ".tavrinrules"); },
             std::nullopt, true},
            {"link through a linked folder",
             [&](const TempDir& w) {
        fs::create_directory_symlink(outside / "folder", w / "sub");
        fs::create_symlink("sub/rules", w / ".tavrinrules");
             },
             std::nullopt, true},
            {"link upwards out of the folder",
             [&](const TempDir& w) { fs::create_symlink(fs::relative(secret, w.path()), w / ".tavrinrules"); },
             std::nullopt, true},
            {"link to a file inside",
             [](const TempDir& w) {
        w.write("docs/rules.md", "inside rule");
        fs::create_symlink("docs/rules.md", w / ".tavrinrules");
             },
             "## Project Rules\n\ninside rule", false},
      {"chain of links that stays inside",
       [](const TempDir& w) {
        w.write("real", "chained rule");
        fs::create_symlink("real", w / "middle");
        // This link is built from the full path and the one before it from a bare name, so the
        // chain mixes both forms.
        fs::create_symlink(w / "middle", w / ".tavrinrules");
       },
       "## Project Rules\n\nchained rule", false},
        {"dangling link", [](const TempDir& w) { fs::create_symlink("nowhere", w / ".tavrinrules"); }, std::nullopt,
         false},
        {"FIFO", [](const TempDir& w) { ASSERT_EQ(::mkfifo((w / ".tavrinrules").c_str(), 0600), 0); }, std::nullopt,
         false},
        };
    for (const auto& c : cases) {
        // The home folder stays empty, so any text in the result comes from the planted project
        // file.
        TempDir home, work;
        c.plant(work);
        tavrin::log::Capture capture;
        EXPECT_EQ(load_rules_text(home.path().string(), work.path().string()), c.expected) << c.name;
        // An outside target has to be reported exactly once, and the other rows must not produce
        // this warning.
        EXPECT_EQ(count_lines(capture, "rules file resolves outside the work directory"), c.warned ? 1u : 0u) << c.name;
    }

    // A work directory reached through a link is still itself.
    TempDir real, links, no_home;
    real.write(".tavrinrules", "through the link");
    // The rules file resolves into the real folder, so the work directory has to be resolved too
    // before the two are compared.
    fs::create_directory_symlink(real.path(), links / "work");
    EXPECT_EQ(load_rules_text(no_home.path().string(), (links / "work").string()),
              "## Project Rules\n\nthrough the link");

    // The home file is the user's own: a link elsewhere is followed.
    TempDir home, work;
    fs::create_symlink(secret, home / ".tavrinrules");
    EXPECT_EQ(load_rules_text(home.path().string(), work.path().string()), "## Global Rules\n\nsecret key text");
}
