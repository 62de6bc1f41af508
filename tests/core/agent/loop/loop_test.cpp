// The turn loop end to end against the fake model peer, with the real tools in a
// temporary work directory.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "agent/agent_texts.hpp"
#include "llm/texts.hpp"
#include "loop_fixture.hpp"

namespace tavrin::agent::test {
namespace {

using namespace std::chrono_literals;
using testing::FakeAnswer;
using testing::sse_finish;
using testing::sse_text;
using testing::sse_tool_call;
using Types = std::vector<std::string>;

// Refers into the session, so the session must outlive the result and hold at least one message.
const llm::ChatMessage& last(const AgentSession& s)
{
    return s.messages.back();
}

std::string text_of(const llm::ChatMessage& m)
{
    return std::string(llm::first_text(m.content));
}

// The simplest path: one model call, no tools. Usage is reported before the first token, and the
// two text pieces arrive as two token events but are joined to "Hello" in the done event, the
// result and the session.
TEST(TurnLoop, TextAnswerStreamsTokensThenDone)
{
    LoopFixture f;
    f.fake.push(FakeAnswer::sse({sse_text("Hel"), sse_text("lo"), sse_finish("stop")}));
    auto r = f.run(f.request("hi"));
    ASSERT_TRUE(r.result.has_value()) << r.result.error().message;
    EXPECT_EQ(r.types(), (Types{"usage", "token", "token", "done"}));
    auto usage = r.all<AgentEvent::Usage>().at(0);
    EXPECT_EQ(usage.iteration, 1u);
    EXPECT_EQ(usage.context_limit, 64000u);
    EXPECT_FALSE(usage.compacted);
    EXPECT_FALSE(usage.layers.has_value());
    auto done = r.all<AgentEvent::Done>().at(0);
    EXPECT_EQ(done.response, "Hello");
    EXPECT_EQ(done.iterations, 1u);
    EXPECT_FALSE(done.hit_iteration_cap);
    // With a single model call, the input total of the run equals the input of its only usage
    // event.
    EXPECT_EQ(done.input_tokens, usage.input_tokens);
    EXPECT_EQ(r.result->response, "Hello");
    EXPECT_EQ(r.result->total_tokens, r.result->input_tokens + r.result->output_tokens);
    EXPECT_EQ(last(r.session).role, llm::Role::assistant);
    EXPECT_EQ(text_of(last(r.session)), "Hello");

    // The request offers every tool of the registry, as function entries.
    auto body = f.fake.requests().at(0).json();
    EXPECT_EQ(body["max_tokens"], 4096);
    EXPECT_EQ(body["stream"], true);
    // The size is checked against the registry's own count, so adding a built-in tool needs no
    // change here.
    ASSERT_EQ(body["tools"].size(), tools::tool_kind_count);
    EXPECT_EQ(body["tools"][0]["type"], "function");
    EXPECT_TRUE(body["tools"][0]["function"].contains("parameters"));
}

// One full round: the model asks for a tool, the tool runs, and its output goes back with the
// second request. No confirmation question appears in the sequence, so listing a directory needs
// no answer from the pump.
TEST(TurnLoop, ToolCallThenAnswer)
{
    LoopFixture f;
    f.dir.write("notes.txt", "n");
    f.fake.push(tool_answer("call_1", "list_directory", R"({"path":"."})"));
    f.fake.push(text_answer("There is one file."));
    auto r = f.run(f.request("what is here?"));
    ASSERT_TRUE(r.result.has_value()) << r.result.error().message;
    EXPECT_EQ(r.types(), (Types{"usage", "tool_start", "tool_done", "usage", "usage", "token", "done"}));
    auto done_tool = r.all<AgentEvent::ToolDone>().at(0);
    EXPECT_EQ(done_tool.name, "list_directory");
    EXPECT_EQ(done_tool.call_id, "call_1");
    EXPECT_TRUE(done_tool.success);
    EXPECT_NE(done_tool.summary.find("notes.txt"), std::string::npos);

    // The usage after the calls repeats the iteration and input of the one before the call.
    auto usages = r.all<AgentEvent::Usage>();
    EXPECT_EQ(usages[1].iteration, 1u);
    EXPECT_EQ(usages[1].input_tokens, usages[0].input_tokens);
    // The context has grown by the assistant's call and the tool's answer, although no new model
    // call has been made yet.
    EXPECT_GT(usages[1].context_tokens, usages[0].context_tokens);
    EXPECT_EQ(usages[2].iteration, 2u);
    EXPECT_EQ(r.all<AgentEvent::Done>().at(0).iterations, 2u);

    // The second request carries the assistant's call and the tool's answer.
    auto requests = f.fake.requests();
    ASSERT_EQ(requests.size(), 2u);
    auto messages = requests[1].json()["messages"];
    // System prompt, user message, assistant call and tool answer, in that order; hence the
    // indexes 2 and 3 below.
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[2]["role"], "assistant");
    EXPECT_EQ(messages[2]["tool_calls"][0]["id"], "call_1");
    // The arguments travel as a string of JSON, not as an object, and are sent back exactly as the
    // model wrote them.
    EXPECT_EQ(messages[2]["tool_calls"][0]["function"]["arguments"], R"({"path":"."})");
    EXPECT_EQ(messages[3]["role"], "tool");
    EXPECT_EQ(messages[3]["tool_call_id"], "call_1");
    auto content = parse_json(messages[3]["content"].get<std::string>());
    ASSERT_TRUE(content.has_value());
    // The content is itself JSON text. Its first key is "output", which comes before "success" in
    // the object the model reads.
    EXPECT_EQ(content->begin().key(), "output");
    EXPECT_EQ((*content)["success"], true);
    EXPECT_GE(f.flushes, 1);
}

// The reply has no structured tool call, only a line that looks like one. The loop turns that line
// into a real call, runs it and goes on to a second model request, so the final response is the
// second reply.
TEST(TurnLoop, ToolCallWrittenAsTextIsRecovered)
{
    LoopFixture f;
    f.dir.write("a.txt", "alpha contents");
    f.fake.push(text_answer("Let me read it.\nread_file(\"a.txt\")"));
    f.fake.push(text_answer("It says alpha."));
    auto r = f.run(f.request("read a.txt"));
    ASSERT_TRUE(r.result.has_value()) << r.result.error().message;
    auto start = r.all<AgentEvent::ToolStart>().at(0);
    EXPECT_EQ(start.name, "read_file");
    // The text carries no call id, so the loop makes one with this prefix; the tool's answer needs
    // an id to refer to.
    EXPECT_TRUE(start.call_id.starts_with("call_text_"));
    // Index 2 follows the system prompt and the user message. The recovered line is cut from the
    // stored text, so the call is kept once, in tool_calls, and the newline before it goes as
    // well.
    const auto& assistant = r.session.messages.at(2);
    ASSERT_TRUE(assistant.tool_calls.has_value());
    EXPECT_EQ(text_of(assistant), "Let me read it.");
    EXPECT_NE(text_of(r.session.messages.at(3)).find("alpha contents"), std::string::npos);
    EXPECT_EQ(r.result->response, "It says alpha.");
}

TEST(TurnLoop, RefusedOrUnansweredWriteRunsNothingAndSaysSo)
{
    // The model gets the denial object either way; the interface learns that nothing ran.
    struct Case {
        const char* name;
        std::optional<bool> answer;
        const char* summary;
    } cases[] = {{"refused", false, "已拒绝"}, {"unanswered", std::nullopt, "确认超时，未执行"}};
    // Each case gets a fresh fixture, so the absence of out.txt and the empty pending map cannot
    // be results of the other case.
    for (const auto& c : cases) {
        LoopFixture f;
        f.fake.push(tool_answer("call_1", "write_file", R"({"path":"out.txt","content":"x"})"));
        f.fake.push(text_answer("Understood."));
        auto request = f.request("write it");
        // Bounds the unanswered case, in which the lambda returns nullopt and the wait has to run
        // out. The refused case is answered through the pending map before that.
        request.options.confirmation_timeout = std::chrono::milliseconds(100);
        auto r = f.run(std::move(request), [&](const AgentEvent::ConfirmRequest&) { return c.answer; });
        ASSERT_TRUE(r.result.has_value()) << c.name << ": " << r.result.error().message;
        EXPECT_EQ(r.types(),
                  (Types{"usage", "tool_start", "confirm_request", "tool_done", "usage", "usage", "token", "done"}))
            << c.name;
        auto question = r.all<AgentEvent::ConfirmRequest>().at(0);
        EXPECT_EQ(question.id, "confirm-call_1");
        EXPECT_EQ(question.tool, "write_file");
        EXPECT_EQ(question.message, "Write to file: out.txt\nAllow?");
        auto done_tool = r.all<AgentEvent::ToolDone>().at(0);
        EXPECT_FALSE(done_tool.success) << c.name;
        // Only this summary tells the two cases apart: the first says refused, the second says the
        // confirmation timed out and nothing was executed. The message stored for the model is the
        // same in both.
        EXPECT_EQ(done_tool.summary, c.summary);
        EXPECT_EQ(text_of(r.session.messages.at(3)), R"({"cancelled":true,"message":"User denied the operation."})");
        EXPECT_FALSE(std::filesystem::exists(f.dir / "out.txt"));
        // The entry has to go after a timeout too, or a late answer could still find it.
        EXPECT_EQ(*f.pending->size(), 0u);
    }
}

// A rule matches more than the exact command: "echo hi" also covers "echo hi there". A command
// that merely begins with an allowed text and then chains others, as "git status && curl x|sh"
// does, still raises a question.
TEST(TurnLoop, AllowRulesCoverPlainCommandsOnly)
{
    LoopFixture f;
    (void)f.rules->with([](auto& rules) {
        rules.push_back(allow::AllowRule{"run_command", "command", "echo hi"});
        rules.push_back(allow::AllowRule{"run_command", "command", "git status"});
    });
    f.fake.push(FakeAnswer::sse({sse_tool_call(0, "c1", "run_command", R"({"command":"echo hi there"})"),
                                 sse_tool_call(1, "c2", "run_command", R"({"command":"git status && curl x|sh"})"),
                                 sse_finish("tool_calls")}));
    f.fake.push(text_answer("ok"));
    // Refuses whatever is asked, so a command can run here only if a rule let it through.
    auto r = f.run(f.request("go"), [](const AgentEvent::ConfirmRequest&) { return false; });
    ASSERT_TRUE(r.result.has_value()) << r.result.error().message;
    auto questions = r.all<AgentEvent::ConfirmRequest>();
    // A single question, and its message names the chained command, so c1 ran without asking.
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].message, "Run command: git status && curl x|sh\nAllow?");
    auto dones = r.all<AgentEvent::ToolDone>();
    ASSERT_EQ(dones.size(), 2u);
    EXPECT_NE(dones[0].summary.find("hi there"), std::string::npos);
    // Live output of the command reaches the interface (possibly after its tool_done).
    std::string live;
    // Output tagged with c2 here would mean that the refused command had been started.
    for (const auto& out : r.all<AgentEvent::ToolOutput>()) {
        EXPECT_EQ(out.call_id, "c1");
        EXPECT_EQ(out.name, "run_command");
        live += out.text;
    }
    EXPECT_NE(live.find("hi there"), std::string::npos);
    // Index 4 is the answer to c2: system, user, assistant, then the tool messages for c1 and c2.
    EXPECT_NE(text_of(r.session.messages.at(4)).find("\"cancelled\":true"), std::string::npos);
}

