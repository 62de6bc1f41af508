// The probe's invoke and flow over a table of fakes that behave like a turn: they file
// a confirmation and a plan in the managed states, emit events and use the window.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <thread>

#include "app_test_support.hpp"
#include "flow_runner.hpp"

using namespace tavrin;
using namespace tavrin::app;
using namespace std::chrono_literals;

namespace {

// The test for confirmations expects this text back byte for byte. Its id has to equal the key
// under which send_message files its sender, because respond_confirmation reaches the waiting turn
// through that id while the answer_confirm directive itself names none.
constexpr const char* confirm_payload =
    R"({"id":"confirm-call_1","message":"run npm test?","tool":"run_command","type":"confirm_request"})";
constexpr const char* plan_payload = R"({"id":"plan-1-2","plan":{"steps":[]},"type":"plan_proposed"})";

// Each call builds a new table. The handlers capture nothing and reach state, events and window
// through the AppContext they are given, so runs share no data through the table.
std::shared_ptr<const CommandTable> turn_table()
{
    auto table = std::make_shared<CommandTable>();
    // Plays a turn that blocks twice for up to 5 s: confirmation filed and shown, answer awaited,
    // then the same for the plan. It can finish only if respond_confirmation and respond_plan run
    // while it is still waiting.
    table->bind("send_message", [](AppContext& app, const ArgValues&) -> Result<Json> {
        auto [confirm_tx, confirm_rx] = runtime::oneshot<bool>();
        // The sender is filed before the event goes out. An answer may follow the event at once,
        // and in the other order it could find nothing pending under the id.
        TRY(app.states.confirm.pending_confirmations->insert("confirm-call_1", std::move(confirm_tx), std::nullopt));
        app.events->emit_agent_event(confirm_payload);
        bool approved = false;
        if (confirm_rx.recv_for(approved, 5s) != runtime::RecvStatus::value || !approved)
            return fail("confirmation not approved");
        auto [plan_tx, plan_rx] = runtime::oneshot<bool>();
        TRY(app.states.plan.pending_plans->insert("plan-1-2", std::move(plan_tx)));
        app.events->emit_agent_event(plan_payload);
        // Unlike the confirmation, a plan answered with false is no failure. It leads to
        // plan_rejected and a null answer; only a missing answer fails the turn here.
        if (plan_rx.recv_for(approved, 5s) != runtime::RecvStatus::value)
            return fail("no plan answer");
        app.events->emit_agent_event(approved ? R"({"type":"plan_approved"})" : R"({"type":"plan_rejected"})");
        return Json();
    });
    // Hands remember back unchanged, so the answer line shows what the probe passed on from the
    // directive.
    table->bind("respond_confirmation", [](AppContext& app, const ArgValues& args) -> Result<Json> {
        TRY(app.states.confirm.answer_confirmation(args.text("id"), args.flag("approved")));
        return args.json("remember");
    });
    table->bind("respond_plan", [](AppContext& app, const ArgValues& args) -> Result<Json> {
        TRY(app.states.plan.answer_plan(args.text("id"), args.flag("approved")));
        return Json();
    });
    // Two tokens, written with blanks the probe must keep.
    table->bind("get_config", [](AppContext& app, const ArgValues&) -> Result<Json> {
        app.events->emit_agent_event(R"({ "text": "a", "type": "token" })");
        app.events->emit_agent_event(R"({"text":"b","type":"token"})");
        return Json("config");
    });
    // Async, with events and window operations before its answer.
    table->bind("run_agent", [](AppContext& app, const ArgValues& args) -> Result<Json> {
        // The doubled blank before "type" would be lost if the payload were parsed and written
        // again, so the expected line also proves the text is passed through.
        app.events->emit_agent_event(R"({"text":"x",  "type":"token"})");
        // The title comes from the id argument, which lets the window line show that the arguments
        // arrived: {"id":"agent-7"} gives the title agent-7.
        TRY(app.window->set_title(args.text("id")));
        app.window->clear_taskbar_progress();
        app.events->emit_agent_event(R"({"response":"ok","type":"done"})");
        return fail("agent failed");
    });
    table->bind("check_update", [](AppContext&, const ArgValues&) -> Result<Json> {
        // The delay lets a command started later answer first, yet stays well below the 2000 ms
        // and 5 s limits the tests use.
        std::this_thread::sleep_for(200ms);
        return Json("late");
    });
    return table;
}

struct FlowRun {
    probe::FlowResult result;
    std::vector<std::string> lines;
};

FlowRun run(const std::string& directives)
{
    // Declared first and so destroyed last: the folder outlives the app that works in it.
    test::TestApp holder; // configuration folder and work directory
    // The sink shares ownership of this buffer, so it lives as long as a copy of the sink does.
    // The mutex is needed because lines can come from a command's thread as well as from the flow.
    auto lines = std::make_shared<std::pair<std::mutex, std::vector<std::string>>>();
    probe::LineSink sink = [lines](const std::string& line) {
        std::lock_guard lock(lines->first);
        lines->second.push_back(line);
    };
    probe::ProbeApp app((holder.dir.path() / "work").string(), turn_table(), sink);
    std::istringstream in(directives);
    FlowRun out;
    out.result = probe::run_flow(in, app, sink, 5s);
    // The app is still alive here, so the copy is made under the lock. The lock is declared after
    // the app and released before the app is destroyed, so a line written during its shutdown
    // would not block on it.
    std::lock_guard lock(lines->first);
    out.lines = lines->second;
    return out;
}

// Joins the payload as plain text, without parsing it, so that blanks and key order count in the
// comparisons.
std::string event_line(const std::string& payload)
{
    return R"({"event":"agent-event","payload":)" + payload + "}";
}

} // namespace

