/*
 * Settles whether one tool call runs, is asked about first, or is turned away. gate_tool_call
 * works out from the arguments the outside path and the rule that would waive the call, holds that
 * rule against the remembered list, and weighs the result with the tool's consent class. If a
 * question is due, its text and the place it names are fixed first, then the call blocks in
 * ask_and_wait until the question ends. An allowed call leaves with its arguments, extended by
 * marker members where an outside read or a confirmed place is involved.
 */
#include "agent/confirm/confirm_gate.hpp"

#include <fmt/format.h>

#include "agent/agent_texts.hpp"
#include "allow/allow_cover.hpp"
#include "base/log.hpp"
#include "base/path_text.hpp"
#include "base/text.hpp"
#include "config/records.hpp"
#include "runtime/oneshot.hpp"
#include "tools/files/paths.hpp"
#include "tools/registry/args.hpp"
#include "tools/registry/tool_table.hpp"

namespace tavrin::agent {
namespace {

using tools::ToolKind;

// Null when the entry is not a built-in tool. The helpers below take that as "no path, no rule",
// not as an error.
const tools::BuiltinTool* builtin(const tools::ToolEntry& entry)
{
    return std::get_if<tools::BuiltinTool>(&entry);
}

tools::Consent consent_of(const tools::ToolEntry& entry)
{
    const auto* b = builtin(entry);
    return b ? tools::tool_record(b->kind).consent : tools::Consent::always; // every MCP tool asks
}

// An absent directory and one of nothing but whitespace count alike: without a real directory no
// path can be called outside it.
bool blank(const std::optional<std::string>& work_dir)
{
    return !work_dir || tools::trim_text(*work_dir).empty();
}

// The place a path rule from the question would be for: where the links lead.
std::optional<std::string> target_place(const tools::ToolEntry& entry, const Json& args, tools::LinkMode links)
{
    auto value = tools::opt_string(args, "path");
    // std::get throws for an entry that is not built in, so the caller must have ruled that out;
    // allow_rule_candidate returns early for those.
    const auto& work_dir = std::get<tools::BuiltinTool>(entry).work_dir;
    if (!value || work_dir.empty())
        return std::nullopt;
    auto resolved = tools::resolve_workdir_path(work_dir, *value, links);
    if (!resolved)
        return std::nullopt;
    return tools::relative_display_path(work_dir, tools::followed(*resolved, links));
}

// An outside read: the path as resolved, and where its links lead.
struct OutsideRead {
    std::string named;
    std::string place;
};

// None covers several cases at once: not a built-in tool, no work directory, no read path in the
// arguments, a path inside, or one that does not resolve. The gate treats them alike, as no
// outside read.
std::optional<OutsideRead> outside_read(const std::optional<std::string>& work_dir, const tools::ToolEntry& entry,
                                        const Json& arguments)
{
    const auto* b = builtin(entry);
    if (!b || blank(work_dir))
        return std::nullopt;
    auto path = tools::read_only_path_arg(b->kind, arguments);
    if (!path || tools::is_inside_work_dir(*path, *work_dir))
        return std::nullopt;
    auto resolved = tools::resolve_tool_path(tools::fs::path(tools::trim_text(*work_dir)), *path);
    if (!resolved)
        return std::nullopt;
    return OutsideRead{path_display_text(*resolved),
                       path_display_text(tools::followed(*resolved, tools::LinkMode::follow_last))};
}

// A deletion acts on the link itself, so its last component stays as named; a write or edit goes
// through the link, so there it is followed. With the wrong mode the question would name a
// different object from the one touched.
tools::LinkMode links_of(ToolKind kind)
{
    return kind == ToolKind::delete_path ? tools::LinkMode::keep_last : tools::LinkMode::follow_last;
}

// A name or label from elsewhere inside «»: no line of its own, no quote of the question.
std::string quoted_name(std::string_view text)
{
    std::string escaped = escape_control_characters(text);
    std::string out;
    for (size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] == '\xc2' && i + 1 < escaped.size() && (escaped[i + 1] == '\xab' || escaped[i + 1] == '\xbb')) {
            out += escaped[i + 1] == '\xab' ? "\\u{ab}" : "\\u{bb}";
            ++i;
            continue;
        }
        out.push_back(escaped[i]);
    }
    return out;
}