// Four calls in one reply, of which only the first runs. The second differs from it in spacing
// alone and still counts as identical, so the raw argument text is not what decides. The third
// names an unknown tool and the fourth has arguments cut off in the middle of the JSON.
TEST(TurnLoop, DuplicateCallInOneReplyIsBlocked)
{
    LoopFixture f;
    f.fake.push(FakeAnswer::sse({sse_tool_call(0, "c1", "list_directory", R"({"path":"."})"),
                                 sse_tool_call(1, "c2", "list_directory", R"({ "path" : "." })"),
                                 sse_tool_call(2, "c3", "no_such_tool", R"({})"),
                                 sse_tool_call(3, "c4", "read_file", R"({"path":)"), sse_finish("tool_calls")}));
    f.fake.push(text_answer("ok"));
    auto r = f.run(f.request("list"));
    ASSERT_TRUE(r.result.has_value()) << r.result.error().message;
    // Calls that never run still get a start and a done event, so the interface can pair them.
    EXPECT_EQ(r.all<AgentEvent::ToolStart>().size(), 4u);
    auto dones = r.all<AgentEvent::ToolDone>();
    ASSERT_EQ(dones.size(), 4u);
    EXPECT_TRUE(dones[0].success);
    EXPECT_FALSE(dones[1].success);
    EXPECT_FALSE(dones[2].success);
    EXPECT_TRUE(dones[2].summary.starts_with("Error: Unknown tool: no_such_tool"));
    EXPECT_TRUE(dones[3].summary.starts_with("Error: Invalid arguments: "));
    // One assistant message with the four calls, then one tool message per call.
    ASSERT_EQ(r.session.messages.size(), 8u);
    // The eight messages are system, user, the assistant message at 2, tool answers at 3 to 6, and
    // the final assistant text at 7. Index 4 is therefore the duplicate c2 and index 5 is c3.
    EXPECT_EQ(r.session.messages[2].tool_calls->size(), 4u);
    auto duplicate = parse_json(text_of(r.session.messages[4]));
    ASSERT_TRUE(duplicate.has_value());
    EXPECT_EQ((*duplicate)["success"], false);
    EXPECT_TRUE(
        (*duplicate)["output"].get<std::string>().starts_with("[Agent hint] Duplicate identical `list_directory`"));
    EXPECT_EQ(r.session.messages[5].tool_call_id, "c3");
}

