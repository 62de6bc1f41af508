#pragma once
// Plan mode's two questions to the model: whether a task needs a plan, and the plan
// itself. Each is one streamed request without tools over a copy of the turn's
// messages with the question appended; neither fails (a failed request answers no,
// or an empty plan).
//
// Thread rules: both block their caller for the length of the request; any thread.
// The stop token of `options` ends the request early (as a failed one).

#include <vector>

#include "agent/plan/plan.hpp"
#include "llm/call.hpp"
#include "llm/message.hpp"

namespace tavrin::agent {

// The first text of the last user message; empty without one.
std::string task_text(const std::vector<llm::ChatMessage>& messages);

// Asks the decision question; true when the trimmed, lower-cased answer contains "true".
bool decide_plan_needed(const llm::ModelEndpoint& endpoint, const std::vector<llm::ChatMessage>& messages,
                        const llm::CallOptions& options = {});

// Asks for the plan and gives it parsed and normalised (title always set; the steps may
// be empty). Errors the stream reports are logged and what came until then is parsed.
Plan generate_plan(const llm::ModelEndpoint& endpoint, const std::vector<llm::ChatMessage>& messages,
                   const llm::CallOptions& options = {});

} // namespace tavrin::agent
