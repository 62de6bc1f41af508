// Agent runs: the turn loop with the real built-in tools in a work directory, one JSON
// line per AgentEvent in its payload form.
//
//   agent run --work-dir D --message TEXT [--base URL --key K --model M]
//             [--answer allow|deny|none] [--max-iterations N] [--confirm-timeout-ms N]
//
// Without --base the model settings come from config.toml (TAVRIN_CONFIG_DIR
// respected), and the iteration cap from its max_iterations. --answer answers every
// confirmation question (default deny; none lets each one run out its time-out).
// The remembered allow rules come from allow_rules.json in the configuration folder,
// as in the application; an answer here remembers nothing.
// A failed run ends with {"err": text} and exit code 1.
#include <charconv>

#include "agent/cancel_flag.hpp"
#include "agent/loop/agent.hpp"
#include "agent/loop/run_task.hpp"
#include "agent/workspace/workspace.hpp"
#include "allow/allow_file.hpp"
#include "config/credentials.hpp"
#include "config/load.hpp"
#include "probe.hpp"
#include "tools/registry/tool_entry.hpp"

namespace {

using namespace tavrin;
using tavrin::probe::Args;
using tavrin::probe::Registration;

constexpr const char* run_usage =
    "--work-dir D --message TEXT [--base URL --key K --model M] [--answer allow|deny|none] [--max-iterations N] "
    "[--confirm-timeout-ms N]";

std::optional<std::uint64_t> number(const std::string& text)
{
    std::uint64_t out = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (ec != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return out;
}

Registration
    run_cmd({"agent run", run_usage, {}, [](const Args& a) {
                 auto work_dir = a.opt("--work-dir");
                 auto message = a.opt("--message");
                 if (!work_dir || !message)
                     return probe::fail(std::string("usage: agent run ") + run_usage);
                 const std::string answer = a.opt_or("--answer", "deny");
                 if (answer != "allow" && answer != "deny" && answer != "none")
                     return probe::fail("--answer takes allow, deny or none");

                 agent::AgentRunRequest request;
                 std::uint64_t max_iterations = 25;
                 if (auto base = a.opt("--base")) {
                     request.api_base = *base;
                     request.api_key = a.opt_or("--key", "");
                     request.model = a.opt_or("--model", "deepseek-chat");
                 } else {
                     auto config = config::load_config();
                     if (!config)
                         return probe::fail(config.error().message);
                     auto settings = config::resolve_llm_settings(*config, std::nullopt, a.opt("--model"));
                     if (!settings)
                         return probe::fail(settings.error().message);
                     request.api_base = settings->api_base;
                     request.api_key = settings->api_key;
                     request.model = settings->model;
                     max_iterations = config->max_iterations;
                 }
                 if (auto n = a.opt("--max-iterations")) {
                     auto parsed = number(*n);
                     if (!parsed)
                         return probe::fail("--max-iterations takes a non-negative number");
                     max_iterations = *parsed;
                 }
                 if (auto ms = a.opt("--confirm-timeout-ms")) {
                     auto parsed = number(*ms);
                     if (!parsed)
                         return probe::fail("--confirm-timeout-ms takes a non-negative number");
                     request.options.confirmation_timeout = std::chrono::milliseconds(*parsed);
                 }

                 auto registry = std::make_shared<tools::ToolRegistry>(tools::builtin_registry(*work_dir));
                 request.session.messages.push_back(
                     llm::ChatMessage::text(llm::Role::system, agent::build_workspace_context(*work_dir, *registry)));
                 request.session.messages.push_back(llm::ChatMessage::text(llm::Role::user, *message));
                 request.session.layers.emplace();
                 request.tools = registry;
                 auto pending = std::make_shared<agent::PendingConfirmations>();
                 request.pending_confirmations = pending;
                 request.allow_rules = std::make_shared<agent::AllowRuleList>(allow::load_allow_rules());
                 request.cancel = std::make_shared<agent::CancelFlag>();
                 request.max_iterations = max_iterations;
                 request.work_dir = *work_dir;

                 auto [tx, rx] = runtime::channel<agent::AgentEvent>();
                 request.events = std::move(tx);
                 auto run = agent::RunTask::spawn_agent_run(std::move(request));
                 // Events print as they arrive; the channel closes when the run and its helpers end.
                 while (auto event = rx.recv()) {
                     probe::emit(agent::serialize_agent_event(*event));
                     if (auto* q = std::get_if<agent::AgentEvent::ConfirmRequest>(&event->value); q && answer != "none")
                         (void)pending->answer(q->id, answer == "allow");
                 }
                 auto end = run.join();
                 if (!end.outcome)
                     return probe::fail(end.failure);
                 if (!end.outcome->result)
                     return probe::fail(end.outcome->result.error().message);
                 return 0;
             }});

} // namespace