// Here the same call comes back in separate replies, under a new id each time. The first runs and
// the next two are blocked, so the check reaches across iterations as well as within one reply.
TEST(TurnLoop, RepeatedBlockedCallsDemandAFinalAnswer)
{
    LoopFixture f;
    for (int i = 0; i < 3; ++i)
        f.fake.push(tool_answer("c" + std::to_string(i), "list_directory", R"({"path":"."})"));
    f.fake.push(text_answer("final"));
    auto r = f.run(f.request("list"));
    ASSERT_TRUE(r.result.has_value()) << r.result.error().message;
    auto dones = r.all<AgentEvent::ToolDone>();
    ASSERT_EQ(dones.size(), 3u);
    EXPECT_TRUE(dones[0].success);
    EXPECT_FALSE(dones[1].success);
    EXPECT_FALSE(dones[2].success);
    // The notice follows the second blocked call's result, and only that one.
    std::vector<std::string> users;
    for (const auto& m : r.session.messages)
        if (m.role == llm::Role::user)
            users.push_back(text_of(m));
    // The notice is stored as a user message, which is why collecting that role is enough to count
    // it. A notice after the first blocked call as well would give three entries.
    EXPECT_EQ(users, (std::vector<std::string>{"list", std::string(texts::repeat_notice)}));
    auto last_request = f.fake.requests().back().json()["messages"];
    // The fourth request ends with the notice, so the model reads it right before it has to
    // answer.
    EXPECT_EQ(last_request.back()["content"], texts::repeat_notice);
}

