#include "app/chat/plan_mode.hpp"

#include <algorithm>
#include <utility>

#include "agent/cancel_flag.hpp"
#include "agent/confirm/confirm_state.hpp"
#include "agent/loop/agent_condense.hpp"
#include "agent/plan/plan_requests.hpp"
#include "app/chat/chat_texts.hpp"
#include "app/chat/event_pump.hpp"
#include "app/chat/turn_persistence.hpp"
#include "app/dispatch/app_context.hpp"
#include "app/dispatch/texts.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "context/context.hpp"

namespace tavrin::app {

namespace {

using agent::AgentEvent;
using llm::ChatMessage;
using llm::Role;

// How the wait for the user's answer ended.
enum class Answer { approved, rejected, cancelled };

template<class E>
void emit(AppContext& app, E event)
{
    emit_agent_event(*app.events, AgentEvent{std::move(event)});
}

void emit_rejected_done(AppContext& app)
{
    Json done = Json::object();
    done["type"] = std::string(chat_texts::done_type);
    done["response"] = std::string(chat_texts::plan_rejected_response);
    done["iterations"] = 0;
    emit_agent_event(*app.events, done);
}

// The chat goes back to where it was before the user's message, on disk and in memory.
PlanModeEnd end_failed(PreparedTurn& turn, const PlanTurn& plan)
{
    end_turn(turn, plan.chat_id, plan.run.work_dir, RunEnd::failed, std::nullopt);
    return PlanModeEnd::done;
}

PlanModeEnd cancelled_failed(AppContext& app, PreparedTurn& turn, const PlanTurn& plan)
{
    emit_cancelled_event(*app.events);
    return end_failed(turn, plan);
}

// Nothing was written for the turn yet: only the session in memory goes back.
void put_back_pre_turn(PreparedTurn& turn)
{
    turn.lease.put_back(std::move(turn.pre_turn));
}

std::unexpected<Error> poisoned(PreparedTurn& turn, const Error& error)
{
    put_back_pre_turn(turn);
    return std::unexpected(error);
}

// Asks through the plans' store: the plan is filed under its id before the interface
// sees it (an answer given at once would otherwise find nothing pending and be lost),
// and a raised cancel flag wakes the wait through its token.
Result<Answer> propose_and_wait(AppContext& app, const std::string& id, const agent::Plan& plan)
{
    agent::Question question{id, std::nullopt, app.chat_bounds.plan_approval_wait,
                             app.states.cancel.cancel_flag->token()};
    auto answer = agent::ask_and_wait(*app.states.plan.pending_plans, std::move(question), [&] {
        emit(app, AgentEvent::PlanProposed{id, plan});
    });
    if (!answer) {
        if (answer.error().code == error_code::cancelled)
            return Answer::cancelled;
        return std::unexpected(answer.error());
    }
    return *answer == agent::ConfirmAnswer::approved ? Answer::approved : Answer::rejected;
}

// The context gauge learns of the condensation at once, not only at the next run.
void report_condensed(AppContext& app, const persist::AgentSession& session, const std::string& model)
{
    const std::uint64_t budget = agent::context_budget_for_model(model);
    std::optional<agent::LayerStats> layers;
    if (session.layers)
        layers = agent::estimate_message_tokens(*session.layers, session.messages, budget);
    emit(app, AgentEvent::Usage{0, 0, 0, agent::estimate_tokens(session.messages), budget, true, std::move(layers)});
}

// One agent run of the plan over the turn's session; the session comes back only when
// the run finished.
std::optional<persist::AgentSession> run_once(AppContext& app, PreparedTurn& turn, const PlanTurn& plan,
                                              std::uint64_t iterations, ForwardDone forward_done)
{
    PumpedRun ran = run_and_pump_run(app, turn_run_request(plan.run, turn, iterations), forward_done);
    if (ran.end != RunEnd::finished || !ran.session)
        return std::nullopt;
    return std::move(ran.session);
}

PlanModeEnd run_steps(AppContext& app, PreparedTurn& turn, const PlanTurn& plan, const agent::Plan& approved)
{
    const agent::CancelFlag& cancel = *app.states.cancel.cancel_flag;
    emit(app, AgentEvent::PlanApproved{});
    turn.session.messages.push_back(ChatMessage::text(Role::assistant, std::string(chat_texts::approved_plan_prefix) +
                                                                           agent::render_plan(approved)));

    const std::size_t n = approved.steps.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (cancel.is_raised())
            return cancelled_failed(app, turn, plan);
        const std::string& description = approved.steps[i].description;
        emit(app, AgentEvent::PlanStepStart{i, description});
        turn.session.messages.push_back(
            ChatMessage::text(Role::user, fmt::format(fmt::runtime(chat_texts::plan_step_instruction), i + 1, n,
                                                      utf8::trim_white_space(description))));
        auto after = run_once(app, turn, plan, plan_step_iterations(plan.run.max_iterations), ForwardDone::no);
        if (!after)
            return end_failed(turn, plan); // the pump has told the interface why
        turn.session = std::move(*after);
        emit(app, AgentEvent::PlanStepDone{i, description});
    }
    if (cancel.is_raised())
        return cancelled_failed(app, turn, plan);

