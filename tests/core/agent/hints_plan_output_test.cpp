/*
 * Pins exact strings and event sequences for three parts of the agent: the advice given after a
 * failed tool call, the plan as text and JSON, and the events made from a tool's streamed output.
 * The hint and plan tests are plain calls compared with expected values, mostly driven by tables,
 * so a new case is usually a new row. The output tests run forward_tool_output on its own thread,
 * with a chunk channel going in and a sink callback coming out. There the order matters: the chunk
 * senders must be released before the join, and counters and events are read only after it.
 */
#include <gtest/gtest.h>

#include <thread>

#include "agent/loop/hints.hpp"
#include "agent/loop/tool_output.hpp"
#include "agent/plan/plan.hpp"

namespace tavrin::agent {
namespace {

TEST(FailureHint, FirstMatchingRowWins)
{
    const std::string missing_path =
        "Call `read_file` again with a required `path` relative to the working directory (example: "
        "`crates/engine/src/parser/lexer.rs`). Do not continue as if the read succeeded.";
    const std::string command = "run_command failed. Read the stderr output above, identify the root cause, fix the "
                                "command, and retry ONCE. Do NOT retry more than once without changing the approach. "
                                "Common fixes: missing dependency (install it), wrong path (check with "
                                "list_directory), permission denied (use a different location).";
    const std::string build = "Build/compilation error detected. Read the error message, fix the source file "
                              "referenced in the error, and retry the build ONCE. Focus on the FIRST error \u2014 "
                              "later errors are often cascading.";
    const std::string not_found = "File/path not found. Use find_path or list_directory to locate the correct path, "
                                  "then retry. Do not guess paths.";
    const std::string network = "Network error \u2014 the service may be temporarily unavailable. Wait 2 seconds and "
                                "retry ONCE. If it fails again, report the error to the user.";
    // The fallback hint quotes the tool that failed, so its expected text is built for each row
    // instead of being a constant like the ones above.
    auto generic = [](std::string tool) {
        return "Fix the `" + tool + "` call (arguments / path / command) and retry once. Do not ignore this failure.";
    };
    // hint owns its string because generic() returns a temporary; a pointer into that would dangle
    // by the time the loop below runs.
    struct Case {
        const char* tool;
        const char* text;
        std::string hint;
    };
    // Many texts fit several rows, and the earlier row decides. The cargo error with "Exit code 1"
    // gets the command hint, while the rustc error without an exit code gets the build hint;
    // "Command failed: not found" also stays with the command hint instead of the path one. Case
    // is ignored, as "COMMAND" shows. Matching is by substring, so "dnsmasq restarted" counts as a
    // network error through its "dns". The last two rows fit nothing specific and reach the
    // fallback.
    const std::vector<Case> cases = {
        {"read_file", "Error: Missing 'path' argument", missing_path},
        {"read_file", "missing \"path\" in call; exit code 1", missing_path},
        {"run_command", "Missing 'command' argument", "Call `run_command` again with a non-empty `command` string."},
        {"run_command", "missing \"COMMAND\"", "Call `run_command` again with a non-empty `command` string."},
        {"run_command", "error: could not compile (cargo)\nExit code 1", command},
        {"run_command", "process exited with 2", command},
        {"run_command", "Command failed: not found", command},
        {"run_command", "error: linking with `cc` failed (rustc)", build},
        {"run_command", "npm ERR! Error: build failed", build},
        {"run_command", "Error: compilation stopped", build},
        {"run_command", "cargo: No such file or directory", not_found}, // no "error:"
        {"read_file", "error: file not found", not_found},
        {"find_path", "cannot find module", not_found},
        {"web_fetch", "Connection refused", network},
        {"web_fetch", "request Timeout", network},
        {"web_fetch", "DNS lookup failed", network},
        {"run_command", "dnsmasq restarted", network},
        {"write_file", "error: permission denied", generic("write_file")},
        {"edit_file", "Tool reported failure with empty output.", generic("edit_file")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(tool_failure_hint(c.tool, c.text), c.hint);
    }
}

TEST(PlanText, ParseStepTable)
{
    struct Case {
        const char* line;
        std::optional<std::string> step;
    };
    // A step is a run of ASCII digits at the very start, then one of '.', ')' or ':', then text
    // that is not empty after trimming. "1.5 GB of logs" therefore splits at its first dot and
    // yields "5 GB of logs", while "2)" followed by blanks trims to nothing and is refused.
    // Trimming covers wide and no-break spaces, but a full-width digit does not count as a number.
    const Case cases[] = {
        {"1. Read the file", "Read the file"},
        {"12) Build it", "Build it"},
        {"3: Run the tests", "Run the tests"},
        {"007. Ship it", "Ship it"},
        {"1.5 GB of logs", "5 GB of logs"},
        {"2.\u3000Wide space trimmed\u00a0", "Wide space trimmed"},
        {"1 Read", std::nullopt},
        {"- 1. Read", std::nullopt},
        {" 1. Read", std::nullopt},
        {"Step 1: Read", std::nullopt},
        {"1.", std::nullopt},
        {"2)    ", std::nullopt},
        {"123", std::nullopt},
        {"", std::nullopt},
        {"\xEF\xBC\x91. full-width digit", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(parse_plan_step(c.line), c.step);
    }
}

TEST(PlanText, RenderAndStatusWords)
{
    Plan plan{"Plan", {{"Read the config", StepStatus::done}, {"Update the parser", StepStatus::pending}}};
    EXPECT_EQ(render_plan(plan), "## Plan\n\n[x] 1. Read the config\n[ ] 2. Update the parser\n");
    // A plan without title and steps renders as nothing, whereas a title that is present but empty
    // still produces the heading and its blank line.
    EXPECT_EQ(render_plan(Plan{}), "");
    EXPECT_EQ(render_plan(Plan{"", {}}), "## \n\n");
    // Without a title the heading is left out altogether and the first step opens the text.
    EXPECT_EQ(render_plan(Plan{std::nullopt, {{"a", StepStatus::in_progress}, {"b", StepStatus::skipped}}}),
              "[>] 1. a\n[~] 2. b\n");

    // Ten steps are the fewest that reach a two-digit number, which shows that numbers are not
    // padded to a common width.
    Plan ten;
    for (int i = 0; i < 10; ++i)
        ten.steps.push_back({"s", StepStatus::pending});
    std::string text = render_plan(ten);
    EXPECT_NE(text.find("[ ] 9. s\n[ ] 10. s\n"), std::string::npos);

    EXPECT_EQ(step_status_word(StepStatus::pending), "pending");
    EXPECT_EQ(step_status_word(StepStatus::in_progress), "in_progress");
    EXPECT_EQ(step_status_word(StepStatus::done), "done");
    EXPECT_EQ(step_status_word(StepStatus::skipped), "skipped");
    // The comparison is byte for byte, so the order of the members counts too: title before steps,
    // description before status.
    EXPECT_EQ(dump_json(plan_json(plan)),
              R"({"title":"Plan","steps":[{"description":"Read the config","status":"done"},)"
              R"({"description":"Update the parser","status":"pending"}]})");
    // A missing title is written as null, so the member is there in either case.
    EXPECT_EQ(dump_json(plan_json(Plan{std::nullopt, {{"x", StepStatus::skipped}}})),
              R"({"title":null,"steps":[{"description":"x","status":"skipped"}]})");
}

TEST(ToolOutput, OneEventPerChunkUntilEverySenderIsGone)
{
    auto [tx, rx] = runtime::channel<std::string>();
    auto [etx, erx] = runtime::channel<ToolOutputEvent>();
    // The receiver moves into the thread, and the sink keeps its own copy of etx, so the event
    // channel stays open for as long as the task holds the sink.
    std::thread task(forward_tool_output, std::string("run_command"), std::string("call_1"), std::move(rx),
                     ToolOutputSink([etx](ToolOutputEvent e) { return etx.send(std::move(e)); }));
    etx.reset(); // the task holds the only event sender now
    // A second sender on the same chunk channel: the task may end only after both have been reset.
    runtime::Sender<std::string> second = tx;
    tx.send("a\n");
    second.send("b\n");
    tx.reset();
    second.reset();
    task.join(); // ends once the last chunk sender is gone

    std::vector<ToolOutputEvent> got;
    // recv returns nothing once the queue is empty and the last event sender is gone, which ends
    // this loop. Both events were queued before the join returned, so the channel has to hold them
    // without a reader.
    while (auto e = erx.recv())
        got.push_back(std::move(*e));
    EXPECT_EQ(got, (std::vector<ToolOutputEvent>{{"run_command", "call_1", "a\n"}, {"run_command", "call_1", "b\n"}}));
}

TEST(ToolOutput, SilentToolAndClosedEventChannel)
{
    {
        auto [tx, rx] = runtime::channel<std::string>();
        // A plain int is enough, since the task alone writes it and the test reads it after the
        // join.
        int events = 0;
        std::thread task(forward_tool_output, std::string("read_file"), std::string("c"), std::move(rx),
                         ToolOutputSink([&events](ToolOutputEvent) {
                             ++events;
                             return true;
                         }));
        tx.reset();
        task.join();
        EXPECT_EQ(events, 0);
    }
    {
        auto [tx, rx] = runtime::channel<std::string>();
        auto [etx, erx] = runtime::channel<ToolOutputEvent>();
        // Closed before the task starts, so every event it makes meets a closed channel.
        erx.close();
        int attempts = 0;
        std::thread task(forward_tool_output, std::string("run_command"), std::string("c"), std::move(rx),
                         ToolOutputSink([etx, &attempts](ToolOutputEvent e) {
                             ++attempts;
                             return etx.send(std::move(e));
                         }));
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(tx.send("line\n")) << "chunks are still taken";
        tx.reset();
        task.join();
        // Three chunks give three attempts: the task goes on draining chunks when events can no
        // longer be delivered. Had it quit at the first one, the count would be 1.
        EXPECT_EQ(attempts, 3);
    }
}

} // namespace
} // namespace tavrin::agent
