#include "agent/loop/agent.hpp"

#include "agent/loop/agent_loop.hpp"

namespace tavrin::agent {

Result<AgentRunResult> agent_run(AgentRunRequest& request, std::stop_token stop)
{
    auto result = agent_loop(request, std::move(stop));
    // The caller's pump sees the channel close once the run's helpers let go too.
    request.events.reset();
    request.pending_confirmations.reset();
    request.allow_rules.reset();
    return result;
}

} // namespace tavrin::agent
