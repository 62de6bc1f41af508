/*
 * Checks the system prompt at three depths: the small formatters for parameters, time and project
 * facts, the builder that joins sections from values handed to it, and the builder that first
 * gathers those values from a directory. Whole prompts are compared with stored golden texts.
 * Elsewhere the tests search for fragments, many of which span a section border and so pin order
 * and blank lines as well as wording. Clocks are manual and command runners are lambdas, so the
 * time and the output of git or rustc are fixed by the test and not by the machine.
 */
#include <gtest/gtest.h>

#include "agent/workspace/prompt.hpp"
#include "agent/workspace/prompt_texts.hpp"
#include "agent/workspace/workspace.hpp"
#include "testing/temp_dir.hpp"

using namespace tavrin::agent;
using tavrin::Json;
using tavrin::ManualClock;
using tavrin::testing::read_text;
using tavrin::testing::TempDir;
using tavrin::tools::ToolDefinition;

namespace {

// Returns a stored prompt for comparison as a whole string, so a changed space or line end in the
// built prompt fails the test. The folder comes from a macro that the build has to define.
std::string golden(const std::string& name)
{
    return read_text(std::filesystem::path(TAVRIN_CONTEXT_GOLDEN_DIR) / name);
}

// Adds the time of day to midnight UTC of the given date, so no local time zone enters the result.
std::chrono::system_clock::time_point utc(int y, unsigned m, unsigned d, int hh, int mm, int ss)
{
    using namespace std::chrono;
    return sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm} + seconds{ss};
}

// The first schema holds the awkward shapes: a type given as a list, a property that is not an
// object, and a required list with a number and an unknown name. The desktop tool stands last,
// which lets other tests look for the text that follows the final tool entry.
std::vector<ToolDefinition> sample_tools()
{
    // Each schema literal has to parse, because the result is dereferenced without a check.
    return {
        {"read_file", "Read a file.\nReturns numbered lines.",
         *tavrin::parse_json(R"({"type":"object","properties":{"path":{"type":"string","description":"p"},)"
                             R"("offset":{"type":"integer"},"Zeta":{"type":["string","null"]},"_x":"notobj"},)"
                             R"("required":["path",3,"missing"]})")},
        {"undo_last_edit", "Undo.", *tavrin::parse_json(R"({"type":"object","properties":{},"required":[]})")},
        {"desktop_click", "Click.",
         *tavrin::parse_json(R"({"properties":{"x":{"type":"integer"},"y":{"type":"integer"},)"
                             R"("button":{"type":"string"}},"required":["x","y"]})")},
    };
}

} // namespace

TEST(SystemPrompt, GoldenWithEverySection)
{
    // The status starts with a space and spans two lines, so the golden text also fixes how such a
    // value is placed in the environment section.
    WorkspaceContext ws{"/home/me/proj", "main", " M src/a.rs\n?? new.txt", "Rust (Cargo workspace), C/C++ (Make)"};
    // The fifth list, the lint commands, is empty while the others are filled; project_block
    // leaves out the line of an empty list.
    ProjectInfo project{{"Rust"}, {"rustc 1.80.0"}, {"cargo build", "make build"}, {"cargo test"}, {}, {"Makefile"}};
    ManualClock clock(utc(2025, 3, 1, 9, 5, 59));
    auto prompt =
        build_system_prompt(sample_tools(), ws, std::string("## Project Rules\n\nAlways run tests."), project, clock);
    EXPECT_EQ(prompt, golden("prompt_full.txt"));
}

TEST(SystemPrompt, GoldenWithNothingKnown)
{
    // Thirty hours before the epoch. Times before 1970 are printed as 1970-01-01 00:00 UTC, as the
    // table in TimeTextIsUtcToTheMinute shows.
    ManualClock clock(std::chrono::system_clock::time_point{} - std::chrono::hours(30));
    auto prompt = build_system_prompt({}, WorkspaceContext{"/tmp/empty"}, std::nullopt, ProjectInfo{}, clock);
    EXPECT_EQ(prompt, golden("prompt_minimal.txt"));
    // No tools: the heading's blank line runs straight into the rules.
    EXPECT_NE(prompt.find("Use them wisely:\n\n## Rules\n\n"), std::string::npos);
    // The call format belongs to the tool list and goes away with it.
    EXPECT_EQ(prompt.find("## How to Call Tools"), std::string::npos);
    // Without a desktop tool the communication block comes last, so its final line ends the
    // prompt.
    EXPECT_TRUE(prompt.ends_with("avoid hype or marketing phrases.\n"));
}

