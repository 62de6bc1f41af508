// The flusher plugged into a real turn loop run against the fake model server: what the
// run flushed during the turn loads back as the start of the session it returned.

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "agent/cancel_flag.hpp"
#include "agent/confirm/confirm_state.hpp"
#include "agent/loop/agent.hpp"
#include "agent/loop/run_task.hpp"
#include "fake_llm.hpp"
#include "session/flusher.hpp"
#include "session/load.hpp"
#include "session/save.hpp"
#include "store_test_support.hpp"
#include "tools/registry/tool_entry.hpp"

namespace tavrin::persist::test {
namespace {

namespace fs = std::filesystem;
using namespace tavrin::testing;

// A run over `dir` of the session `user_text` opens, stored as the previous turn's save
// left it, whose flushes go through a real flusher into `folder`.
struct FlushedRun {
    agent::AgentRunRequest request;
    std::shared_ptr<TurnFlusher> flusher;
};

FlushedRun flushed_run(const FakeLlm& fake, const TempDir& dir, const fs::path& folder, const std::string& user_text)
{
    FlushedRun run;
    agent::AgentRunRequest& r = run.request;
    r.session.messages = {msg(llm::Role::system, "You are a test agent."), msg(llm::Role::user, user_text)};
    Manifest manifest = Manifest::create("chat1", dir.path());
    EXPECT_TRUE(save_session(folder, r.session, manifest));
    run.flusher = std::make_shared<TurnFlusher>(folder, "chat1", manifest, r.session.messages.size(), r.session.epoch);
    r.turn_flusher = flusher_hook(run.flusher);
    r.api_base = fake.base_url();
    r.model = "deepseek-chat";
    r.api_key = "sk-test";
    r.tools = std::make_shared<const tools::ToolRegistry>(tools::builtin_registry(dir.path()));
    r.pending_confirmations = std::make_shared<agent::PendingConfirmations>();
    r.allow_rules = std::make_shared<agent::AllowRuleList>();
    r.cancel = std::make_shared<agent::CancelFlag>();
    r.max_iterations = 5;
    r.work_dir = dir.path().string();
    return run;
}

TEST(TurnLoopFlush, RunFlushesEveryIterationThroughTheHook)
{
    FakeLlm fake;
    TempDir dir;
    fs::path folder = dir.path() / ".tavrin" / "sessions" / "chat1";
    fake.push(
        FakeAnswer::sse({sse_tool_call(0, "call_1", "list_directory", R"({"path":"."})"), sse_finish("tool_calls")}));
    fake.push(FakeAnswer::sse({sse_text("Listed."), sse_finish("stop")}));

    auto [r, flusher] = flushed_run(fake, dir, folder, "list it");
    RecordingSleeper sleeper;
    r.options.call.sleeper = &sleeper;
    auto [tx, rx] = runtime::channel<agent::AgentEvent>();
    r.events = std::move(tx);

    auto task = agent::RunTask::spawn_agent_run(std::move(r));
    agent::AgentEvent event;
    while (rx.recv_for(event, std::chrono::seconds(60)) == runtime::RecvStatus::value) {
    }
    auto end = task.join();
    ASSERT_TRUE(end.outcome) << end.failure;
    auto& outcome = *end.outcome;
    ASSERT_TRUE(outcome.result) << outcome.result.error().message;

    // The iterations with tool calls were flushed as they ended; the final answer is
    // left to the save after the turn.
    auto loaded = load_session(folder);
    ASSERT_TRUE(loaded && *loaded);
    const auto& all = outcome.session.messages;
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ((*loaded)->session.messages, std::vector<llm::ChatMessage>(all.begin(), all.begin() + 4));
    EXPECT_EQ((*loaded)->manifest.msg_count, 4u);
    EXPECT_FALSE(flusher->state().with([](TurnFlushState& s) { return s.rewrite_pending; }).value());
}

TEST(TurnLoopFlush, AToolCallShownDoneIsInTheJournalThen)
{
    // A reply with two calls: the second waits for the user's answer, and while it
    // waits the interface shows the first as done. Whatever the app does then, the
    // stored session holds the first call's result.
    FakeLlm fake;
    TempDir dir;
    fs::path folder = dir.path() / ".tavrin" / "sessions" / "chat1";
    fake.push(FakeAnswer::sse({sse_tool_call(0, "call_1", "list_directory", R"({"path":"."})"),
                               sse_tool_call(1, "call_2", "write_file", R"({"path":"a.txt","content":"x"})"),
                               sse_finish("tool_calls")}));
    fake.push(FakeAnswer::sse({sse_text("Done."), sse_finish("stop")}));

    auto [r, flusher] = flushed_run(fake, dir, folder, "list and write");
    auto pending = r.pending_confirmations;
    r.options.confirmation_timeout = std::chrono::seconds(300); // only the answer below ends it
    RecordingSleeper sleeper;
    r.options.call.sleeper = &sleeper;
    auto [tx, rx] = runtime::channel<agent::AgentEvent>();
    r.events = std::move(tx);

    auto task = agent::RunTask::spawn_agent_run(std::move(r));
    agent::AgentEvent event;
    std::optional<std::string> stored_when_shown;
    while (rx.recv_for(event, std::chrono::seconds(60)) == runtime::RecvStatus::value) {
        if (auto* done = std::get_if<agent::AgentEvent::ToolDone>(&event.value); done && done->call_id == "call_1") {
            auto loaded = load_session(folder);
            ASSERT_TRUE(loaded && *loaded);
            for (const auto& m : (*loaded)->session.messages) {
                if (m.role == llm::Role::tool && m.tool_call_id == "call_1")
                    stored_when_shown = std::string(llm::first_text(m.content));
            }
        }
        if (auto* ask = std::get_if<agent::AgentEvent::ConfirmRequest>(&event.value)) {
            ASSERT_TRUE(pending->answer(ask->id, false));
        }
    }
    auto end = task.join();
    ASSERT_TRUE(end.outcome) << end.failure;
    ASSERT_TRUE(end.outcome->result) << end.outcome->result.error().message;

    const auto& all = end.outcome->session.messages;
    ASSERT_GE(all.size(), 4u);
    ASSERT_EQ(all[3].tool_call_id, "call_1");
    ASSERT_TRUE(stored_when_shown) << "the journal lacked the call shown done";
    EXPECT_EQ(*stored_when_shown, llm::first_text(all[3].content));
}

} // namespace
} // namespace tavrin::persist::test
