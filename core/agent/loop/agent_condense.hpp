#pragma once
// Context condensation as the turn loop applies it: the step at every iteration head
// (apply a background summary made for the current epoch, or condense now), the start
// of a background condensation while the context lies between the soft and the hard
// threshold, and the promotion of archived memory that matches the user's new message
// at run start. Runs on the run's thread with exclusive access to the session.

#include <cstdint>
#include <memory>
#include <stop_token>

#include "base/error.hpp"
#include "context/context.hpp"
#include "context/context_condense.hpp"
#include "llm/call.hpp"
#include "session/agent_session.hpp"

namespace tavrin::agent {

inline constexpr std::size_t promotion_limit = 8;

struct CondensationStep {
    bool compacted = false; // messages were replaced
    bool over_hard = false; // the size was over the hard threshold: the loop flushes
};

// Error only "cancelled", when `stop` ended the summary request (nothing changed).
Result<CondensationStep> condensation_step(persist::AgentSession& session, const ContextThresholds& thresholds,
                                           SoftCompaction& soft, const llm::ModelEndpoint& endpoint,
                                           const CondenseOptions& options, std::stop_token stop);

// The same step before a request made outside the turn loop (plan mode's questions):
// the thresholds of the endpoint's model, no background summary to take.
Result<CondensationStep> condense_before_request(persist::AgentSession& session, const llm::ModelEndpoint& endpoint,
                                                 const CondenseOptions& options, std::stop_token stop);

// Starts the background task when soft < size <= hard and none is in flight.
void start_background_condensation(const persist::AgentSession& session, const ContextThresholds& thresholds,
                                   const std::shared_ptr<SoftCompaction>& soft, const llm::ModelEndpoint& endpoint,
                                   const CondenseOptions& options, std::uint64_t size);

// Moves matching warm and cold entries (at most 8) into the last user message.
void promote_archived_context(persist::AgentSession& session);

} // namespace tavrin::agent