// run_agent emits its events and window operations before it returns, yet its answer is expected
// as the first line, with the rest in the order they were made.
TEST(ProbeInvoke, TheAnswerComesFirstThenEventsAndWindowLinesInOrder)
{
    test::TestApp holder;
    auto out = probe::invoke_once((holder.dir.path() / "work").string(), turn_table(), "run_agent",
                                  Json::parse(R"({"id":"agent-7"})"), 5s);
    // A command that fails still gives a result here: out holds a value and the failure shows in
    // answer.ok and in the err line.
    ASSERT_TRUE(out);
    EXPECT_FALSE(out->answer.ok);
    const std::vector<std::string> expected{
        R"({"err":"agent failed"})",
        event_line(R"({"text":"x",  "type":"token"})"),
        R"({"window":{"op":"set_title","title":"agent-7"}})",
        R"({"window":{"op":"clear_taskbar_progress"}})",
        event_line(R"({"response":"ok","type":"done"})"),
    };
    EXPECT_EQ(out->lines, expected);

    // The table binds get_config with an underscore, and names are matched exactly, so this one is
    // reported as not found.
    out = probe::invoke_once((holder.dir.path() / "work").string(), turn_table(), "get-config", Json::object(), 5s);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->lines, std::vector<std::string>{R"({"err":"Command get-config not found"})"});
}

// The flow must go on reading directives while send_message waits for its answers. The blank line
// among the directives is skipped.
TEST(ProbeFlow, ConfirmationAndPlanAreAnsweredThroughTheCommands)
{
    auto flow = run(R"({"invoke":"send_message","args":{"message":"go"}}
{"wait_event":"confirm_request","timeout_ms":5000}

{"answer_confirm":true,"remember":{"tool":"run_command","scope":"command","value":"npm test"}}
{"wait_event":"plan_proposed","timeout_ms":5000}
{"answer_plan":false}
{"wait_event":"plan_rejected","timeout_ms":5000}
)");
    EXPECT_EQ(flow.result.status, 0);
    const std::string confirm = event_line(confirm_payload);
    const std::string confirmed =
        R"({"invoke":"respond_confirmation","ok":{"tool":"run_command","scope":"command","value":"npm test"}})";
    const std::string plan = event_line(plan_payload);
    const std::string planned = R"({"invoke":"respond_plan","ok":null})";
    const std::string rejected = event_line(R"({"type":"plan_rejected"})");
    const std::string sent = R"({"invoke":"send_message","ok":null})";
    auto lines = flow.lines;
    // Two threads write lines here, so the full order is not fixed. Sorting both sides checks the
    // set of lines first, and the order that must hold is checked below.
    std::sort(lines.begin(), lines.end());
    std::vector<std::string> expected{confirm, confirmed, plan, planned, rejected, sent};
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(lines, expected);
    // An answer line may trail what the answer set going on the turn's thread, but
    // never comes before the event it answers; the turn answers after its last event.
    auto at = [&](const std::string& line) { return std::find(flow.lines.begin(), flow.lines.end(), line); };
    EXPECT_EQ(at(confirm), flow.lines.begin());
    EXPECT_LT(at(confirm), at(confirmed));
    EXPECT_LT(at(plan), at(planned));
    EXPECT_LT(at(rejected), at(sent));
}

