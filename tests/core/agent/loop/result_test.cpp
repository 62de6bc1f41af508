// Result shaping: hint lines, the tool message content, and the tool_done summary,
// metrics and success derived from it.
#include <gtest/gtest.h>

#include "agent/agent_texts.hpp"
#include "agent/loop/agent_result.hpp"
#include "agent/loop/hints.hpp"

namespace tavrin::agent {
namespace {

// Runs one result through the same two steps a finished tool call needs: shape_result edits the
// parsed object in place for the named tool, then result_content turns it into message text. The
// object must be valid JSON, because the parse result is dereferenced unchecked.
std::string shaped(const char* object, const char* name)
{
    Json v = *parse_json(object);
    shape_result(v, name);
    return result_content(v);
}

Json output_json(const std::string& text)
{
    return Json{{"output", text}};
}

TEST(ResultShaping, HintRulesByOutcome)
{
    const std::string no_output_hint(texts::no_output_hint);
    const std::string command_hint(texts::command_failure_hint);
    // Builds the expected hint from the same function the shaper draws on, so the table pins which
    // basis text is used and where the hint lands, not its wording.
    auto hint = [](const char* name, const std::string& basis) {
        return std::string(hint_prefix) + tool_failure_hint(name, basis);
    };
    const std::string empty_basis(empty_failure_text);
    struct Case {
        const char* name;
        const char* object;
        const char* tool;
        Json expected;
    };
    // An empty failed output is judged on empty_failure_text, but that text appears in the output
    // for git_diff and not for run_command, which starts with its own command hint. The cancelled
    // object has neither output nor error, so nothing is added to it.
    const Case cases[] = {
        {"denied stays", R"({"cancelled":true,"message":"User denied the operation."})", "write_file",
         *parse_json(R"({"cancelled":true,"message":"User denied the operation."})")},
        {"spaces only", R"({"success":true,"output":"   "})", "read_file",
         Json{{"output", "(no output)" + no_output_hint}, {"success", true}}},
        {"words No Output", R"({"success":true,"output":" No Output "})", "read_file",
         Json{{"output", "No Output" + no_output_hint}, {"success", true}}},
        {"bracketed capitals unchanged", R"x({"success":true,"output":"(No Output)"})x", "read_file",
         Json{{"output", "(No Output)"}, {"success", true}}},
        {"ordinary output unchanged", R"({"success":true,"output":"data"})", "read_file",
         Json{{"output", "data"}, {"success", true}}},
        {"failed command, empty output", R"({"success":false,"output":""})", "run_command",
         Json{{"output", command_hint + hint("run_command", empty_basis)}, {"success", false}}},
        {"failed command with output", R"({"success":false,"output":"boom"})", "run_command",
         Json{{"output", "boom" + command_hint + hint("run_command", "boom")}, {"success", false}}},
        {"failed other tool, empty output", R"({"success":false,"output":""})", "git_diff",
         Json{{"output", empty_basis + hint("git_diff", empty_basis)}, {"success", false}}},
        {"error text", R"({"error":"Unknown tool: x"})", "x",
         Json{{"error", "Unknown tool: x" + hint("x", "Unknown tool: x")}}},
    };
    // Comparing dumped text rather than Json values makes key order and escaping part of the
    // check.
    for (const auto& c : cases)
        EXPECT_EQ(shaped(c.object, c.tool), dump_json(c.expected)) << c.name;
}

TEST(ResultShaping, ContentListsKeysInByteOrder)
{
    tools::ToolResult r{true, "ok", std::map<std::string, double>{{"duration_ms", 1.5}}};
    // The result is built as success, output, metrics, yet comes out sorted by key name.
    EXPECT_EQ(result_content(tools::to_json(r)), R"({"metrics":{"duration_ms":1.5},"output":"ok","success":true})");
    EXPECT_EQ(result_content(tool_error_object(Error("bad"))), R"({"error":"bad"})");
}

TEST(DoneSummary, CutsLongOutputAtCharacterStarts)
{
    EXPECT_EQ(done_summary(R"({"output":"short","success":true})"), "short");

    std::string ascii(25000, 'a');
    // 25000 bytes less the 20000 kept gives the 5000 named in the marker; the end of the output
    // survives, not its start.
    std::string summary = done_summary(dump_json(output_json(ascii)));
    EXPECT_EQ(summary, "[…前 5000 字节已省略]\n" + std::string(20000, 'a'));

    // The cut point 5000 falls inside a three-byte character: two bytes more are left out.
    std::string wide = std::string(4999, 'a') + "中" + std::string(19998, 'b');
    // 4999 + 3 + 19998 = 25000, so this has the same nominal cut as the ASCII case.
    ASSERT_EQ(wide.size(), 25000u);
    summary = done_summary(dump_json(output_json(wide)));
    EXPECT_EQ(summary, "[…前 5002 字节已省略]\n" + std::string(19998, 'b'));

    std::string error = std::string(1999, 'e') + "中" + "tail";
    // Errors lose their end instead of their start. The wide character begins at offset 1999 and
    // does not fit whole, so the cut moves back before it and "tail" goes too.
    EXPECT_EQ(done_summary(dump_json(Json{{"error", error}})), "Error: " + std::string(1999, 'e'));
    EXPECT_EQ(done_summary(R"({"cancelled":true,"message":"User denied the operation."})"), "Done");
    // Content that is no JSON object must not throw; it falls back to the same "Done" as a result
    // without output or error.
    EXPECT_EQ(done_summary("not json"), "Done");
    EXPECT_EQ(done_summary("[1]"), "Done");
}

TEST(DoneSummary, SuccessAndMetricsOfTheEvent)
{
    EXPECT_TRUE(done_success(R"({"output":"","success":true})"));
    // A denied operation carries no success key and still counts as a success; an error object
    // does not.
    EXPECT_TRUE(done_success(R"({"cancelled":true,"message":"m"})"));
    EXPECT_FALSE(done_success(R"({"error":"e"})"));
    // The output's own quotes are escaped inside the content.
    Json tricky = Json{{"output", "\"success\":true"}, {"success", false}};
    EXPECT_FALSE(done_success(result_content(tricky)));

    EXPECT_EQ(done_metrics(*parse_json(R"({"metrics":{"a":1,"b":2.5}})")),
              (std::map<std::string, double>{{"a", 1.0}, {"b", 2.5}}));
    // One value that is not a number discards the whole set, and the result is no value rather
    // than an empty map.
    EXPECT_FALSE(done_metrics(*parse_json(R"({"metrics":{"a":"x"}})")).has_value());
    EXPECT_FALSE(done_metrics(*parse_json(R"({"metrics":[1]})")).has_value());
    EXPECT_FALSE(done_metrics(*parse_json(R"({"output":"x"})")).has_value());
}

} // namespace
} // namespace tavrin::agent
