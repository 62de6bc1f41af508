// run_suite: one task suite of the hosted platform, its steps one after the other, each
// as an agent run over a fresh conversation, followed on "agent-event" from the first
// step's announcement to one final payload.
//
// The cancel flag goes down when the busy flag is claimed, not just before the steps:
// a stop asked for while the suite is still being fetched then ends the run before its
// first step instead of being lost. A stop during a step ends it through the event
// pump, which stops the step's run and waits for its thread (its child processes killed
// on the way) before the command answers and lets the busy flag go.
#include "agent/cancel_flag.hpp"
#include "agent/workspace/workspace.hpp"
#include "app/chat/event_pump.hpp"
#include "app/chat/generation_texts.hpp"
#include "app/chat/run_settings.hpp"
#include "app/dispatch/app_context.hpp"
#include "app/dispatch/command_table.hpp"
#include "app/hosted/suite_report.hpp"
#include "app/hosted/suite_texts.hpp"
#include "config/load.hpp"
#include "hosted/calls.hpp"
#include "hosted/platform_commands.hpp"

namespace tavrin::app {

namespace {

using agent::AgentEvent;

void track(std::string_view action, const std::string& suite_id, std::optional<std::string_view> outcome = {})
{
    Json context = Json::object();
    context[std::string(texts::usage_suite_id_key)] = suite_id;
    if (outcome)
        context[std::string(texts::usage_outcome_key)] = std::string(*outcome);
    hosted::track_usage_background(std::string(action), std::move(context));
}

enum class StepEnd { succeeded, failed, cancelled };

struct StepOutcome {
    StepEnd end = StepEnd::failed;
    std::string text; // the final answer, or why the step failed
};

// One step's run, pumped: its events go out as they come, except its `done`, whose
// answer becomes the step's section of the report.
StepOutcome run_step(AppContext& app, agent::AgentRunRequest request, std::size_t place, std::size_t count,
                     std::string& report)
{
    const CancelState& cancel = app.states.cancel;
    agent::AgentEventReceiver receiver = connect_run(app, request);
    agent::RunTask task = agent::RunTask::spawn_agent_run(std::move(request));
    // A failed model call is not told on its own: it would end the interface's turn
    // before the suite's failure report, which carries the same text.
    const StreamEnd stream = forward_run_events(
        *app.events, receiver, *cancel.cancel_notify, task, *cancel.cancel_flag,
        [&](AgentEvent::Done done) { append_step_section(report, place, count, done.response); },
        [](AgentEvent::Error) {});
    if (stream == StreamEnd::cancelled)
        return {StepEnd::cancelled, {}};
    agent::RunTaskEnd end = task.join();
    if (!end.outcome)
        return {StepEnd::failed, fmt::format(fmt::runtime(texts::agent_task_panicked), end.failure)};
    if (!end.outcome->result)
        return {StepEnd::failed, std::move(end.outcome->result.error().message)};
    return {StepEnd::succeeded, std::move(end.outcome->result->response)};
}

Json error_payload(std::string message)
{
    Json payload = Json::object();
    payload["message"] = std::move(message);
    payload["type"] = std::string(texts::error_type);
    return payload;
}

Json done_payload(std::string response, std::size_t iterations)
{
    Json payload = Json::object();
    payload["iterations"] = iterations;
    payload["response"] = std::move(response);
    payload["type"] = std::string(texts::outcome_done);
    return payload;
}

Result<Json> run_suite(AppContext& app, const ArgValues& args)
{
    GenerationGuard busy = TRY(app.states.cancel.claim_generation());
    const std::shared_ptr<agent::CancelFlag> cancel = app.states.cancel.arm_run();

    const config::TavrinConfig config = TRY(config::load_config());
    const hosted::PlatformClient client = TRY(hosted::load_platform_client(config));
    const hosted::SuiteDetail suite = TRY(hosted::get_suite(client, args.text("id")));
    if (suite.steps.empty())
        return fail(std::string(texts::suite_no_steps));
    track(texts::usage_suite_run, suite.id);
    const config::LlmSettings settings =
        TRY(resolve_run_settings(config, args.opt_text("profileId"), args.opt_text("model")));
    const std::string work_dir = TRY(app.states.work_dir.get());

    const std::size_t count = suite.steps.size();
    std::vector<StepListEntry> entries;
    entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        entries.push_back({i, suite.steps[i].step_title});

    std::string report;
    std::string_view outcome = texts::outcome_done;
    for (std::size_t i = 0; i < count; ++i) {
        if (cancel->is_raised()) {
            outcome = texts::outcome_cancelled;
            break;
        }
        const hosted::SuiteStep& step = suite.steps[i];
        emit_agent_event(*app.events, AgentEvent{AgentEvent::PlanStepStart{i, step.step_title}});
        // Every step sees the MCP servers, rules files and git state as they are now.
        auto tools = run_tools(config, work_dir, *cancel);
        const std::string system_prompt = agent::build_workspace_context(work_dir, *tools);
        StepOutcome ran = run_step(app,
                                   fresh_run_request(system_prompt, suite_step_prompt(suite, step), settings,
                                                     std::move(tools), config.max_iterations, work_dir),
                                   i + 1, count, report);
        if (ran.end == StepEnd::cancelled) {
            track(texts::usage_suite_done, suite.id, texts::outcome_cancelled);
            return Json();
        }
        if (ran.end == StepEnd::failed) {
            emit_agent_event(*app.events, error_payload(suite_failure_report(suite.title, i, count, step.step_title,
                                                                             ran.text, report, entries)));
            track(texts::usage_suite_done, suite.id, texts::outcome_failed);
            return Json();
        }
        // The step's `done` normally put the answer in already.
        if (report.empty() || report.find(ran.text) == std::string::npos)
            append_step_section(report, i + 1, count, ran.text);
        emit_agent_event(*app.events, AgentEvent{AgentEvent::PlanStepDone{i, step.step_title}});
    }
    if (cancel->is_raised())
        outcome = texts::outcome_cancelled;
    track(texts::usage_suite_done, suite.id, outcome);
    if (!cancel->is_raised()) {
        std::string response =
            report.empty() ? fmt::format(fmt::runtime(texts::suite_completed), suite.title) : std::move(report);
        emit_agent_event(*app.events, done_payload(std::move(response), count));
    }
    return Json();
}

} // namespace

void bind_suite_commands(CommandTable& table)
{
    table.bind("run_suite", run_suite);
}

} // namespace tavrin::app
