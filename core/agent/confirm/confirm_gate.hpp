#pragma once
// The confirmation gate between a tool call's admission and its execution: decides
// whether the call needs the user's consent, lets remembered allow rules waive it
// where a rule may, asks through a confirm_request event and waits (bounded) for the
// answer from the pending-confirmation map.
//
// What a rule covers is allow/allow_cover.hpp's to say.
//
// Thread rules: runs on the run's thread; the shared list and map are locked one at a
// time, never across the wait.

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "agent/confirm/confirm_state.hpp"
#include "agent/events.hpp"
#include "allow/allow_rule.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "tools/registry/tool_entry.hpp"

namespace tavrin::agent {

inline constexpr std::chrono::milliseconds confirmation_timeout{60000};

struct GateContext {
    std::optional<std::string> work_dir;
    std::shared_ptr<AllowRuleList> allow_rules;    // may be null: no rules
    std::shared_ptr<PendingConfirmations> pending; // may be null: every question unanswered
    const AgentEventSender* events = nullptr;      // null: questions go nowhere
    std::chrono::milliseconds timeout = confirmation_timeout;
    std::stop_token stop; // the run's: ends a wait with the error "cancelled"
};

struct GateCall {
    std::string id;   // the tool call's id
    std::string name; // the function name as the model wrote it
};

struct GateAllowed {
    // What the executor gets: "__tavrin_scoped" added for an outside read, "__tavrin_place"
    // for a confirmed write, edit or deletion.
    Json arguments;
};
struct GateDenied {
    Json result;                                // {"cancelled": true, "message": "User denied the operation."}
    ConfirmAnswer why = ConfirmAnswer::refused; // refused or timed_out
};
// Refused without a question: the call cannot be shown on a card as it stands.
struct GateRefused {
    std::string message;
};
using GateDecision = std::variant<GateAllowed, GateDenied, GateRefused>;

// The result object of a denied call.
Json denial_object();

// For list_directory, read_file and search_code with a non-blank work directory: the
// resolved path when the call's path lies outside it, then the arrow and where its links
// lead when that is elsewhere (none when resolution fails).
std::optional<std::string> outside_read_path(const std::optional<std::string>& work_dir, const tools::ToolEntry& entry,
                                             const Json& arguments);

// {tool name, scope, trimmed value} for run_command ("command"), and list_directory,
// read_file, write_file, edit_file, search_code ("path"); none for any other tool. A
// path value is the place the question names: for writes and edits relative to the work
// directory with every link followed, for an outside read where its links lead.
std::optional<allow::AllowRule> allow_rule_candidate(const tools::ToolEntry& entry, const Json& arguments);

// The question for a call that asks (the empty text for the tools that ask without one).
std::string confirmation_message(const tools::ToolEntry& entry, const Json& arguments,
                                 const std::optional<std::string>& outside_path);

// Asks through ask_and_wait under "confirm-" + call id (with the call's rule candidate,
// so a remembered answer can store only that rule), the question sent as
// confirm_request. Without a pending store nobody can answer: the wait runs out. Errors:
// "confirm mutex poisoned", and "cancelled" (code cancelled) when the run is stopped
// meanwhile.
Result<ConfirmAnswer> request_confirmation(const GateContext& context, const GateCall& call,
                                           const std::string& question, std::optional<allow::AllowRule> candidate);
// The same with the whole request (its id is set here).
Result<ConfirmAnswer> request_confirmation(const GateContext& context, const GateCall& call,
                                           AgentEvent::ConfirmRequest request,
                                           std::optional<allow::AllowRule> candidate);

// The whole gate for one admitted call with its prepared arguments. Errors: "allow
// rules mutex poisoned", and those of request_confirmation.
Result<GateDecision> gate_tool_call(const GateContext& context, const GateCall& call, const tools::ToolEntry& entry,
                                    Json arguments);

} // namespace tavrin::agent