TEST(ProbeFlow, EachWaitNeedsAnEventAfterThePreviousMatch)
{
    auto flow = run(R"({"invoke":"get_config"}
{"wait_event":"token","timeout_ms":1000}
{"wait_event":"token","timeout_ms":1000}
{"wait_event":"token","timeout_ms":50}
{"invoke":"get_config"}
)");
    EXPECT_EQ(flow.result.status, 1);
    const std::vector<std::string> expected{
        event_line(R"({ "text": "a", "type": "token" })"),
        event_line(R"({"text":"b","type":"token"})"),
        R"({"invoke":"get_config","ok":"config"})",
        R"({"err":"line 4: wait_event token: none within 50 ms"})",
    };
    EXPECT_EQ(flow.lines, expected);
}

// check_update sleeps 200 ms while set_work_dir is refused at once for its missing path, so the
// later command answers first. The status stays 0, since a command's error answer does not fail
// the flow.
TEST(ProbeFlow, TheFlowWaitsForEveryStartedCommand)
{
    auto flow = run(R"({"invoke":"check_update"}
{"invoke":"set_work_dir","args":{}}
)");
    EXPECT_EQ(flow.result.status, 0);
    const std::vector<std::string> expected{
        R"({"invoke":"set_work_dir","err":"invalid args `path` for command `set_work_dir`: command set_work_dir missing required key path"})",
        R"({"invoke":"check_update","ok":"late"})",
    };
    EXPECT_EQ(flow.lines, expected);
}

TEST(ProbeFlow, EachAnswerWaitTakesTheNextAnswerOfItsCommand)
{
    auto flow = run(R"({"invoke":"check_update"}
{"wait_answer":"check_update","timeout_ms":2000}
{"invoke":"get_config"}
{"wait_answer":"get_config","timeout_ms":1000}
{"wait_answer":"check_update","timeout_ms":50}
)");
    EXPECT_EQ(flow.result.status, 1);
    const std::vector<std::string> expected{
        R"({"invoke":"check_update","ok":"late"})",
        event_line(R"({ "text": "a", "type": "token" })"),
        event_line(R"({"text":"b","type":"token"})"),
        R"({"invoke":"get_config","ok":"config"})",
        R"({"err":"line 5: wait_answer check_update: none within 50 ms"})",
    };
    EXPECT_EQ(flow.lines, expected);
}

TEST(ProbeFlow, BadDirectivesFailTheFlow)
{
    const std::pair<const char*, const char*> cases[] = {
        {R"({"answer_confirm":true,"remember":null})", R"({"err":"line 1: no confirm_request to answer"})"},
        {R"({"answer_plan":"yes"})", R"({"err":"line 1: the answer to a plan_proposed is true or false"})"},
        {R"({"wait":"done"})", R"({"err":"line 1: unknown directive {\"wait\":\"done\"}"})"},
        {"{\"sleep_ms\":1}\n{nope", R"({"err":"line 2: not JSON: expected value at line 1 column 3"})"},
    };
    for (const auto& [directives, error] : cases) {
        SCOPED_TRACE(directives);
        auto flow = run(directives);
        EXPECT_EQ(flow.result.status, 1);
        // Calling back() on an empty vector is undefined, so an empty output has to stop the test
        // first.
        ASSERT_FALSE(flow.lines.empty());
        EXPECT_EQ(flow.lines.back(), error);
    }
}