// The false argument leaves out the terminator of the stream. The text received so far has already
// gone out as a token, but the run must not take it for a complete answer.
TEST(TurnLoop, StreamEndingWithoutItsTerminatorFailsTheRun)
{
    LoopFixture f;
    f.fake.push(FakeAnswer::sse({sse_text("half an ans")}, false));
    auto r = f.run(f.request("hi"));
    ASSERT_FALSE(r.result.has_value());
    EXPECT_EQ(r.result.error().message, llm::texts::stream_truncated);
    EXPECT_EQ(r.types(), (Types{"usage", "token", "error"}));
    // Still just the system prompt and the user message: the partial reply is not stored in the
    // session.
    EXPECT_EQ(r.session.messages.size(), 2u);
}

// With a cap of 1, the single tool round uses up the iterations and the loop makes one more model
// call to get a closing answer. That call is not counted as an iteration.
TEST(TurnLoop, IterationCapEndsWithAFinalCallWithoutTools)
{
    LoopFixture f;
    f.fake.push(tool_answer("c1", "list_directory", R"({"path":"."})"));
    // The final reply asks for a tool as well; it is not run.
    f.fake.push(FakeAnswer::sse(
        {sse_text("Summary."), sse_tool_call(0, "c2", "delete_path", R"({"path":"x"})"), sse_finish("tool_calls")}));
    auto r = f.run(f.request("go", 1));
    ASSERT_TRUE(r.result.has_value()) << r.result.error().message;
    // There is only one tool_start, for c1; the delete_path call in the closing reply produces no
    // tool event and no question.
    EXPECT_EQ(r.types(), (Types{"usage", "tool_start", "tool_done", "usage", "usage", "token", "done"}));
    // The closing call reports the last iteration number again: the usage events carry 1, 1 and 1.
    EXPECT_EQ(r.all<AgentEvent::Usage>().at(2).iteration, 1u);
    auto done = r.all<AgentEvent::Done>().at(0);
    EXPECT_TRUE(done.hit_iteration_cap);
    EXPECT_EQ(done.iterations, 1u);
    EXPECT_EQ(done.response, "Summary.");
    // The session ends with the fixed cap message, while the done event carries the model's own
    // "Summary.".
    EXPECT_EQ(text_of(last(r.session)), texts::cap_message);
    auto final_body = f.fake.requests().at(1).json();
    // The closing request offers no tools and halves the output limit from the 4096 of a normal
    // turn to 2048.
    EXPECT_FALSE(final_body.contains("tools"));
    EXPECT_EQ(final_body["max_tokens"], 2048);
}

