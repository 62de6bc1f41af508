// One generation's agent run over the real turn loop and the fake model, steered
// through the real commands while it waits.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "agent/loop/agent.hpp"
#include "allow/allow_file.hpp"
#include "app/chat/event_pump.hpp"
#include "app_test_support.hpp"
#include "fake_llm.hpp"
#include "tools/registry/tool_entry.hpp"

using namespace tavrin;
using namespace tavrin::app;
using namespace std::chrono_literals;
using tavrin::app::test::TestApp;
using tavrin::testing::FakeAnswer;

namespace {

// A streamed reply of one piece of text that finishes with "stop". It holds no tool call, so the
// turn loop ends its run on it.
FakeAnswer text_answer(const std::string& text)
{
    return FakeAnswer::sse({tavrin::testing::sse_text(text), tavrin::testing::sse_finish("stop")});
}

// A streamed reply that calls one tool. The loop has to go back to the model with the tool's
// result, so a test that lets the call through must push a further answer after this one.
FakeAnswer tool_answer(const std::string& id, const std::string& name, const std::string& arguments)
{
    return FakeAnswer::sse(
        {tavrin::testing::sse_tool_call(0, id, name, arguments), tavrin::testing::sse_finish("tool_calls")});
}

// One generation with its own app, fake model and work folder. The worker in `start` uses this
// object through `this`, so declare the returned future after the Generation: it is then destroyed
// first, and its destructor waits for the worker.
struct Generation {
    TestApp app;
    tavrin::testing::FakeLlm fake;
    // Initialised from `app`, so it must stay declared after it.
    std::filesystem::path work = app.dir.path() / "work";

    agent::AgentRunRequest request(const std::string& message)
    {
        agent::AgentRunRequest r;
        r.session.messages.push_back(llm::ChatMessage::text(llm::Role::system, "You are a test agent."));
        r.session.messages.push_back(llm::ChatMessage::text(llm::Role::user, message));
        r.api_base = fake.base_url();
        r.model = "deepseek-chat";
        r.api_key = "sk-test";
        r.tools = std::make_shared<const tools::ToolRegistry>(tools::builtin_registry(work));
        r.max_iterations = 5;
        r.work_dir = work.string();
        return r;
    }

    // Runs the generation on a worker, as send_message's task would.
    std::future<std::optional<agent::AgentSession>> start(agent::AgentRunRequest r)
    {
        return std::async(std::launch::async, [this, r = std::move(r)]() mutable {
            // The claim is held until the lambda returns and is released before the future becomes
            // ready. That is why a test may expect the busy flag to be down right after
            // `run.get()`.
            auto busy = app.states().cancel.claim_generation();
            EXPECT_TRUE(busy);
            (void)app.states().cancel.arm_run();
            return run_and_pump(*app.context, std::move(r), ForwardDone::yes);
        });
    }

    // The id of the first confirm_request emitted within 10 s.
    std::optional<std::string> wait_for_question()
    {
        // The question comes from the worker thread, so the sink is polled every 5 ms. The
        // deadline turns a question that never comes into a failed assertion instead of a hang.
        for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
            for (const auto& [name, payload] : app.sink->events()) {
                auto json = parse_json(payload);
                if (json && (*json)["type"] == "confirm_request")
                    return (*json)["id"].get<std::string>();
            }
            std::this_thread::sleep_for(5ms);
        }
        return std::nullopt;
    }

    // The types of the emitted events in order, without `tool_output` and without payloads that
    // are not JSON. `back()` is therefore the event that ended the run.
    std::vector<std::string> types()
    {
        std::vector<std::string> out;
        for (const auto& [name, payload] : app.sink->events())
            if (auto json = parse_json(payload); json && (*json)["type"] != "tool_output")
                out.push_back((*json)["type"].get<std::string>());
        return out;
    }
};

} // namespace

TEST(RunAndPump, AnsweredQuestionRemembersTheAskedRuleAndTheRunFinishes)
{
    Generation g;
    // The first answer leads to the question, the second is used only once the file has been
    // written.
    g.fake.push(tool_answer("c1", "write_file", R"({"path":"src/a.txt","content":"x"})"));
    g.fake.push(text_answer("written"));
    auto run = g.start(g.request("write it"));
    auto id = g.wait_for_question();
    ASSERT_TRUE(id);
    // The question's id is built from the id of the tool call, "c1".
    EXPECT_EQ(*id, "confirm-c1");
    auto answer =
        g.app("respond_confirmation",
              dump_json(Json{{"id", *id},
                             {"approved", true},
                             {"remember", {{"tool", "write_file"}, {"scope", "path"}, {"value", "src/a.txt"}}}}));
    EXPECT_TRUE(answer.ok) << answer.value;

    auto session = run.get();
    ASSERT_TRUE(session);
    EXPECT_EQ(llm::first_text(session->messages.back().content), "written");
    EXPECT_EQ(tavrin::testing::read_text(g.work / "src/a.txt"), "x");
    // The reply names the file "src/a.txt", but the rule kept is for the folder "src". The value
    // sent back by the interface is not what gets stored.
    const std::vector<allow::AllowRule> kept{{"write_file", "path", "src"}};
    EXPECT_EQ(*g.app.states().confirm.rules(), kept);
    // The rule must be in the file as well as in memory, or it would be lost with this app.
    EXPECT_EQ(allow::load_allow_rules_from(g.app.states().confirm.allow_rules_file), kept);
    auto types = g.types();
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.back(), "done");
    EXPECT_EQ(std::count(types.begin(), types.end(), "done"), 1);
    EXPECT_FALSE(g.app.states().cancel.busy_flag->load());
}

TEST(RunAndPump, CancelWhileAQuestionWaitsEndsTheRunAndLeavesNothingPending)
{
    Generation g;
    g.fake.push(tool_answer("c1", "write_file", R"({"path":"b.txt","content":"y"})"));
    // Stays unused: the cancelled run must not go back to the model, which the request count of 1
    // shows below.
    g.fake.push(text_answer("never asked for"));
    auto started = std::chrono::steady_clock::now();
    auto run = g.start(g.request("write it"));
    ASSERT_TRUE(g.wait_for_question());
    EXPECT_TRUE(g.app("cancel_generation").ok);

    auto session = run.get();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    // A cancelled run hands back no session, so its caller has nothing to store.
    EXPECT_FALSE(session);
    auto types = g.types();
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.back(), "cancelled");
    EXPECT_EQ(std::count(types.begin(), types.end(), "cancelled"), 1);
    EXPECT_EQ(std::count(types.begin(), types.end(), "done"), 0);
    EXPECT_EQ(*g.app.states().confirm.pending_confirmations->size(), 0u);
    EXPECT_FALSE(std::filesystem::exists(g.work / "b.txt"));
    EXPECT_EQ(g.fake.request_count(), 1u);
    EXPECT_FALSE(g.app.states().cancel.busy_flag->load());
}
