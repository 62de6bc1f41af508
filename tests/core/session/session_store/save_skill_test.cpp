// save_skill through the executor: the newest session journal, the successful desktop
// steps, the SKILL.md text and the refusals.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "session/save.hpp"
#include "store/journal.hpp"
#include "store_test_support.hpp"
#include "tools/files/save_skill.hpp"
#include "tools/registry/executor.hpp"
#include "tools/registry/tool_entry.hpp"

namespace tavrin::persist::test {
namespace {

namespace fs = std::filesystem;
using llm::Role;
using tavrin::testing::read_text;
using tavrin::testing::TempDir;
using tools::SkillStep;

// Checks how recorded desktop tool calls become a SKILL.md, from choosing the journal to writing
// the file. The SkillSteps tests call the step extraction and the Markdown builder directly on
// messages in memory. The SaveSkill tests put journals into a temporary workspace and mostly go
// through run(), which passes the arguments to the real executor. A step comes from two messages,
// one built by call() and one by tool_result() around result_text(), and they are paired by their
// shared id. Missing or mistyped arguments come back as an error, other refusals as a tool result
// whose success is false.
std::string result_text(bool success, std::string output)
{
    return dump_json(Json{{"output", output}, {"success", success}});
}

// Makes an assistant message with no text and a single tool call. The arguments stay a raw string,
// so a test can see that they reach the skill unchanged, spacing included. The id must be repeated
// in the tool_result that answers the call.
llm::ChatMessage call(std::string id, std::string name, std::string arguments)
{
    llm::ChatMessage m = msg(Role::assistant, "");
    m.tool_calls =
        std::vector<llm::ToolCall>{llm::ToolCall{std::move(id), "function", {std::move(name), std::move(arguments)}}};
    return m;
}

class SaveSkill : public ::testing::Test {
protected:
    TempDir dir;

    fs::path journal_of(const std::string& id) { return dir.path() / ".tavrin" / "sessions" / id / "messages.jsonl"; }

    // Writes the journal without save_session: there is no manifest, and large outputs stay
    // inline. Every record has the same timestamp, so tests that need one journal to be newer set
    // the file's modification time instead.
    void journal(const std::string& id, const std::vector<llm::ChatMessage>& messages)
    {
        std::string text;
        for (const auto& m : messages)
            text += dump_json(store::jsonl_record_json(store::JsonlRecord{"2025-03-01T08:15:42Z", m})) + "\n";
        dir.write((fs::path(".tavrin/sessions") / id / "messages.jsonl").string(), text);
    }

    // Setting the time explicitly avoids sleeping between writes and any dependence on the file
    // system's time resolution. The journal has to exist already, since last_write_time throws
    // otherwise.
    void age(const std::string& id, int seconds_ago)
    {
        fs::last_write_time(journal_of(id), fs::file_time_type::clock::now() - std::chrono::seconds(seconds_ago));
    }

    // There are two levels of failure: the Result itself is an error when an argument is missing,
    // while a refusal arrives as a ToolResult inside a successful Result. Tests must check both.
    Result<tools::ToolResult> run(Json args)
    {
        return tools::execute_tool(tools::builtin_entry(tools::ToolKind::save_skill, dir.path()), std::move(args));
    }

