#pragma once
// The agent run: the one entry into the agent. Given a chat session, a model
// connection, the run's tools and the shared handles of the desktop side, it
// alternates model calls and tool calls until the model answers without asking for a
// tool or the iteration cap is reached, reporting every step as an AgentEvent.
//
// Thread rules: agent_run blocks its caller's thread (RunTask in run_task.hpp gives it a
// thread of its own). It owns the request for its length. Every wait in it is bounded or ends
// with the stop token: a stopped run returns the error "cancelled" at its next wait
// and appends or flushes nothing after it. The cancel flag is read at each iteration
// head, and the command tool watches it while it runs.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "agent/cancel_flag.hpp"
#include "agent/confirm/confirm_state.hpp"
#include "agent/events.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "context/context.hpp"
#include "llm/call.hpp"
#include "session/agent_session.hpp"
#include "tools/registry/tool_entry.hpp"

namespace tavrin::agent {

// Messages, memory layers, iteration and epoch of one chat session's agent.
using AgentSession = persist::AgentSession;

// The session store's hook: writes what the turn added so far (an append, or a
// checkpoint and full save when the epoch moved). Called on the run's thread; its
// failures stay inside it. Empty: the session is not persisted.
using TurnFlusher = std::function<void(const AgentSession&)>;

// {response, iterations, total_tokens, input_tokens, output_tokens, context_tokens,
// context_limit}: the value of a successful run.
using AgentRunResult = RunSummary;

// Seams and bounds; the defaults are the real ones.
struct AgentRunOptions {
    std::chrono::milliseconds confirmation_timeout{60000};
    std::chrono::milliseconds condensation_timeout{40000};
    llm::CallOptions call;        // model calls (client, sleeper); its stop token is the run's
    const Clock* clock = nullptr; // the duplicate guard's monotonic time; null: system
    // The caller condensed the conversation just before the run (plan mode's step before
    // its questions): the run's first usage event says so.
    bool condensed_before = false;
};

struct AgentRunRequest {
    AgentSession session; // changed in place; the caller gets it back
    std::string api_base;
    std::string model;
    std::string api_key; // never logged
    std::shared_ptr<const tools::ToolRegistry> tools;
    std::shared_ptr<PendingConfirmations> pending_confirmations;
    std::shared_ptr<AllowRuleList> allow_rules;
    AgentEventSender events;
    std::shared_ptr<CancelFlag> cancel;
    std::uint64_t max_iterations = 0;
    std::optional<std::string> work_dir;
    TurnFlusher turn_flusher;
    AgentRunOptions options;
};

inline constexpr std::uint64_t loop_max_tokens = 4096;
inline constexpr std::uint64_t final_call_max_tokens = 2048;

// Runs the turn loop to its end. Errors: "cancelled" (the cancel flag at an iteration
// head, or the stop token at a wait), the model stream's error text, the failure of
// the model-call task, "allow rules mutex poisoned", "confirm mutex poisoned".
// Releases the request's event sender and shared holds when it returns.
Result<AgentRunResult> agent_run(AgentRunRequest& request, std::stop_token stop = {});

struct AgentRunOutcome {
    AgentSession session;
    Result<AgentRunResult> result;
};

} // namespace tavrin::agent
