/*
 * Covers skills from parsing to export: the front matter parser is called directly, while the
 * listing, the export and the featured rows go through the dispatcher. SkillApp points HOME and
 * the work directory at temporary folders, so the two kinds of root the listing searches,
 * workspace and user, hold just what a test writes. Export finds a slug under the same roots, asks
 * the fake picker for a destination and copies the folder there. The environment and the umask
 * belong to the whole process, so tests that change them put them back.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

#include "app/sessions/skill_front_matter.hpp"
#include "app_test_support.hpp"
#include "testing/temp_dir.hpp"

using namespace tavrin;
using namespace tavrin::app;
using tavrin::app::test::TestApp;
namespace fs = std::filesystem;

namespace {

// A home folder of the test's own; USERPROFILE unset unless a test sets it.
struct SkillApp {
    // The order of the members matters: the paths are taken from the app's temporary directory,
    // and HOME is set from one of them. On destruction the environment is restored first, before
    // that directory's owner goes away.
    TestApp app;
    // Just a path at first; the folder comes into being when a skill is written under it. A fresh
    // SkillApp thus has no skill roots in its home.
    fs::path home = app.dir.path() / "home";
    fs::path work = app.dir.path() / "work";
    tavrin::testing::ScopedEnv home_env{"HOME", home.string()};
    tavrin::testing::ScopedEnv profile_env{"USERPROFILE", std::nullopt};

    // Creates the root as needed and writes the text as given, so callers can store malformed or
    // empty front matter as well.
    void skill(const fs::path& root, const std::string& slug, const std::string& skill_md) const
    {
        fs::create_directories(root / slug);
        std::ofstream(root / slug / "SKILL.md") << skill_md;
    }
    InvokeAnswer list() { return app("list_local_skills"); }
    InvokeAnswer export_skill(const std::string& slug)
    {
        return test::invoke(*app.dispatcher, "export_skill", InvokePayload{Json{{"slug", slug}}});
    }
};

// An empty description leaves its line out altogether. The name is inserted without quoting, so
// passing two quote characters yields a name made of quotes alone.
std::string front(const std::string& name, const std::string& description = "")
{
    std::string text = "---\nname: " + name + "\n";
    if (!description.empty())
        text += "description: " + description + "\n";
    return text + "---\nbody\n";
}

Json skill_row(const std::string& slug, const std::string& title, const std::string& description,
               const std::string& rel_path, const std::string& scope)
{
    return Json{{"slug", slug},
                {"title", title},
                {"description", description},
                {"rel_path", rel_path},
                {"scope", scope}};
}

} // namespace

// Keys that are absent or rejected stay empty optionals, written as {} in the expected values.
TEST(SkillFrontMatter, NameAndDescriptionLines)
{
    struct Case {
        std::string text;
        SkillFrontMatter expected;
    };
    using S = std::optional<std::string>;
    // Double quotes are stripped before apostrophes, so "'both'" loses both layers but '"x"' keeps
    // its inner quotes. An empty value does not replace an earlier one; otherwise the last value
    // wins. Keys are case-sensitive and need the colon right after them, though indentation before
    // the key and a missing space after the colon are accepted. The value starts after the first
    // colon, so "a: b" stays whole. Blanks before the fence, the ideographic space among them, and
    // CRLF line ends are allowed.
    const Case cases[] = {
        {"---\nname: Tidy\ndescription: Cleans up\n---\n", {S("Tidy"), S("Cleans up")}},
        {" \n\u3000---\r\n  name:   \"Quoted\"  \r\ndescription: 'single'\r\n---", {S("Quoted"), S("single")}},
        {"---\nname: \"'both'\"\n---", {S("both"), {}}},
        {"---\nname: '\"x\"'\n---", {S("\"x\""), {}}}, // apostrophes go after the quotes
        {"---\nname: \"\"\"\n---", {}},                // only quotes: ignored
        {"---\nname: first\nname:\nname: last\n---", {S("last"), {}}},
        {"---\nname: kept\nname: ''\n---", {S("kept"), {}}},
        {"---\nname : spaced\nName: upper\n  description:x\n---", {{}, S("x")}},
        {"---\nname: a: b\n---", {S("a: b"), {}}},
        {"---\nname: open\n", {}},                    // never closed
        {"# Title\n---\nname: late\n---", {}},        // not at the start
        {"--- name: inline\n---", {S("inline"), {}}}, // what follows the fence is the first line
        {"", {}},
        {"---\n---", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_skill_front_matter(c.text), c.expected);
    }
}

TEST(LocalSkills, OnePerSlugWorkspaceFirstSortedByTitle)
{
    SkillApp s;
    EXPECT_EQ(s.list().value, Json::array()) << "no skill folders anywhere";

    // The same slug in both scopes: the workspace copy must win with its own title and
    // description, and the home copy must not appear at all.
    s.skill(s.work / ".agents/skills", "shared", front("Shared from work", "work copy"));
    s.skill(s.home / ".agents/skills", "shared", front("Shared from home", "home copy"));
    // Slug and title sort at opposite ends here, so this row shows that the title decides the
    // order.
    s.skill(s.work / ".cursor/skills", "zeta", front("Alpha"));
    s.skill(s.home / ".cursor/skills", "homeonly", "no front matter");
    s.skill(s.home / ".agents/skills", "Upper", front("\"\"")); // title falls back to the slug
    // Two equal titles, with the slug that sorts second placed in the .agents root. It is expected
    // first, so a tie follows the order of the roots and not the slug.
    s.skill(s.work / ".agents/skills", "same-title-2", front("Same"));
    s.skill(s.work / ".cursor/skills", "same-title-1", front("Same"));
    // Not listed: a leading dot, no SKILL.md, SKILL.md a folder, a linked folder, a file.
    s.skill(s.work / ".agents/skills", ".hidden", front("Hidden"));
    fs::create_directories(s.work / ".agents/skills/empty");
    fs::create_directories(s.work / ".agents/skills/dirmd/SKILL.md");
    // This folder lies outside every root and serves as a link target. Linking the skill folder
    // hides the skill, while linking just SKILL.md inside a real folder does not.
    s.skill(s.app.dir.path() / "outside", "linked", front("Linked"));
    fs::create_directory_symlink(s.app.dir.path() / "outside/linked", s.work / ".agents/skills/linked");
    std::ofstream(s.work / ".agents/skills/loose.md") << "x";
    // SKILL.md through a link counts.
    fs::create_directories(s.home / ".agents/skills/viaLink");
    fs::create_symlink(s.app.dir.path() / "outside/linked/SKILL.md", s.home / ".agents/skills/viaLink/SKILL.md");

    auto answer = s.list();
    ASSERT_TRUE(answer.ok) << answer.value;
    // Titles sort case-sensitively, which puts "Upper" ahead of "homeonly". Paths in the user
    // scope begin with "~/", while workspace paths are relative to the work directory.
    const Json expected = Json::array({
        skill_row("zeta", "Alpha", "", ".cursor/skills/zeta", "workspace"),
        skill_row("viaLink", "Linked", "", "~/.agents/skills/viaLink", "user"),
        skill_row("same-title-2", "Same", "", ".agents/skills/same-title-2", "workspace"),
        skill_row("same-title-1", "Same", "", ".cursor/skills/same-title-1", "workspace"),
        skill_row("shared", "Shared from work", "work copy", ".agents/skills/shared", "workspace"),
        skill_row("Upper", "Upper", "", "~/.agents/skills/Upper", "user"),
        skill_row("homeonly", "homeonly", "", "~/.cursor/skills/homeonly", "user"),
    });
    EXPECT_EQ(dump_json(answer.value), dump_json(expected));
}

TEST(LocalSkills, TheHomeFolderAndTheWorkDirectoryThatCount)
{
    SkillApp s;
    const fs::path profile = s.app.dir.path() / "profile";
    s.skill(s.home / ".agents/skills", "from-home", front("H"));
    s.skill(profile / ".agents/skills", "from-profile", front("P"));
    s.skill(s.work / ".agents/skills", "from-work", front("W"));

    // Invokes the command anew on each call, so it sees the environment and the work directory as
    // they are at that moment. Rows arrive by title, hence H before W.
    auto slugs = [&] {
        std::vector<std::string> out;
        for (const auto& row : s.list().value)
            out.push_back(row["slug"]);
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(slugs(), (V{"from-home", "from-work"}));
    {
        // The guard lasts for this block; after it USERPROFILE is unset again and HOME counts once
        // more.
        tavrin::testing::ScopedEnv p("USERPROFILE", profile.string());
        EXPECT_EQ(slugs(), (V{"from-profile", "from-work"})) << "USERPROFILE comes before HOME";
    }
    {
        // Without HOME and USERPROFILE the user roots vanish and the workspace is still listed.
        // The second guard is nested in the first and is undone before it, so HOME gets its folder
        // back at the end of the block.
        tavrin::testing::ScopedEnv h("HOME", std::nullopt);
        EXPECT_EQ(slugs(), (V{"from-work"}));
        tavrin::testing::ScopedEnv e("HOME", "");
        EXPECT_EQ(slugs(), (V{"from-work"})) << "an empty HOME names no folder";
    }
    ASSERT_TRUE(s.app.states().work_dir.set("  " + s.work.string() + "\t"));
    EXPECT_EQ(slugs(), (V{"from-home", "from-work"})) << "the work directory is trimmed";
    // A blank work directory means no workspace at all, and the home skills remain.
    ASSERT_TRUE(s.app.states().work_dir.set("   "));
    EXPECT_EQ(slugs(), (V{"from-home"}));
}

TEST(SkillExport, CopiesTheListedFolderIntoThePickedOne)
{
    SkillApp s;
    const fs::path dest = s.app.dir.path() / "dest";
    fs::create_directories(dest);
    s.skill(s.home / ".cursor/skills", "tidy", front("Tidy"));
    fs::create_directories(s.home / ".cursor/skills/tidy/scripts/deep");
    std::ofstream(s.home / ".cursor/skills/tidy/scripts/run.sh") << "echo run";
    std::ofstream(s.home / ".cursor/skills/tidy/scripts/deep/data.txt") << "data";
    const auto secret = s.app.dir.write("secret.txt", "not for export");
    // The link leads out of the skill to a file that must not end up in the copy.
    fs::create_symlink(secret, s.home / ".cursor/skills/tidy/notes.txt");
    // A folder with no SKILL.md, so the listing would not show it; export is expected to accept it
    // all the same.
    fs::create_directories(s.work / ".agents/skills/empty-one");

    s.app.picker->answer = dest;
    auto answer = s.export_skill("tidy");
    ASSERT_TRUE(answer.ok) << answer.value;
    // Four files: SKILL.md, run.sh, data.txt and the link notes.txt. The folders scripts and deep
    // are not counted.
    EXPECT_EQ(dump_json(answer.value), dump_json(Json{{"path", (dest / "tidy").string()}, {"files", 4}}));
    EXPECT_EQ(s.app.picker->titles, std::vector<std::string>{"选择导出位置"});
    EXPECT_EQ(tavrin::testing::read_text(dest / "tidy/SKILL.md"), front("Tidy"));
    EXPECT_EQ(tavrin::testing::read_text(dest / "tidy/scripts/deep/data.txt"), "data");
    // A link is copied as the link, never as what it points at.
    EXPECT_TRUE(fs::is_symlink(dest / "tidy/notes.txt"));
    EXPECT_EQ(fs::read_symlink(dest / "tidy/notes.txt"), secret);

    // A second export to the same place is refused, so an existing copy is neither merged into nor
    // overwritten.
    auto again = s.export_skill("tidy");
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.value, "目标位置已存在同名目录：" + (dest / "tidy").string());

    // A folder without SKILL.md exports too; empty, it counts no files.
    auto empty = s.export_skill("empty-one");
    ASSERT_TRUE(empty.ok) << empty.value;
    EXPECT_EQ(empty.value["files"], 0);
    EXPECT_TRUE(fs::is_directory(dest / "empty-one"));

    // Anything at the target blocks the export, a dangling link too.
    fs::create_directories(s.work / ".agents/skills/blocked");
    // A plain existence check follows the link and says there is nothing here. The refusal
    // therefore depends on looking at the directory entry itself.
    fs::create_symlink(s.app.dir.path() / "nowhere", dest / "blocked");
    EXPECT_EQ(s.export_skill("blocked").value, "目标位置已存在同名目录：" + (dest / "blocked").string());
}

// A skill may hold what a conversation produced: its copy is the user's alone, as the
// skills the app saves are; a program in it stays a program.
TEST(SkillExport, TheCopyIsTheUsersAlone)
{
    SkillApp s;
    const fs::path dest = s.app.dir.path() / "dest";
    fs::create_directories(dest);
    const fs::path skill = s.work / ".agents/skills/open";
    s.skill(s.work / ".agents/skills", "open", front("Open"));
    fs::create_directories(skill / "scripts");
    std::ofstream(skill / "scripts/run.sh") << "echo run";
    // The modes are set explicitly because those of newly created files depend on the umask in
    // force.
    fs::permissions(skill / "scripts/run.sh", fs::perms(0755));
    fs::permissions(skill / "SKILL.md", fs::perms(0644));
    fs::permissions(skill / "scripts", fs::perms(0755));
    fs::permissions(skill, fs::perms(0755));

    // With a umask of 0 nothing is masked off for the export, so narrow modes on the copy must
    // come from the export itself. The old mask returns right after the call, before an assertion
    // can leave the test early.
    const mode_t old_mask = ::umask(0);
    s.app.picker->answer = dest;
    auto answer = s.export_skill("open");
    ::umask(old_mask);
    ASSERT_TRUE(answer.ok) << answer.value;
    struct Case {
        const char* path;
        unsigned mode;
    };
    // Group and others lose their bits and the owner keeps theirs: 0755 becomes 0700 for folders
    // and for the script, and 0644 becomes 0600 for SKILL.md.
    for (const auto& c : {Case{"open", 0700}, Case{"open/scripts", 0700}, Case{"open/SKILL.md", 0600},
                          Case{"open/scripts/run.sh", 0700}})
        EXPECT_EQ(tavrin::testing::mode_of(dest / c.path) & 0777, c.mode) << c.path;
    EXPECT_EQ(tavrin::testing::read_text(dest / "open/scripts/run.sh"), "echo run");
}

TEST(SkillExport, RefusalsBeforeAndAfterTheDialog)
{
    SkillApp s;
    s.skill(s.work / ".agents/skills", "real", front("Real"));
    s.skill(s.app.dir.path() / "outside", "linked", front("Linked"));
    fs::create_directory_symlink(s.app.dir.path() / "outside/linked", s.work / ".agents/skills/linked");
    std::ofstream(s.work / ".agents/skills/afile") << "x";
    // The picker would answer if asked, so the empty title list further down proves that the
    // refusals came before any dialog.
    s.app.picker->answer = s.app.dir.path() / "dest";

    // A slug names one folder of a root, and only one the listing would show.
    const std::vector<std::string> slugs{"",        ".",      "..",     "../skills/real",
                                         "real/",   "a\\b",   "c:real", std::string("real\0x", 6),
                                         "missing", "linked", "afile"};
    // Several of these would reach something if used as a plain path: "../skills/real" leads back
    // to a real skill, "real\0x" cut at its NUL is "real", and "linked" and "afile" do exist. The
    // error repeats the slug exactly as sent.
    for (const auto& slug : slugs) {
        SCOPED_TRACE(slug);
        auto answer = s.export_skill(slug);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value, "未找到 Skill：" + slug);
    }
    EXPECT_TRUE(s.app.picker->titles.empty()) << "no dialog for a slug that names nothing";

    // An empty answer stands for a cancelled dialog. The slug was valid this time, so exactly one
    // dialog has been shown.
    s.app.picker->answer.reset();
    EXPECT_EQ(s.export_skill("real").value, "已取消");
    EXPECT_EQ(s.app.picker->titles.size(), 1u);

    // A copy that fails names the failure; what was copied stays.
    const auto file = s.app.dir.write("not-a-folder", "x");
    // The picked destination is a regular file, so the copy fails with the system's "not a
    // directory" text behind the command's own prefix.
    s.app.picker->answer = file;
    auto failed = s.export_skill("real");
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.value, "导出失败：Not a directory (os error 20)");
}

TEST(FeaturedSkills, ThreeFixedRows)
{
    TestApp app;
    auto answer = app("list_skills");
    ASSERT_TRUE(answer.ok);
    ASSERT_EQ(answer.value.size(), 3u);
    int without_price = 0;
    // Keys are collected in iteration order and compared as a list, so their sequence is checked
    // as well as their names.
    for (const auto& row : answer.value) {
        std::vector<std::string> keys;
        for (const auto& [key, value] : row.items())
            keys.push_back(key);
        EXPECT_EQ(keys, (std::vector<std::string>{"slug", "title", "description", "version", "install_phrase",
                                                  "sync_phrase", "price_display"}));
        // Null prices are counted across the rows. Two of the three must be null, which leaves one
        // row with a price string.
        without_price += row["price_display"].is_null() ? 1 : 0;
        EXPECT_TRUE(row["price_display"].is_null() || row["price_display"].is_string());
    }
    EXPECT_EQ(without_price, 2);
    // A repeated call has to give an equal answer.
    EXPECT_EQ(app("list_skills").value, answer.value);
}