// For the tools that change a path: the place the question names, as it stands when
// asked. None where the tool will refuse the path anyway.
std::optional<tools::ConfirmedPlace> confirmed_place(const tools::BuiltinTool& b, const Json& args)
{
    if (b.kind != ToolKind::write_file && b.kind != ToolKind::edit_file && b.kind != ToolKind::delete_path)
        return std::nullopt;
    auto value = tools::opt_string(args, "path");
    if (!value || b.work_dir.empty())
        return std::nullopt;
    auto root = tools::work_dir_root(b.work_dir);
    // The same link mode is used for resolving and for following, so that a deletion keeps naming
    // the link in both steps.
    auto resolved = tools::resolve_workdir_path(b.work_dir, *value, links_of(b.kind));
    if (!root || !resolved)
        return std::nullopt;
    auto place = tools::confirm_place(*root, tools::followed(*resolved, links_of(b.kind)));
    if (!place)
        return std::nullopt;
    return *place;
}

} // namespace

Json denial_object()
{
    Json out = Json::object();
    out["cancelled"] = true;
    out["message"] = std::string(texts::denied_message);
    return out;
}

std::optional<std::string> outside_read_path(const std::optional<std::string>& work_dir, const tools::ToolEntry& entry,
                                             const Json& arguments)
{
    auto read = outside_read(work_dir, entry, arguments);
    if (!read)
        return std::nullopt;
    // A path without links is given once. When /a/link leads to /b/file, both are given with the
    // arrow between them, so the user sees what will really be read.
    if (read->place == read->named)
        return read->named;
    return read->named + std::string(tools::place_arrow) + read->place;
}

// None means that no rule can waive this call: the gate then finds it uncovered, and a remembered
// answer has nothing to store.
std::optional<allow::AllowRule> allow_rule_candidate(const tools::ToolEntry& entry, const Json& arguments)
{
    const auto* b = builtin(entry);
    if (!b)
        return std::nullopt;
    std::string_view scope;
    std::string_view member;
    const tools::AllowRuleOn on = tools::tool_record(b->kind).allow_rule;
    switch (on) {
    case tools::AllowRuleOn::nothing:
        return std::nullopt;
    case tools::AllowRuleOn::command:
        scope = allow::scope_command_text;
        member = "command";
        break;
    case tools::AllowRuleOn::path:
    case tools::AllowRuleOn::target:
        scope = allow::scope_path_text;
        member = "path";
        break;
    }
    // A rule vouches for a command line, never for what is fed to it.
    if (on == tools::AllowRuleOn::command && tools::command_input(arguments))
        return std::nullopt;
    auto value = tools::opt_string(arguments, member);
    if (!value)
        return std::nullopt;
    // The rule offered is for the place the question names.
    std::optional<std::string> place;
    // A target tool takes the resolved place, and a path tool does so only when the read lies
    // outside. In the other cases, a failed resolution included, place stays empty and the value
    // as written is used below.
    if (on == tools::AllowRuleOn::target)
        place = target_place(entry, arguments, tools::LinkMode::follow_last);
    else if (on == tools::AllowRuleOn::path && !b->work_dir.empty())
        if (auto read = outside_read(b->work_dir.string(), entry, arguments))
            place = read->place;
    // The emptiness test comes after trimming, so a value of spaces alone yields no rule instead
    // of one that names nothing.
    std::string trimmed = tools::trim_text(place ? *place : *value);
    if (trimmed.empty())
        return std::nullopt;
    return allow::AllowRule{std::string(tools::tool_kind_name(b->kind)), std::string(scope), std::move(trimmed)};
}

std::string confirmation_message(const tools::ToolEntry& entry, const Json& args,
                                 const std::optional<std::string>& outside_path)
{
    // The path goes in as an argument, so braces in it are plain text. fmt::runtime skips the
    // compile-time check: a text whose placeholders do not fit its arguments throws when the
    // question is built.
    if (outside_path)
        return fmt::format(fmt::runtime(texts::ask_read_outside), *outside_path);
    if (const auto* mcp = std::get_if<tools::McpTool>(&entry)) {
        // A tool without a profile still gets a question, with "?" in place of the server's label.
        std::string label = mcp->profile ? mcp->profile->label : std::string("?");
        return fmt::format(fmt::runtime(texts::ask_mcp), quoted_name(mcp->tool_name), quoted_name(label));
    }
    const auto& b = std::get<tools::BuiltinTool>(entry);
    const tools::ToolQuestion question = tools::tool_record(b.kind).question;
    return question ? question(args, b.work_dir) : std::string{};
}

Result<ConfirmAnswer> request_confirmation(const GateContext& context, const GateCall& call,
                                           const std::string& question, std::optional<allow::AllowRule> candidate)
{
    return request_confirmation(context, call, AgentEvent::ConfirmRequest{{}, call.name, question},
                                std::move(candidate));
}