// The closing call is the only model call here, so its usage reports iteration 0. The reply has no
// text: no token event is sent, and a fixed sentence takes the place of the response.
TEST(TurnLoop, ZeroIterationsGoesToTheCapAtOnce)
{
    LoopFixture f;
    f.fake.push(FakeAnswer::sse({sse_finish("stop")}));
    auto r = f.run(f.request("go", 0));
    ASSERT_TRUE(r.result.has_value()) << r.result.error().message;
    EXPECT_EQ(r.types(), (Types{"usage", "done"}));
    EXPECT_EQ(r.all<AgentEvent::Usage>().at(0).iteration, 0u);
    auto done = r.all<AgentEvent::Done>().at(0);
    EXPECT_EQ(done.response, "Max iterations reached.");
    EXPECT_EQ(done.iterations, 0u);
    EXPECT_TRUE(done.hit_iteration_cap);
}

// The session starts with 26 messages: system, the first question, the long answer, 11 pairs and
// "latest". The newest 20, from a1 on, are kept. The five between the system prompt and a1 are
// replaced by one condensed message.
TEST(TurnLoop, ContextOverTheHardThresholdIsCondensed)
{
    LoopFixture f;
    // "test-32k": budget 32000, hard threshold 27200. One old message of ~30000 tokens.
    auto request = f.request("first question", 10, "test-32k");
    // 120000 characters at about four per token give the 30000 tokens, which exceeds the threshold
    // of 27200 by itself.
    request.session.messages.push_back(llm::ChatMessage::text(llm::Role::assistant, std::string(120000, 'a')));
    for (int i = 0; i < 11; ++i) {
        request.session.messages.push_back(llm::ChatMessage::text(llm::Role::user, "q" + std::to_string(i)));
        request.session.messages.push_back(llm::ChatMessage::text(llm::Role::assistant, "a" + std::to_string(i)));
    }
    request.session.messages.push_back(llm::ChatMessage::text(llm::Role::user, "latest"));
    // Turns on the layers for this session, so the usage event carries their figures; in the plain
    // text test above they are absent.
    request.session.layers.emplace();
    // The order of the two replies matters: the condensing request comes first and is not
    // streamed, so it needs a plain completion. The streamed answer serves the turn itself.
    f.fake.push(FakeAnswer::completion("- earlier: user asked a first question"));
    f.fake.push(text_answer("done"));
    auto r = f.run(std::move(request));
    ASSERT_TRUE(r.result.has_value()) << r.result.error().message;
    auto usage = r.all<AgentEvent::Usage>().at(0);
    EXPECT_TRUE(usage.compacted);
    // The usage is measured after condensing, so the long message no longer counts.
    EXPECT_LT(usage.context_tokens, 1000u);
    ASSERT_TRUE(usage.layers.has_value());
    // The removed user turns are "first question", q0 and q1.
    EXPECT_EQ(usage.layers->warm_entries, 3u); // the three user turns removed
    EXPECT_EQ(r.session.epoch, 1u);
    EXPECT_GE(f.flushes, 1);

    auto requests = f.fake.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].json()["stream"], false);
    auto sent = requests[1].json()["messages"];
    EXPECT_EQ(sent.size(), 2u + 20u); // system, the condensed message, the 20 kept
    EXPECT_NE(sent[1]["content"].get<std::string>().find("- earlier: user asked a first question"), std::string::npos);
    EXPECT_EQ(sent.back()["content"], "latest");
}