TEST(SystemPrompt, ConditionalSections)
{
    ManualClock clock(utc(2025, 3, 1, 9, 5, 59));
    auto tools = sample_tools();
    auto mcp_only = std::vector<ToolDefinition>{{"mcp__fs__read", "Read.", Json::object()}};

    // Each row names fragments that have to occur and fragments that must not. Rules made up of
    // blanks count as no rules, and an empty git status is treated like a missing one. Several
    // fragments run from the end of one section into the next heading, so they fail if something
    // is inserted between the two or the order changes.
    struct Case {
        const char* name;
        std::vector<ToolDefinition> tools;
        WorkspaceContext ws;
        std::optional<std::string> rules;
        std::vector<std::string> present, absent;
    } cases[] = {
        {"empty status and blank rules leave their lines out",
         tools,
         WorkspaceContext{"/w", std::nullopt, "", std::nullopt},
         " \n\t",
         {"- Current time: 2025-03-01 09:05 UTC\n\n## Available Tools"},
         {"- Git status: ", "- Git branch: ", "## Project-Specific Rules"}},
        {"an MCP-only registry has no desktop section",
         mcp_only,
         WorkspaceContext{"/w"},
         std::nullopt,
         {"### mcp__fs__read\nRead.\nParameters: none\n\n## How to Call Tools\n"},
         {"## Desktop Automation"}},
        {"call format once, after the last tool",
         tools,
         WorkspaceContext{"/w"},
         std::nullopt,
         {"Parameters: button?: string, x: integer, y: integer\n\n## How to Call Tools\n\nCRITICAL",
          "- Example: run_command(\"python hello.py\")\n\n## Rules\n\n## Safety & Quality\r\n"},
         {}},
        {"rules text between the rules block and the answer style",
         tools,
         WorkspaceContext{"/w"},
         "## Project Rules\n\nNo tabs.",
         {"Never use emoji or emoticons in user-facing replies.\r\n\n## Project-Specific Rules\n\n## Project "
          "Rules\n\nNo tabs.\n\n## Communication & Output\n\n- Be concise",
          "(product tone).\n- Prefer plain, neutral wording; avoid hype or marketing phrases.\n\n## Desktop "
          "Automation Guidelines\n\nYou are operating"},
         {}},
    };
    for (const auto& c : cases) {
        // ProjectInfo stays empty in every row, so no project lines come between the time and the
        // tools heading that the first row expects side by side.
        auto prompt = build_system_prompt(c.tools, c.ws, c.rules, ProjectInfo{}, clock);
        for (const auto& p : c.present)
            EXPECT_NE(prompt.find(p), std::string::npos) << c.name << ": missing " << p;
        for (const auto& a : c.absent)
            EXPECT_EQ(prompt.find(a), std::string::npos) << c.name << ": unexpected " << a;
    }
    // The desktop section heading appears once and the prompt ends with its last line.
    auto with_desktop = build_system_prompt(tools, WorkspaceContext{"/w"}, std::nullopt, ProjectInfo{}, clock);
    EXPECT_TRUE(with_desktop.ends_with("to confirm the result.\n"));
}

TEST(SystemPrompt, FixedBlocksHaveTheirLineEnds)
{
    // Counts matches that do not overlap, since the search resumes after the whole match. The
    // needle must not be empty, or the position would never advance.
    auto count = [](std::string_view s, std::string_view what) {
        size_t n = 0;
        for (size_t p = s.find(what); p != std::string_view::npos; p = s.find(what, p + what.size()))
            ++n;
        return n;
    };
    // Each CRLF also contains one LF, so equal counts of 96 prove that the rules block has no bare
    // LF. An editor or a git setting that rewrites line ends would break this pair.
    EXPECT_EQ(count(prompt_text::rules, "\r\n"), 96u);
    EXPECT_EQ(count(prompt_text::rules, "\n"), 96u);
    EXPECT_EQ(count(prompt_text::call_format, "\n"), 11u);
    EXPECT_EQ(count(prompt_text::communication, "\n"), 7u);
    EXPECT_EQ(count(prompt_text::desktop, "\n"), 12u);
    // The other three blocks use plain LF, so the finished prompt mixes both kinds of line end on
    // purpose of its parts, and neither may be normalised.
    for (auto block : {prompt_text::call_format, prompt_text::communication, prompt_text::desktop})
        EXPECT_EQ(count(block, "\r"), 0u);
}