    // The defaults make a valid request, so a test that changes one argument knows what caused the
    // refusal.
    static Json args(std::string name = "excel-report", std::string title = "Excel 报表",
                     std::string description = "Builds the report")
    {
        return Json{{"name", name}, {"title", title}, {"description", description}};
    }
};

TEST(SkillSteps, KeepOnlySuccessfulDesktopCalls)
{
    // Ten characters over the 120 that a step's result keeps; call 5 has exactly 120 and must stay
    // uncut.
    std::string long_line(130, 'x');
    const std::vector<llm::ChatMessage> messages = {
        call("1", "desktop_click", R"({"x":1, "y":2})"),
        tool_result("1", result_text(true, "clicked\r\nsecond line")),
        call("2", "desktop_type", "{}"),
        tool_result("2", result_text(false, "failed")),
        call("3", "read_file", "{}"),
        tool_result("3", result_text(true, "file")),
        call("4", "desktop_screenshot", "{}"),
        tool_result("4", result_text(true, long_line)),
        call("5", "desktop_window_list", "{}"),
        tool_result("5", result_text(true, std::string(120, 'y'))),
        call("6", "desktop_key", "{}"),
        tool_result("6", R"({"error":"User denied the operation."})"),
        call("7", "desktop_scroll", "{}"),
        tool_result("7", "[external:outputs/7-1.txt]\nplain\n…"),
        call("8", "desktop_hover", "{}"), // never answered
        call("9", "desktop_app_launch", "{}"),
        tool_result("9", result_text(true, "\nstarted")),
        call("10", "Desktop_click", "{}"),
        tool_result("10", result_text(true, "case")),
        call("11", "desktop_click", "{}"),
        tool_result("11", result_text(false, "first try")),
        tool_result("11", result_text(true, "retried")), // the later outcome counts
    };
    // Calls 1, 4, 5, 9 and 11 remain. Call 1 keeps only the text before the line break, without
    // the carriage return. Call 9 succeeded but its first line is empty, so the step has no result
    // text. Dropped are 2 (failed), 3 (not a desktop tool), 6 (no success field), 7 (its stored
    // text is not the result's JSON), 8 (no answer) and 10 (the name match is case-sensitive).
    const std::vector<SkillStep> expected = {
        {"desktop_click", R"({"x":1, "y":2})", "clicked"},
        {"desktop_screenshot", "{}", std::string(120, 'x') + "…"},
        {"desktop_window_list", "{}", std::string(120, 'y')},
        {"desktop_app_launch", "{}", std::nullopt},
        {"desktop_click", "{}", "retried"},
    };
    EXPECT_EQ(tools::skill_steps_from_messages(messages), expected);
}

TEST(SkillSteps, MarkdownLayout)
{
    // One step with a result and one without, since the arrow line is written only for the first.
    std::vector<SkillStep> steps = {{"desktop_click", R"({"x":1})", "ok"}, {"desktop_key", "{}", std::nullopt}};
    // The description's line break is copied as it is, both into the front matter and under the
    // heading. The title appears three times: as the name, as the heading and in the usage line.
    EXPECT_EQ(tools::build_skill_md("T", "line one\nline two", steps),
              "---\nname: T\ndescription: line one\nline two\n---\n\n# T\n\nline one\nline two"
              "\n\n## 前置条件\n\n<!-- 运行此 Skill 前需要准备的环境或应用 -->\n\n## 操作步骤\n\n"
              "1. `desktop_click` — 参数: `{\"x\":1}`\n   → ok\n2. `desktop_key` — 参数: `{}`\n"
              "\n## 预期结果\n\n<!-- 执行完成后应达成的状态 -->\n\n## 使用方式\n\n"
              "在聊天中通过「+」菜单选择此 Skill，或直接说「用 T skill」。\n");
    // With no steps the section heading stays and is followed directly by the next section.
    EXPECT_NE(tools::build_skill_md("T", "d", {}).find("## 操作步骤\n\n\n## 预期结果"), std::string::npos);
}

TEST_F(SaveSkill, WritesStepsOfTheNewestJournal)
{
    // Both journals use call id "1", so steps mixed from two sessions would not go unnoticed.
    journal("old", {call("1", "desktop_click", "{\"old\":true}"), tool_result("1", result_text(true, "old"))});
    journal("new", {msg(Role::user, "do it"), call("1", "desktop_click", "{\"new\":true}"),
                    tool_result("1", result_text(true, "done"))});
    // This file and the two folders below are decoys: a non-folder, a session without a journal,
    // and one whose messages.jsonl is itself a folder. They are newer than both aged journals, so
    // picking the latest entry without checking its type would choose wrongly.
    dir.write(".tavrin/sessions/plain-file", "x");
    fs::create_directories(dir.path() / ".tavrin" / "sessions" / "no-journal");
    fs::create_directories(dir.path() / ".tavrin" / "sessions" / "dir-journal" / "messages.jsonl");
    age("old", 100);
    age("new", 10);

    // The whitespace around all three arguments must be trimmed before use, or the folder name and
    // the front matter checked below would contain it.
    auto r = run(args("  excel-report  ", " Excel 报表 ", "\tBuilds the report\n"));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, tools::ToolResult::ok("Skill 已保存到 .agents/skills/excel-report/SKILL.md"));
    std::string md = read_text(dir.path() / ".agents" / "skills" / "excel-report" / "SKILL.md");
    EXPECT_NE(md.find("1. `desktop_click` — 参数: `{\"new\":true}`\n   → done\n"), std::string::npos) << md;
    EXPECT_EQ(md.find("old"), std::string::npos);
    EXPECT_TRUE(md.starts_with("---\nname: Excel 报表\ndescription: Builds the report\n---\n"));