    turn.session.messages.push_back(ChatMessage::text(Role::user, std::string(chat_texts::plan_summary_instruction)));
    PumpedRun ran =
        run_and_pump_run(app, turn_run_request(plan.run, turn, plan_summary_iterations(plan.run.max_iterations)),
                         ForwardDone::held);
    end_turn(turn, plan.chat_id, plan.run.work_dir, ran.end, std::move(ran.session));
    emit_held_done(*app.events, ran);
    return PlanModeEnd::done;
}

} // namespace

agent::AgentRunRequest turn_run_request(const TurnRunInput& input, PreparedTurn& turn, std::uint64_t max_iterations)
{
    agent::AgentRunRequest run;
    run.session = std::move(turn.session);
    run.options.condensed_before = std::exchange(turn.condensed, false);
    run.api_base = input.endpoint.api_base;
    run.model = input.endpoint.model;
    run.api_key = input.endpoint.api_key;
    run.tools = input.tools;
    run.max_iterations = max_iterations;
    run.work_dir = input.work_dir;
    if (input.flusher)
        run.turn_flusher = persist::flusher_hook(input.flusher);
    return run;
}

std::string plan_id_at(std::chrono::system_clock::time_point now)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const std::uint64_t since = ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
    return fmt::format(fmt::runtime(chat_texts::plan_id), since, since % chat_texts::plan_id_modulus);
}

std::uint64_t plan_step_iterations(std::uint64_t max_iterations)
{
    return std::max(chat_texts::plan_step_iterations_min,
                    std::min(chat_texts::plan_step_iterations_max, max_iterations));
}

std::uint64_t plan_summary_iterations(std::uint64_t max_iterations)
{
    return std::max(chat_texts::plan_summary_iterations_min,
                    std::min(chat_texts::plan_summary_iterations_max, max_iterations));
}

Result<PlanModeEnd> run_plan_mode(AppContext& app, PreparedTurn& turn, const PlanTurn& plan)
{
    const agent::CancelFlag& cancel = *app.states.cancel.cancel_flag;
    // A stop ends the model requests at once; the checks below then end the turn as the
    // stop would have after them.
    llm::CallOptions calls;
    calls.sleeper = app.chat_bounds.plan_call_sleeper;
    calls.stop = cancel.token();

    // Both questions carry the conversation, so it is condensed first, as before each of
    // the run's own requests; the steps' runs then find it within the budget.
    agent::CondenseOptions condense;
    condense.call = calls;
    auto condensed = agent::condense_before_request(turn.session, plan.run.endpoint, condense, cancel.token());
    if (!condensed)
        return cancelled_failed(app, turn, plan);
    if (condensed->compacted) {
        turn.condensed = true;
        report_condensed(app, turn.session, plan.run.endpoint.model);
    }

    if (plan.mode != PlanMode::on && !agent::decide_plan_needed(plan.run.endpoint, turn.session.messages, calls))
        return PlanModeEnd::direct_run;

    agent::Plan proposed = agent::generate_plan(plan.run.endpoint, turn.session.messages, calls);
    if (cancel.is_raised())
        return cancelled_failed(app, turn, plan);
    if (proposed.steps.empty()) {
        log::get(texts::commands_target)->warn(chat_texts::log_empty_plan);
        proposed =
            agent::Plan{std::string(chat_texts::fallback_plan_title), {{plan.message, agent::StepStatus::pending}}};
    }

    const std::string id = plan_id_at(std::chrono::system_clock::now());
    auto answer = propose_and_wait(app, id, proposed);
    if (!answer)
        return poisoned(turn, answer.error());
    if (*answer == Answer::cancelled || cancel.is_raised()) {
        emit_cancelled_event(*app.events);
        put_back_pre_turn(turn);
        return PlanModeEnd::done;
    }
    if (*answer == Answer::rejected) {
        emit(app, AgentEvent::PlanRejected{});
        emit_rejected_done(app);
        put_back_pre_turn(turn);
        return PlanModeEnd::done;
    }
    return run_steps(app, turn, plan, proposed);
}

} // namespace tavrin::app