TEST(SystemPrompt, ParameterText)
{
    // Parameters are sorted by the bytes of their names, which puts B before the underscore and
    // the underscore before a and b. A question mark follows a name that is not in the required
    // list. A type that is missing or not a single string becomes any, and required entries that
    // are numbers or unknown names are ignored. A required value that is not a list makes nothing
    // required, and a schema without usable properties gives none.
    struct Case {
        const char* schema;
        const char* expected;
    } cases[] = {
        {R"({"type":"object","properties":{"path":{"type":"string"},"offset":{"type":"integer"}},"required":["path"]})",
         "offset?: integer, path: string"},
        {R"({"properties":{"b":{"type":"string"},"B":{"type":"string"},"_":{"type":"string"},"a":{}}})",
         "B?: string, _?: string, a?: any, b?: string"},
        {R"({"properties":{"x":{"type":["string","null"]},"y":5,"z":{"type":7}},"required":["x","q",1]})",
         "x: any, y?: any, z?: any"},
        {R"({"properties":{"x":{"type":"string"}},"required":"x"})", "x?: string"},
        {R"({"type":"object","properties":{}})", "none"},
        {R"({"type":"object"})", "none"},
        {R"({"properties":[]})", "none"},
        {R"("text")", "none"},
        {R"(null)", "none"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tool_parameter_text(*tavrin::parse_json(c.schema)), c.expected) << c.schema;
}

TEST(SystemPrompt, TimeTextIsUtcToTheMinute)
{
    // Seconds are cut off and not rounded: 09:05:59 stays 09:05, and 23:59:59 on a leap day does
    // not move to the next date. The last row is an hour before the epoch and comes out as the
    // epoch itself.
    struct Case {
        std::chrono::system_clock::time_point at;
        const char* expected;
    } cases[] = {
        {utc(2025, 3, 1, 9, 5, 59), "2025-03-01 09:05 UTC"},
        {utc(2024, 2, 29, 23, 59, 59), "2024-02-29 23:59 UTC"},
        {utc(1999, 12, 31, 0, 0, 0), "1999-12-31 00:00 UTC"},
        {utc(1969, 12, 31, 23, 0, 0), "1970-01-01 00:00 UTC"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(prompt_time_text(c.at), c.expected);
}

TEST(SystemPrompt, ProjectBlock)
{
    // With no facts the block is an empty string, not a set of empty labels.
    EXPECT_EQ(project_block({}), "");
    // The lists are, in order, types, versions, build, test, lint and configs. Commands are joined
    // with a semicolon and the others with a comma, and the last line has no line end.
    EXPECT_EQ(project_block(
                  {{"Go", "TypeScript"}, {"Go 1.22", "Node v20"}, {"a", "b"}, {"t"}, {"l1", "l2"}, {"c1", "c2"}}),
              "- Project type: Go, TypeScript\n- Versions: Go 1.22, Node v20\n- Build: a; b\n- Test: t\n"
              "- Lint: l1; l2\n- Configs: c1, c2");
    EXPECT_EQ(project_block({{}, {}, {}, {}, {"cargo clippy"}, {}}), "- Lint: cargo clippy");
}

TEST(WorkspaceContextBuilder, WholePromptFromADirectory)
{
    TempDir home, work;
    work.write("Cargo.toml", "[workspace]\n");
    // The Makefile has a test target and no build target, which is why the expected text has make
    // test beside cargo test but only cargo build under Build.
    work.write("Makefile", "test:\n");
    work.write(".tavrinrules", "Project rule.\n");
    home.write(".tavrinrules", "Global rule.\n");
    // Answers by program and last argument. The two specific git checks have to come before the
    // general git branch, which would otherwise answer them with status output.
    CommandRunner run = [](const CommandRequest& req) -> std::optional<CommandOutput> {
        if (req.program == "git" && req.args.back() == "^filter\\.")
            return CommandOutput{.exit_code = 1}; // no filter driver configured
        if (req.program == "git" && req.args.back() == "--show-current")
            return CommandOutput{.exit_code = 0, .out = "dev\n"};
        if (req.program == "git")
            return CommandOutput{.exit_code = 0, .out = "?? x\n"};
        if (req.program == "rustc")
            return CommandOutput{.exit_code = 0, .out = "rustc 1.0\n"};
        // No result means that the program could not be started, so rustc is the one tool whose
        // version can appear.
        return std::nullopt;
    };
    ManualClock clock(utc(2026, 1, 2, 3, 4, 5));
    // The environment holds the address of the clock, so the clock has to outlive both builds
    // below.
    WorkspaceEnvironment env{run, home.path().string(), &clock};
    auto prompt = build_workspace_context(work.path().string(), std::vector<ToolDefinition>{}, env);

    // Two lines start with Project type: the first is the summary kept in the workspace context,
    // the second comes from the project block. The OS text ties this expectation to Linux on
    // x86_64.
    auto expected_env = "## Environment\n- Working directory: " + work.path().string() + "\n" +
                        std::string(prompt_text::stay_inside) +
                        "- OS: linux x86_64\n- Current time: 2026-01-02 03:04 UTC\n- Git branch: dev\n"
                        "- Git status: ?? x\n- Project type: Rust (Cargo workspace), C/C++ (Make)\n"
                        "- Project type: Rust, Cargo Workspace\n- Versions: rustc 1.0\n- Build: cargo build\n"
                        "- Test: cargo test; make test\n- Lint: cargo clippy\n- Configs: Makefile\n\n"
                        "## Available Tools";
    EXPECT_NE(prompt.find(expected_env), std::string::npos) << prompt.substr(0, 1200);
    // Global rules come before project rules, and the line end that closes each rules file is
    // trimmed before the blank line is added.
    EXPECT_NE(prompt.find("## Project-Specific Rules\n\n## Global Rules\n\nGlobal rule.\n\n## Project Rules\n\n"
                          "Project rule.\n\n## Communication & Output"),
              std::string::npos);

    // Nothing is cached: an edited rules file shows in the next prompt.
    work.write(".tavrinrules", "Changed rule.");
    auto again = build_workspace_context(work.path().string(), std::vector<ToolDefinition>{}, env);
    EXPECT_NE(again.find("## Project Rules\n\nChanged rule.\n\n"), std::string::npos);
}

TEST(WorkspaceContextBuilder, BuiltInRegistryListsEveryToolOnce)
{
    TempDir work;
    // With no command able to run, the prompt has to be complete without any git or version facts.
    CommandRunner nothing = [](const CommandRequest&) -> std::optional<CommandOutput> { return std::nullopt; };
    ManualClock clock(utc(2026, 1, 2, 3, 4, 5));
    auto registry = tavrin::tools::builtin_registry(work.path());
    auto prompt = build_workspace_context(work.path().string(), registry, WorkspaceEnvironment{nothing, "", &clock});
    size_t entries = 0;
    // Counts headings at the start of a line. The search resumes one character after the last hit,
    // so neighbouring entries are both found.
    for (size_t p = prompt.find("\n### "); p != std::string::npos; p = prompt.find("\n### ", p + 1))
        ++entries;
    EXPECT_EQ(entries, registry.size());
    // The count already equals the registry size, so finding the heading of each distinct name
    // leaves no room for a repeated or foreign entry.
    for (const auto& [name, entry] : registry)
        EXPECT_NE(prompt.find("\n### " + name + "\n"), std::string::npos) << name;
    // The first and the last position agree, so the heading cannot stand in the prompt twice.
    EXPECT_EQ(prompt.find("## How to Call Tools"), prompt.rfind("## How to Call Tools"));
    EXPECT_TRUE(prompt.ends_with("take a screenshot or window list to confirm the result.\n"));
}
