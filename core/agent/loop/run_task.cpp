/*
 * Runs an agent body on its own thread and keeps its end for the handle. The thread writes outcome
 * or failure into a heap-held State, and join reads it only after the thread has finished, which
 * is why no lock is needed.
 */
#include "agent/loop/run_task.hpp"

#include <atomic>
#include <exception>

#include <fmt/format.h>

#include "agent/agent_texts.hpp"
#include "base/json.hpp"
#include "base/panic.hpp"

namespace tavrin::agent {

namespace {

std::atomic<std::uint64_t> next_task_id{0};

} // namespace

struct RunTask::State {
    RunBody body;
    RunTaskEnd end;
};

RunTask RunTask::spawn(RunBody body)
{
    RunTask task;
    task.m_id = ++next_task_id;
    task.m_state = std::make_unique<State>();
    task.m_state->body = std::move(body);
    // The thread captures this pointer and not the handle, because the handle may move while the
    // body runs; the State stays at its address.
    State* state = task.m_state.get();
    const std::uint64_t id = task.m_id;
    task.m_thread = std::jthread([state, id](std::stop_token stop) {
        // The body goes before the task ends, so the senders it holds close the channel.
        RunBody body = std::move(state->body);
        try {
            state->end.outcome.emplace(body(std::move(stop)));
        } catch (const std::exception& e) {
            report_caught_exception();
            // Dumping the message as JSON adds the quotes and escapes, so a line break in it shows
            // as \n.
            state->end.failure =
                fmt::format(fmt::runtime(texts::task_panicked_with_message), id, dump_json(Json(e.what())));
        } catch (...) {
            report_caught_exception();
            state->end.failure = fmt::format(fmt::runtime(texts::task_panicked), id);
        }
        body = nullptr;
    });
    return task;
}

RunTask RunTask::spawn_agent_run(AgentRunRequest request)
{
    // Mutable because agent_run works on the captured request; the session is moved out only after
    // it has returned.
    return spawn([request = std::move(request)](std::stop_token stop) mutable {
        auto result = agent_run(request, std::move(stop));
        return AgentRunOutcome{std::move(request.session), std::move(result)};
    });
}

// The source is left without thread or state: its destructor does nothing, and a join on it
// reports the already-joined failure.
RunTask::RunTask(RunTask&& other) noexcept
    : m_id(other.m_id), m_state(std::move(other.m_state)), m_thread(std::move(other.m_thread))
{
}

RunTask::~RunTask()
{
    if (m_thread.joinable()) {
        m_thread.request_stop();
        m_thread.join();
    }
}

void RunTask::request_stop()
{
    m_thread.request_stop();
}

RunTaskEnd RunTask::join()
{
    if (m_thread.joinable())
        m_thread.join();
    if (!m_state)
        return {std::nullopt, fmt::format(fmt::runtime(texts::task_already_joined), m_id)};
    RunTaskEnd end = std::move(m_state->end);
    m_state.reset();
    return end;
}

} // namespace tavrin::agent