Result<ConfirmAnswer> request_confirmation(const GateContext& context, const GateCall& call,
                                           AgentEvent::ConfirmRequest request,
                                           std::optional<allow::AllowRule> candidate)
{
    const std::string id = std::string(texts::confirm_id_prefix) + call.id;
    // A store of its own that nobody answers stands in for a missing one.
    PendingConfirmations unanswered;
    // The local store has to outlive the wait, because it holds the sending half of the one-shot.
    // A call without a store therefore ends as timed out after context.timeout, or earlier by a
    // stop.
    PendingConfirmations& pending = context.pending ? *context.pending : unanswered;
    request.id = id;
    // Without an event channel nothing is shown, yet the question is still filed and waited for.
    auto answer = ask_and_wait(pending, Question{id, std::move(candidate), context.timeout, context.stop}, [&] {
        if (context.events)
            send_event(*context.events, AgentEvent{request});
    });
    if (!answer) {
        // A stop passes through with its own code, so callers can tell an ended run from a broken
        // store; other errors are reduced to one text.
        if (answer.error().code == error_code::cancelled)
            return answer;
        return fail(std::string(texts::confirm_poisoned));
    }
    if (*answer == ConfirmAnswer::timed_out)
        log::get(texts::log_target)->warn("confirmation dialog timed out confirm_id={}", id);
    return *answer;
}

Result<GateDecision> gate_tool_call(const GateContext& context, const GateCall& call, const tools::ToolEntry& entry,
                                    Json arguments)
{
    auto outside = outside_read_path(context.work_dir, entry, arguments);
    auto candidate = allow_rule_candidate(entry, arguments);
    const tools::Consent consent = consent_of(entry);

    bool covered = false;
    if (candidate && context.allow_rules) {
        // The list stays locked for this scan only, and the first covering rule ends it. The lock
        // is gone before a question is asked.
        auto walked = context.allow_rules->with([&](const std::vector<allow::AllowRule>& rules) {
            for (const auto& rule : rules)
                if (allow::allow_rule_covers(rule, *candidate, context.work_dir))
                    return true;
            return false;
        });
        // An unreadable list fails the call; it is not taken for an empty one.
        if (!walked)
            return fail(std::string(texts::allow_rules_poisoned));
        covered = *walked;
    }

    bool ask = false;
    // A covering rule skips the consent class altogether, even "always". A tool is kept out of
    // reach of rules by having no candidate, not by its class. For an uncovered read, a path
    // inside the work directory leaves `outside` empty and nothing is asked, while one outside
    // leads to a question.
    if (!covered) {
        switch (consent) {
        case tools::Consent::never:
            break;
        case tools::Consent::unless_covered:
        case tools::Consent::always:
            ask = true;
            break;
        case tools::Consent::outside_read:
            // A path that does not resolve is not read as an outside one: the tool refuses it.
            ask = outside.has_value();
            break;
        }
    }

    // An input of exactly the limit is still asked about; one byte more is refused before any
    // event is sent.
    if (ask) {
        // Nothing that runs is hidden: an input too large for a card is not asked about.
        if (const auto* b = builtin(entry); b && b->kind == ToolKind::run_command)
            if (auto input = tools::command_input(arguments); input && input->size() > texts::input_shown_bytes)
                return GateDecision{GateRefused{
                    fmt::format(fmt::runtime(texts::input_too_large), input->size(), texts::input_shown_bytes)}};
        AgentEvent::ConfirmRequest request{{}, call.name, confirmation_message(entry, arguments, outside)};
        std::optional<tools::ConfirmedPlace> place;
        if (const auto* mcp = std::get_if<tools::McpTool>(&entry)) {
            request.mcp_tool = mcp->tool_name;
            request.mcp_server = mcp->profile ? mcp->profile->label : std::string("?");
        } else if (const auto* b = builtin(entry)) {
            // Only a path rule's value is a place; a command rule's value is the command line and
            // stays out of this member.
            if (candidate && candidate->scope == allow::scope_path_text)
                request.place = candidate->value;
            // Worked out before the question is sent, so the place is the one that held when the
            // user was asked, not one found after the wait.
            place = confirmed_place(*b, arguments);
        }
        // The candidate is moved into the pending entry here and must not be used afterwards.
        // Errors, a stop among them, leave the gate at this line.
        ConfirmAnswer answer = TRY(request_confirmation(context, call, std::move(request), std::move(candidate)));
        // A refusal and a time-out both deny the call with the same result object; `why` keeps
        // them apart.
        if (answer != ConfirmAnswer::approved)
            return GateDecision{GateDenied{denial_object(), answer}};
        // The act lands on the place the question named, or nowhere.
        if (place && arguments.is_object())
            arguments[std::string(tools::place_member)] = tools::confirmed_place_json(*place);
    }
    // This stands outside the asking branch because a read waived by a rule needs the marker as
    // much as one just approved.
    if (outside && arguments.is_object())
        arguments[std::string(tools::scoped_member)] = true;
    return GateDecision{GateAllowed{std::move(arguments)}};
}

} // namespace tavrin::agent
