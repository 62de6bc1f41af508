#pragma once
// A turn-loop run against the fake chat-completions peer with the real built-in tools
// in a temporary work directory. The test thread is the event pump: it collects every
// event and answers confirmation questions through the pending map.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent/cancel_flag.hpp"
#include "agent/loop/agent.hpp"
#include "agent/loop/run_task.hpp"
#include "base/clock.hpp"
#include "fake_llm.hpp"
#include "testing/temp_dir.hpp"

namespace tavrin::agent::test {

struct RunRecord {
    std::vector<AgentEvent> events;
    AgentSession session;
    Result<AgentRunResult> result;

    // The "type" tags of the events, tool_output left out (it may come late).
    [[nodiscard]] std::vector<std::string> types() const;
    template<class T>
    [[nodiscard]] std::vector<T> all() const
    {
        std::vector<T> out;
        for (const auto& e : events)
            if (auto* v = std::get_if<T>(&e.value))
                out.push_back(*v);
        return out;
    }
};

class LoopFixture {
public:
    testing::FakeLlm fake;
    testing::TempDir dir;
    std::shared_ptr<CancelFlag> cancel = std::make_shared<CancelFlag>();
    std::shared_ptr<PendingConfirmations> pending = std::make_shared<PendingConfirmations>();
    std::shared_ptr<AllowRuleList> rules = std::make_shared<AllowRuleList>();
    RecordingSleeper sleeper;
    int flushes = 0;

    // A session of a system prompt and one user message, the built-in registry.
    AgentRunRequest request(const std::string& message, std::uint64_t max_iterations = 10,
                            const std::string& model = "deepseek-chat");

    // Runs to the end. `answer` decides each confirmation (nothing: leave it unanswered);
    // `on_event` sees every event as it arrives.
    RunRecord run(AgentRunRequest request,
                  std::function<std::optional<bool>(const AgentEvent::ConfirmRequest&)> answer = {},
                  std::function<void(const AgentEvent&, RunTask&)> on_event = {});
};

// Payloads of a streamed answer: text then a finish reason.
testing::FakeAnswer text_answer(const std::string& text);
// One streamed tool call (index 0) and its finish.
testing::FakeAnswer tool_answer(const std::string& id, const std::string& name, const std::string& arguments);

} // namespace tavrin::agent::test
