// run_agent: one task agent of the hosted platform, its steps given to the model as one
// instruction over a fresh conversation, and the run pumped to the interface like a
// chat turn. No chat session is kept.
//
// The cancel flag goes down when the busy flag is claimed, so a stop asked for while
// the agent is still being fetched ends the run before its first model call.
#include "agent/cancel_flag.hpp"
#include "agent/workspace/workspace.hpp"
#include "app/chat/event_pump.hpp"
#include "app/chat/run_settings.hpp"
#include "app/dispatch/app_context.hpp"
#include "app/dispatch/command_table.hpp"
#include "app/hosted/agent_definition.hpp"
#include "app/hosted/suite_texts.hpp"
#include "config/load.hpp"
#include "hosted/calls.hpp"
#include "hosted/platform_commands.hpp"

namespace tavrin::app {

namespace {

Result<Json> run_agent(AppContext& app, const ArgValues& args)
{
    GenerationGuard busy = TRY(app.states.cancel.claim_generation());
    const std::shared_ptr<agent::CancelFlag> cancel = app.states.cancel.arm_run();

    const std::string& id = args.text("id");
    const config::TavrinConfig config = TRY(config::load_config());
    const hosted::PlatformClient client = TRY(hosted::load_platform_client(config));
    const Json definition = TRY(hosted::run_agent_by_name(client, id));
    const AgentDefinition agent = read_agent_definition(definition, id);

    // Recorded before the steps are looked at: an agent without steps counts too.
    Json context = Json::object();
    context[std::string(texts::usage_from_key)] = std::string(texts::usage_from_agent);
    context[std::string(texts::usage_source_key)] = agent.name;
    hosted::track_usage_background(std::string(texts::usage_agent_run), std::move(context));

    if (agent.steps.empty())
        return fail(std::string(texts::agent_no_steps));
    const config::LlmSettings settings =
        TRY(resolve_run_settings(config, args.opt_text("profileId"), args.opt_text("model")));
    const std::string work_dir = TRY(app.states.work_dir.get());

    auto tools = run_tools(config, work_dir, *cancel);
    const std::string system_prompt = agent_system_prompt(agent::build_workspace_context(work_dir, *tools), agent);
    (void)run_and_pump(app,
                       fresh_run_request(system_prompt, agent_instruction(agent), settings, std::move(tools),
                                         config.max_iterations, work_dir),
                       ForwardDone::yes);
    return Json();
}

} // namespace

void bind_agent_run_commands(CommandTable& table)
{
    table.bind("run_agent", run_agent);
}

} // namespace tavrin::app
