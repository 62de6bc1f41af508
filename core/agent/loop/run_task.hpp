#pragma once
// An agent run spawned on a thread of its own, as the code that started it sees it: a
// handle to stop it and to wait for its end. The desktop's event pump, the hosted
// suite's steps, the probe and the tests all start runs through it. An exception
// escaping the run does not take the process down; the end then says how the task
// failed.
//
//   auto [tx, rx] = runtime::channel<AgentEvent>();
//   request.events = std::move(tx);
//   auto run = RunTask::spawn_agent_run(std::move(request));
//   while (auto event = rx.recv()) ...              // the caller's event pump
//   RunTaskEnd end = run.join();                    // end.outcome: session and result
//
// Thread rules: the handle belongs to one thread (the caller's pump); the run's body
// runs on the task's thread. Destroying a handle that was not joined stops the run and
// waits for it: a run never outlives its handle.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "agent/loop/agent.hpp"

namespace tavrin::agent {

// How a run task ended.
struct RunTaskEnd {
    // The run's own end (its session and result); none when the task failed abnormally.
    std::optional<AgentRunOutcome> outcome;
    // When it failed: "task 3 panicked with message \"...\"" or "task 3 panicked".
    std::string failure;
};

// The work of a run. Everything it holds (its event sender above all) is released as
// soon as it returns, before the task counts as ended.
using RunBody = std::move_only_function<AgentRunOutcome(std::stop_token)>;

class RunTask {
public:
    // Starts `body` at once. Task ids count up from 1 for the process.
    static RunTask spawn(RunBody body);
    // agent_run over `request` (whose event sender the caller has filled in).
    static RunTask spawn_agent_run(AgentRunRequest request);

    RunTask(RunTask&&) noexcept;
    RunTask& operator=(RunTask&&) = delete;
    ~RunTask();

    [[nodiscard]] std::uint64_t id() const { return m_id; }
    // The run ends at its next wait (agent_run answers "cancelled" there).
    void request_stop();
    // Waits for the end; call once.
    RunTaskEnd join();

private:
    struct State;
    RunTask() = default;
    std::uint64_t m_id = 0;
    std::unique_ptr<State> m_state;
    std::jthread m_thread;
};

} // namespace tavrin::agent