    // Saving under a name already in use replaces the file and says so in the result, rather than
    // failing.
    auto again = run(args());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->output, "Skill 已保存到 .agents/skills/excel-report/SKILL.md（已覆盖同名 Skill）");
}

TEST_F(SaveSkill, EqualTimesKeepTheFirstListed)
{
    journal("a", {call("1", "desktop_click", "{\"a\":1}"), tool_result("1", result_text(true, "a"))});
    journal("b", {call("1", "desktop_click", "{\"b\":1}"), tool_result("1", result_text(true, "b"))});
    // Both files get this one value; calling now() twice could give different times and no tie.
    auto when = fs::file_time_type::clock::now() - std::chrono::seconds(50);
    fs::last_write_time(journal_of("a"), when);
    fs::last_write_time(journal_of("b"), when);
    std::string first;
    // The order of directory entries is up to the file system, so the test looks up the first one
    // instead of assuming "a". This relies on an unchanged folder being listed in the same order
    // again.
    for (const auto& e : fs::directory_iterator(dir.path() / ".tavrin" / "sessions")) {
        first = e.path().filename().string();
        break;
    }
    // The first dereference opens the Result, the second the optional path. The outcome holds only
    // if a later entry with an equal time does not replace the one already found.
    EXPECT_EQ(**tools::latest_session_log(dir.path()), journal_of(first));
}

TEST_F(SaveSkill, LargeResultsAreJudgedByTheirStoredText)
{
    // A full save moves the big result into outputs/; its outcome is still read.
    std::string big_ok = result_text(true, "shot taken\n" + std::string(9000, 'p'));
    // The failed result is moved out too, so a failure must also be recognised from what the
    // journal keeps. Otherwise the click would turn up as a step.
    std::string big_failed = result_text(false, std::string(9000, 'f'));
    AgentSession s = session_of({call("1", "desktop_screenshot", "{}"), tool_result("1", big_ok),
                                 call("2", "desktop_click", "{}"), tool_result("2", big_failed)});
    ManualClock clock = fixed_clock();
    Manifest manifest = Manifest::create("s", dir.path(), clock);
    ASSERT_TRUE(save_session(dir.path() / ".tavrin" / "sessions" / "s", s, manifest, clock));
    // Confirms that the journal really holds a reference instead of the full output; without it
    // the test would only repeat the inline case.
    ASSERT_NE(read_text(journal_of("s")).find("[external:outputs/"), std::string::npos);

    ASSERT_TRUE(run(args()));
    std::string md = read_text(dir.path() / ".agents" / "skills" / "excel-report" / "SKILL.md");
    // The first line of the output survives in the stored text, although the complete JSON is no
    // longer in the journal.
    EXPECT_NE(md.find("1. `desktop_screenshot` — 参数: `{}`\n   → shot taken\n"), std::string::npos) << md;
    EXPECT_EQ(md.find("desktop_click"), std::string::npos);
}

