// cancel_generation, respond_confirmation and respond_plan: they steer a running
// generation only through the shared states it watches, and answer at once.
#include "agent/confirm/confirm_state.hpp"
#include "app/chat/generation_texts.hpp"
#include "app/dispatch/app_context.hpp"
#include "app/dispatch/command_table.hpp"
#include "app/dispatch/texts.hpp"
#include "base/log.hpp"

namespace tavrin::app {

namespace {

auto commands_log()
{
    return log::get(texts::commands_target);
}

Result<Json> cancel_generation(AppContext& app, const ArgValues&)
{
    app.states.cancel.request_stop();
    return Json();
}

allow::AllowRule read_rule(const ArgValues& remember)
{
    allow::AllowRule rule;
    rule.tool = remember.text("tool");
    rule.scope = remember.opt_text("scope").value_or(allow::scope_path());
    rule.value = remember.text("value");
    return rule;
}

// The answer reaches the waiting run first; a remembered rule is stored only for a
// question that was still pending, and only as the rule recorded with that question
// (the interface's copy must name the same rule).
Result<Json> respond_confirmation(AppContext& app, const ArgValues& args)
{
    const bool approved = args.flag("approved");
    const ConfirmState& confirm = app.states.confirm;
    auto answered = TRY(confirm.answer_confirmation(args.text("id"), approved));
    auto remember = args.opt_record("remember");
    if (!approved || !remember)
        return Json();
    auto rule = agent::remembered_rule(answered, read_rule(*remember));
    if (!rule)
        return Json();
    auto change = TRY(
        confirm.change_rules([&](std::vector<allow::AllowRule>& list) { return allow::add_allow_rule(list, *rule); }));
    if (change.written) {
        if (change.write_error)
            commands_log()->warn(fmt::runtime(texts::log_rule_persist_failed), change.write_error->message);
        commands_log()->info(fmt::runtime(texts::log_rule_remembered), rule->tool, rule->scope, rule->value);
    }
    return Json();
}

Result<Json> respond_plan(AppContext& app, const ArgValues& args)
{
    TRY(app.states.plan.answer_plan(args.text("id"), args.flag("approved")));
    return Json();
}

} // namespace

void bind_answer_commands(CommandTable& table)
{
    table.bind("cancel_generation", cancel_generation);
    table.bind("respond_confirmation", respond_confirmation);
    table.bind("respond_plan", respond_plan);
}

} // namespace tavrin::app
