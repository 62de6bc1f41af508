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

struct AgentRunTask::State {
    AgentRunRequest request;
    std::optional<Result<AgentRunResult>> result;
};

AgentRunTask AgentRunTask::start(AgentRunRequest request)
{
    AgentRunTask task;
    task.m_state = std::make_unique<State>(State{std::move(request), std::nullopt});
    State* state = task.m_state.get();
    task.m_thread = std::jthread(
        [state](std::stop_token stop) { state->result.emplace(agent_run(state->request, std::move(stop))); });
    return task;
}

AgentRunTask::~AgentRunTask()
{
    if (m_thread.joinable()) {
        m_thread.request_stop();
        m_thread.join();
    }
}

void AgentRunTask::request_stop()
{
    m_thread.request_stop();
}

AgentRunOutcome AgentRunTask::join()
{
    if (m_thread.joinable())
        m_thread.join();
    if (!m_state || !m_state->result)
        return AgentRunOutcome{{}, fail("agent run already joined")};
    AgentRunOutcome out{std::move(m_state->request.session), std::move(*m_state->result)};
    m_state->result.reset();
    return out;
}

} // namespace tavrin::agent