TEST_F(SaveSkill, RefusalsAndFailures)
{
    // is_error tells which level the failure is expected on: an error from run(), or a ToolResult
    // with success false.
    struct Case {
        std::string name;
        Json args;
        bool is_error;
        std::string text;
    };
    // No journal exists yet, and still the argument cases report their own problem, so arguments
    // are checked before sessions are searched. Only the last case, with valid arguments, gets as
    // far as the missing sessions. A title of the wrong type is reported just like a missing one.
    const std::vector<Case> cases = {
        {"name missing", Json{{"title", "t"}, {"description", "d"}}, true, "Missing 'name' argument"},
        {"title not a string", Json{{"name", "n"}, {"title", 5}, {"description", "d"}}, true,
         "Missing 'title' argument"},
        {"description missing", Json{{"name", "n"}, {"title", "t"}}, true, "Missing 'description' argument"},
        {"blank title", args("n", "  ", "d"), false, "参数 name、title、description 均不能为空"},
        {"path name", args("a/b"), false, "name 不是有效的 Skill 文件夹名称：a/b"},
        {"backslash", args("a\\b"), false, "name 不是有效的 Skill 文件夹名称：a\\b"},
        {"colon", args("c:x"), false, "name 不是有效的 Skill 文件夹名称：c:x"},
        {"dot dot", args(".."), false, "name 不是有效的 Skill 文件夹名称：.."},
        {"no sessions", args(), false, "未找到会话记录。请先完成一次对话，或确认工作区下存在 .tavrin/sessions/ 目录。"},
    };
    for (const auto& c : cases) {
        auto r = run(c.args);
        if (c.is_error) {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().message, c.text) << c.name;
        } else {
            ASSERT_TRUE(r) << c.name;
            EXPECT_EQ(*r, tools::ToolResult::failure(c.text)) << c.name;
        }
    }
    // A refusal must not leave even an empty skills folder behind.
    EXPECT_FALSE(present(dir.path() / ".agents"));

    // A line that does not parse fails the whole read, unlike the store's loader.
    journal("s", {msg(Role::user, "fine")});
    // The first record stays intact and a cut-off second one is appended, so the failure comes
    // from the tail alone.
    dir.write(".tavrin/sessions/s/messages.jsonl", read_text(journal_of("s")) + "{\"ts\":\"x\",\"role\"");
    auto torn = run(args());
    ASSERT_TRUE(torn);
    EXPECT_FALSE(torn->success);
    EXPECT_TRUE(torn->output.starts_with("解析会话消息失败：")) << torn->output;
    // The byte 0xFF cannot occur in UTF-8, so the read fails on the encoding before any JSON is
    // parsed.
    dir.write(".tavrin/sessions/s/messages.jsonl", "\xff\n");
    EXPECT_EQ(run(args())->output, "解析会话消息失败：stream did not contain valid UTF-8");
    EXPECT_FALSE(present(dir.path() / ".agents"));

    // A linked store folder is not read.
    TempDir other;
    // The linked store does contain a journal, now an unreadable one. Following the link would
    // therefore give the parse failure above, not "no session found".
    fs::create_directory_symlink(dir.path() / ".tavrin", other.path() / ".tavrin");
    auto linked = tools::execute_tool(tools::builtin_entry(tools::ToolKind::save_skill, other.path()), args());
    ASSERT_TRUE(linked);
    EXPECT_TRUE(linked->output.starts_with("未找到会话记录"));
}

