#pragma once
// The turn loop behind agent_run (agent.hpp): set-up, iterations, the model call,
// the tool calls of each reply and the cap path. Runs on the caller's thread.

#include <stop_token>

#include "agent/loop/agent.hpp"

namespace tavrin::agent {

Result<AgentRunResult> agent_loop(AgentRunRequest& request, std::stop_token stop);

} // namespace tavrin::agent
