/*
 * Prepares agent runs for the turn-loop tests, drives them and gathers what they emit. request()
 * hands the run the fixture's own cancel flag, pending map and rule list, so a test can act on
 * them while the run is going. run() gives the run the sending end of a new channel, pumps the
 * receiver on the calling thread until it closes, and only then joins the task for the session and
 * result. The two free functions build the streamed replies a test queues on the fake peer.
 */
#include "loop_fixture.hpp"

#include "tools/registry/tool_entry.hpp"

namespace tavrin::agent::test {

// Keeps the order of arrival, so a test can compare the whole sequence at once.
std::vector<std::string> RunRecord::types() const
{
    std::vector<std::string> out;
    for (const auto& e : events)
        if (!std::holds_alternative<AgentEvent::ToolOutput>(e.value))
            out.emplace_back(agent_event_type(e));
    return out;
}

AgentRunRequest LoopFixture::request(const std::string& message, std::uint64_t max_iterations, const std::string& model)
{
    AgentRunRequest r;
    r.session.messages.push_back(llm::ChatMessage::text(llm::Role::system, "You are a test agent."));
    r.session.messages.push_back(llm::ChatMessage::text(llm::Role::user, message));
    r.api_base = fake.base_url();
    r.model = model;
    r.api_key = "sk-test";
    r.tools = std::make_shared<const tools::ToolRegistry>(tools::builtin_registry(dir.path()));
    r.pending_confirmations = pending;
    r.allow_rules = rules;
    r.cancel = cancel;
    r.max_iterations = max_iterations;
    r.work_dir = dir.path().string();
    // Captures the fixture by pointer, so the fixture must outlive the run; run() ensures this by
    // joining before it returns.
    r.turn_flusher = [this](const AgentSession&) { ++flushes; };
    r.options.call.sleeper = &sleeper;
    return r;
}

RunRecord LoopFixture::run(AgentRunRequest request,
                           std::function<std::optional<bool>(const AgentEvent::ConfirmRequest&)> answer,
                           std::function<void(const AgentEvent&, RunTask&)> on_event)
{
    auto [tx, rx] = runtime::channel<AgentEvent>();
    request.events = std::move(tx);
    auto task = RunTask::spawn_agent_run(std::move(request));
    // Result needs a value from the start; this failure is replaced on both paths after the join.
    RunRecord record{{}, {}, fail("not run")};
    AgentEvent event;
    for (;;) {
        auto status = rx.recv_for(event, std::chrono::seconds(60));
        if (status != runtime::RecvStatus::value)
            break; // closed (or a hung run, which the join below shows)
        // The event is recorded before on_event sees it, and on_event runs before any answer is
        // given. A test can therefore stop the task while its question is still open.
        record.events.push_back(event);
        if (on_event)
            on_event(event, task);
        if (auto* q = std::get_if<AgentEvent::ConfirmRequest>(&event.value); q && answer)
            if (auto verdict = answer(*q))
                (void)pending->answer(q->id, *verdict);
    }
    RunTaskEnd end = task.join();
    // Without an outcome only the failure is passed on, and the record's session stays empty.
    if (!end.outcome) {
        record.result = fail(end.failure);
        return record;
    }
    record.session = std::move(end.outcome->session);
    record.result = std::move(end.outcome->result);
    return record;
}

testing::FakeAnswer text_answer(const std::string& text)
{
    return testing::FakeAnswer::sse({testing::sse_text(text), testing::sse_finish("stop")});
}

testing::FakeAnswer tool_answer(const std::string& id, const std::string& name, const std::string& arguments)
{
    return testing::FakeAnswer::sse(
        {testing::sse_tool_call(0, id, name, arguments), testing::sse_finish("tool_calls")});
}

} // namespace tavrin::agent::test