TEST_F(SaveSkill, LinksUnderTheSkillsFolderAreRefused)
{
    // One valid journal serves all cases, because the loop resets only .agents between them.
    journal("s", {call("1", "desktop_click", "{}"), tool_result("1", result_text(true, "done"))});
    const std::string slug = ".agents/skills/excel-report";
    struct Case {
        const char* name;
        // Plants links (pointing into `outside`) before the save.
        std::function<void(const fs::path& work, const fs::path& outside)> plant;
        std::string text; // the failure's text, or its beginning when it ends with "："
    } cases[] =
        {
            {".agents", [](const fs::path& w, const fs::path& o) { fs::create_directory_symlink(o, w / ".agents"); },
             "拒绝保存：.agents 是符号链接"},
            {".agents dangling",
             [](const fs::path& w, const fs::path& o) { fs::create_directory_symlink(o / "new", w / ".agents"); },
             "拒绝保存：.agents 是符号链接"},
            {".agents/skills",
             [](const fs::path& w, const fs::path& o) {
        // The parent is a real folder and just the last part is a link, so checking .agents alone
        // would miss it.
        fs::create_directories(w / ".agents");
        fs::create_directory_symlink(o, w / ".agents/skills");
             },
             "拒绝保存：.agents/skills 是符号链接"},
            {"the skill's folder",
             [&](const fs::path& w, const fs::path& o) {
        fs::create_directories(w / ".agents/skills");
        fs::create_directory_symlink(o, w / slug);
             },
             "拒绝保存：" + slug + " 是符号链接"},
      {"SKILL.md to a file",
       [&](const fs::path& w, const fs::path& o) {
        fs::create_directories(w / slug);
        // Here the link's target exists, so a write that followed it would overwrite victim.txt,
        // which the snapshot comparison would show.
        fs::create_symlink(o / "victim.txt", w / slug / "SKILL.md");
       },
       "拒绝保存：" + slug + "/SKILL.md 是符号链接"},
        {"SKILL.md dangling",
         [&](const fs::path& w, const fs::path& o) {
        fs::create_directories(w / slug);
        // The target does not exist, so a check that follows links would report nothing in the
        // way, and writing through the link would create the file outside.
        fs::create_symlink(o / "created.txt", w / slug / "SKILL.md");
         },
         "拒绝保存：" + slug + "/SKILL.md 是符号链接"},
        {"the temporary file",
         [&](const fs::path& w, const fs::path& o) {
        fs::create_directories(w / slug);
        // SKILL.md itself is absent here, so the link checks pass and the save fails only when it
        // comes to the temporary file. That is why the message differs and ends in a detail the
        // test does not pin down.
        fs::create_symlink(o / "victim.txt", w / slug / "SKILL.md.tmp");
         },
         "保存 Skill 失败：" + slug + "/SKILL.md："},
        {"SKILL.md a folder",
         [&](const fs::path& w, const fs::path&) { fs::create_directories(w / slug / "SKILL.md"); },
         "拒绝保存：" + slug + "/SKILL.md 不是普通文件"},
        };
    for (const auto& c : cases) {
        TempDir outside;
        outside.write("victim.txt", "keep me");
        // remove_all deletes a link itself and not what it points to, so this also clears the link
        // from the previous case, whose outside folder may already be gone.
        fs::remove_all(dir.path() / ".agents");
        c.plant(dir.path(), outside.path());
        // Taken after planting, so any difference later comes from the save.
        auto before = tree_snapshot(outside.path());

        auto r = run(args());
        ASSERT_TRUE(r) << c.name << ": " << r.error().message;
        EXPECT_FALSE(r->success) << c.name;
        // A text ending in the full-width colon is a prefix; what follows it is not compared.
        if (c.text.ends_with("：")) {
            EXPECT_TRUE(r->output.starts_with(c.text)) << c.name << ": " << r->output;
        } else {
            EXPECT_EQ(r->output, c.text) << c.name;
        }
        EXPECT_EQ(tree_snapshot(outside.path()), before) << c.name;
    }

    // With the links gone the same save goes through.
    fs::remove_all(dir.path() / ".agents");
    // Same journal and arguments as in the loop, so success here shows that the planted entries
    // alone caused the refusals.
    auto r = run(args());
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->success) << r->output;
    EXPECT_NE(read_text(dir.path() / slug / "SKILL.md").find("desktop_click"), std::string::npos);
}

} // namespace
} // namespace tavrin::persist::test