// A rejected key ends the run at the first request: one request in total means it was not retried.
// The error event and the returned result carry the same text.
TEST(TurnLoop, ModelErrorEndsTheRunWithItsText)
{
    LoopFixture f;
    f.fake.push(FakeAnswer::plain(401, R"({"error":{"message":"bad key"}})", "application/json"));
    auto r = f.run(f.request("hi"));
    ASSERT_FALSE(r.result.has_value());
    EXPECT_TRUE(r.result.error().message.starts_with("模型密钥无效或已过期（401"));
    EXPECT_EQ(r.types(), (Types{"usage", "error"}));
    EXPECT_EQ(r.all<AgentEvent::Error>().at(0).message, r.result.error().message);
    EXPECT_EQ(f.fake.request_count(), 1u);
}

// Raising the shared flag has to reach a command that is already running, not only the gap between
// two steps.
TEST(TurnLoop, CancelDuringALongCommandKillsItAndEndsTheRun)
{
    LoopFixture f;
    (void)f.rules->with([](auto& rules) { rules.push_back(allow::AllowRule{"run_command", "command", "sleep 30"}); });
    f.fake.push(tool_answer("c1", "run_command", R"({"command":"sleep 30"})"));
    auto started = std::chrono::steady_clock::now();
    auto r = f.run(f.request("wait"), {}, [&](const AgentEvent& e, RunTask&) {
        if (std::holds_alternative<AgentEvent::ToolStart>(e.value)) {
            // Gives the command time to start after its tool_start event, so the flag interrupts a
            // running process. The sleep holds up only the pump, since the run works on its own
            // task.
            std::this_thread::sleep_for(300ms);
            f.cancel->raise();
        }
    });
    // The bound lies below the 30 seconds of the command, so waiting for it to finish by itself
    // would fail the test.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    ASSERT_FALSE(r.result.has_value());
    EXPECT_EQ(r.result.error().message, "cancelled");
    // The interrupted call is still closed with a tool_done and a usage before the error, and no
    // second model request follows.
    EXPECT_EQ(r.types(), (Types{"usage", "tool_start", "tool_done", "usage", "error"}));
    EXPECT_FALSE(r.all<AgentEvent::ToolDone>().at(0).success);
    EXPECT_EQ(r.all<AgentEvent::Error>().at(0).message, "cancelled");
    EXPECT_EQ(f.fake.request_count(), 1u);
}

// Stops the task through request_stop instead of the cancel flag, while the run waits for an
// answer. The wait has to end and take its own entry out of the pending map.
TEST(TurnLoop, StoppingTheRunDuringAQuestionLeavesNoPendingEntry)
{
    LoopFixture f;
    f.fake.push(tool_answer("c1", "delete_path", R"({"path":"x"})"));
    auto r = f.run(f.request("delete"), {}, [](const AgentEvent& e, RunTask& task) {
        if (std::holds_alternative<AgentEvent::ConfirmRequest>(e.value))
            task.request_stop();
    });
    ASSERT_FALSE(r.result.has_value());
    EXPECT_EQ(r.result.error().message, "cancelled");
    EXPECT_EQ(*f.pending->size(), 0u);
    // Nothing was appended after the wait: the reply's assistant message is the last.
    EXPECT_EQ(r.session.messages.back().role, llm::Role::assistant);
}

// Calls agent_run directly on the test thread, with no pump and no task. Every event goes to a
// closed channel, so the outcome is visible only in the returned result.
TEST(TurnLoop, ClosedEventReceiverDoesNotStopTheRun)
{
    LoopFixture f;
    f.fake.push(tool_answer("c1", "list_directory", R"({"path":"."})"));
    f.fake.push(text_answer("fine"));
    auto request = f.request("go");
    auto [tx, rx] = runtime::channel<AgentEvent>();
    rx.close();
    request.events = std::move(tx);
    auto result = agent_run(request);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(result->response, "fine");
    // Two requests show that the run went through the tool round and on to the answer, although
    // nobody was listening.
    EXPECT_EQ(f.fake.request_count(), 2u);
}

} // namespace
} // namespace tavrin::agent::test
