// get_allow_rules, remove_allow_rule and clear_allow_rules: the in-memory list the
// agent consults, mirrored to allow_rules.json on every change while the list is held.
#include <algorithm>

#include "app/chat/generation_texts.hpp"
#include "app/dispatch/app_context.hpp"
#include "app/dispatch/command_table.hpp"
#include "app/dispatch/texts.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"

namespace tavrin::app {

namespace {

auto commands_log()
{
    return log::get(texts::commands_target);
}

// The answer: [{"tool","scope","value"}, ...] in list order.
Json rules_json(const std::vector<allow::AllowRule>& rules)
{
    Json out = Json::array();
    for (const auto& rule : rules)
        out.push_back(allow::allow_rule_json(rule));
    return out;
}

Json answer_change(const ConfirmState::RulesChange& change, std::string_view failure_log)
{
    if (change.write_error)
        commands_log()->warn(fmt::runtime(failure_log), change.write_error->message);
    return rules_json(change.rules);
}

Result<Json> get_allow_rules(AppContext& app, const ArgValues&)
{
    auto rules = TRY(app.states.confirm.rules());
    return rules_json(rules);
}

// Rules equal to the trimmed arguments in all three texts, byte for byte, all go.
Result<Json> remove_allow_rule(AppContext& app, const ArgValues& args)
{
    const allow::AllowRule target{trimmed(args.text("tool")), trimmed(args.text("scope")), trimmed(args.text("value"))};
    auto change = TRY(app.states.confirm.change_rules(
        [&](std::vector<allow::AllowRule>& list) { return std::erase(list, target) > 0; }));
    return answer_change(change, texts::log_removal_persist_failed);
}

// The file is written even when the list was empty already.
Result<Json> clear_allow_rules(AppContext& app, const ArgValues&)
{
    auto change = TRY(app.states.confirm.change_rules([](std::vector<allow::AllowRule>& list) {
        list.clear();
        return true;
    }));
    return answer_change(change, texts::log_clear_persist_failed);
}

} // namespace

void bind_allow_rules_commands(CommandTable& table)
{
    table.bind("get_allow_rules", get_allow_rules);
    table.bind("remove_allow_rule", remove_allow_rule);
    table.bind("clear_allow_rules", clear_allow_rules);
}

} // namespace tavrin::app
