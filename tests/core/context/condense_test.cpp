/*
 * Exercises how a long conversation is shortened, from picking the cut to applying the summary.
 * hard_compact chooses a split index and makes a plain draft of the messages before it;
 * soft_compact sends that draft to a model, here a fake server, and stores a CompactCandidate;
 * apply_compact_candidate then swaps the summarised messages for one condensed message. A
 * background run must first claim the SoftCompaction state with try_start_soft_compact and carry
 * the returned token. The token, the abort flag and the conversation epoch keep late results from
 * touching newer work.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "base/clock.hpp"
#include "base/log.hpp"
#include "context/context.hpp"
#include "context/context_condense.hpp"
#include "fake_llm.hpp"

namespace tavrin::agent {
namespace {

using namespace std::chrono_literals;
using llm::ChatMessage;
using llm::Role;
using testing::FakeAnswer;
using testing::FakeLlm;

ChatMessage msg(Role role, std::string text)
{
    return ChatMessage::text(role, std::move(text));
}

// A system prompt, then `n - 1` messages alternating user / assistant, each `size` bytes.
std::vector<ChatMessage> conversation(std::size_t n, std::size_t size = 40)
{
    std::vector<ChatMessage> out = {msg(Role::system, "sys")};
    // The index comes before the padding, so no two of these messages are alike: message 12 at the
    // default size is "12" and 40 x's. Odd indexes are user messages.
    for (std::size_t i = 1; i < n; ++i)
        out.push_back(msg(i % 2 ? Role::user : Role::assistant, std::to_string(i) + std::string(size, 'x')));
    return out;
}

TEST(HardCompact, SplitRules)
{
    EXPECT_FALSE(hard_compact(conversation(22), 0, 20));         // 22 <= keep + 2
    EXPECT_FALSE(hard_compact(conversation(23), 1'000'000, 20)); // estimate not above threshold

    // The estimate must be strictly above the threshold: equal gives nothing, one less gives a
    // split. The split is 23 - 20 = 3, so messages 1 and 2 go into the draft and the system prompt
    // at index 0 does not.
    auto c23 = conversation(23);
    auto at_threshold = estimate_tokens(c23);
    EXPECT_FALSE(hard_compact(c23, at_threshold, 20));
    auto split = hard_compact(c23, at_threshold - 1, 20);
    ASSERT_TRUE(split);
    EXPECT_EQ(split->split, 3u);
    EXPECT_EQ(split->draft, std::string(condensed_draft_header) + "[User] 1" + std::string(40, 'x') +
                                "\n\n[Assistant] 2" + std::string(40, 'x') + "\n\n");

    // Tool results stay with the assistant message that called them.
    auto c30 = conversation(30);
    // The plain split of 30 - 20 = 10 would land on a tool result, so it moves back to 9, the
    // nearest earlier message of another role.
    for (std::size_t i : {10, 11, 12})
        c30[i] = ChatMessage::text(Role::tool, "result", "id");
    split = hard_compact(c30, 0, 20);
    ASSERT_TRUE(split);
    EXPECT_EQ(split->split, 9u);
    EXPECT_EQ(condensation_split(c30, 20), 9u);

    // Everything before the kept part is a tool result: nothing to condense.
    auto tools = conversation(25);
    // Here the split starts at 25 - 20 = 5 and backs up over all five results to the system
    // prompt, leaving no message to summarise.
    for (std::size_t i = 1; i <= 5; ++i)
        tools[i] = ChatMessage::text(Role::tool, "r", "id");
    EXPECT_FALSE(hard_compact(tools, 0, 20));
    EXPECT_FALSE(condensation_split(tools, 20));

    // keep 0: the split starts past the end.
    auto c5 = conversation(5);
    split = hard_compact(c5, 0, 0);
    ASSERT_TRUE(split);
    EXPECT_EQ(split->split, 5u);
}

TEST(HardCompact, ABoundedDraftKeepsTheNewestLinesAndCountsTheRest)
{
    const auto messages = conversation(1000, 400);
    const auto whole = hard_compact(messages, 0, 20);
    ASSERT_TRUE(whole);

    // A bound with room for the whole draft gives the same draft (the lines' estimates
    // are taken one by one, so the room needed is a little more than the whole's).
    const auto roomy = hard_compact(messages, 0, 20, 2 * estimate_text_tokens(whole->draft));
    ASSERT_TRUE(roomy);
    EXPECT_TRUE(roomy->draft == whole->draft);

    for (std::uint64_t bound : {std::uint64_t{16000}, std::uint64_t{500}, std::uint64_t{3}}) {
        SCOPED_TRACE(bound);
        const auto bounded = hard_compact(messages, 0, 20, bound);
        ASSERT_TRUE(bounded);
        EXPECT_EQ(bounded->split, whole->split);
        // A bound of 3 is too small even for the header and the omission count, so the draft may
        // then take up to 20 tokens.
        EXPECT_LE(estimate_text_tokens(bounded->draft), bound < 20 ? 20 : bound);
        // The header, the count of the lines left out, then the newest lines as they were.
        const std::string head(condensed_draft_header);
        ASSERT_TRUE(bounded->draft.starts_with(head + "[")) << bounded->draft.substr(0, 80);
        const std::size_t end = bounded->draft.find(" earlier messages omitted]\n\n");
        ASSERT_NE(end, std::string::npos);
        const std::size_t omitted = std::stoul(bounded->draft.substr(head.size() + 1, end - head.size() - 1));
        // 28 is the length of the searched phrase with its two line feeds. What follows must be an
        // untouched tail of the full draft.
        const std::string kept = bounded->draft.substr(end + 28);
        EXPECT_TRUE(whole->draft.ends_with(kept));
        const auto lines = [](const std::string& text) {
            std::size_t n = 0;
            // Each line of the draft opens with a role in brackets after a blank line, so the
            // caller puts two line feeds in front of kept to have its first line counted too.
            for (std::size_t at = text.find("\n\n["); at != std::string::npos; at = text.find("\n\n[", at + 1))
                ++n;
            return n;
        };
        // The split is 1000 - 20 = 980, so omitted and kept lines must add up to 979: no line is
        // lost or counted twice where the cut falls.
        EXPECT_EQ(omitted + (kept.empty() ? 0 : lines("\n\n" + kept)), whole->split - 1);
    }
}

TEST(HardCompact, DraftCutsAndLabels)
{
    // The sizes sit on both sides of the limits: 200 characters for user, assistant and system
    // text, 80 for tool results. An exact fit of 200 or 80 gets no ellipsis, 201 or 81 does. The
    // image has no text and leaves a bare [User] label, and the tool call does not show in the
    // draft.
    std::vector<ChatMessage> messages = {msg(Role::system, "sys")};
    messages.push_back(msg(Role::user, std::string(250, 'u')));
    messages.push_back(ChatMessage::text(Role::tool, std::string(80, 't'), "c1"));
    messages.push_back(ChatMessage::text(Role::tool, std::string(81, 'v'), "c2"));
    ChatMessage image;
    image.role = Role::user;
    image.content = llm::Content::parts({llm::ContentPart::image("data:image/png;base64,AAAA")});
    messages.push_back(image);
    ChatMessage call = msg(Role::assistant, std::string(200, 'a'));
    call.tool_calls = std::vector<llm::ToolCall>{{"c3", "function", {"read_file", "{}"}}};
    messages.push_back(call);
    std::string wide;
    // One character of three bytes, so 201 of them are 603 bytes and the cut after 200 characters
    // keeps 600.
    for (int i = 0; i < 201; ++i)
        wide += "\xE4\xBD\xA0";
    messages.push_back(msg(Role::system, wide)); // cut by characters, not bytes
    // Seven messages so far; with three more kept whole the split is 10 - 3 = 7. The log counts
    // six, as the system prompt is left out.
    const std::size_t condensed = messages.size();
    for (int i = 0; i < 3; ++i)
        messages.push_back(msg(Role::user, "tail"));

    log::Capture capture;
    auto split = hard_compact(messages, 0, 3);
    ASSERT_TRUE(split);
    EXPECT_EQ(split->split, condensed);
    EXPECT_EQ(split->draft, std::string("## Condensed Messages\n\n") + "[User] " + std::string(200, 'u') +
                                "\u2026\n\n" + "[Tool] " + std::string(80, 't') + "\n\n" + "[Tool] " +
                                std::string(80, 'v') + "\u2026\n\n" + "[User] \n\n" + "[Assistant] " +
                                std::string(200, 'a') + "\n\n" + "[System] " + wide.substr(0, 600) + "\u2026\n\n");
    EXPECT_TRUE(capture.contains("compacting conversation context"));
    EXPECT_TRUE(capture.contains(fmt::format("msg_count={} compact_count={}", messages.size(), condensed - 1)));
}

TEST(CondensedSummary, FoundInFirstUserMessageWithMarker)
{
    struct Case {
        const char* name;
        std::vector<ChatMessage> messages;
        std::optional<std::string> expected;
    };
    const std::string marker(condensed_marker);
    // The summary is the text after the blank line, trimmed. With no blank line, or nothing but
    // spaces after it, the whole message comes back untrimmed instead of an empty summary. An
    // assistant message is passed over even when it holds the marker.
    const std::vector<Case> cases = {
        {"condensed message",
         {msg(Role::system, "s"), condensed_message("one line"), msg(Role::user, "x")},
         "one line"},
        {"summary trimmed", {msg(Role::user, marker + "\nintro\n\n  sum\n  ")}, "sum"},
        {"marker alone", {msg(Role::user, marker)}, marker},
        {"blank line then nothing", {msg(Role::user, marker + "\n\n   ")}, marker + "\n\n   "},
        {"assistant ignored", {msg(Role::assistant, marker + "\n\nA"), msg(Role::user, "plain")}, std::nullopt},
        {"first one wins", {condensed_message("first"), condensed_message("second")}, "first"},
        {"none", {msg(Role::user, "hello")}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(find_condensed_summary(c.messages), c.expected);
    }
    // Written and read back through the memory layers' own condensed message.
    ConversationContext ctx = new_conversation_context("sys");
    for (int i = 0; i < 3; ++i)
        ctx.messages.push_back(msg(Role::user, "m"));
    layer_removed_history(ctx, 3, "- goal kept\n- file a.rs");
    EXPECT_EQ(find_condensed_summary(ctx.messages), "- goal kept\n- file a.rs");
}

TEST(CondensationRequest, MessagesAndJsonErrorText)
{
    auto request = condensation_request("DRAFT");
    ASSERT_EQ(request.size(), 2u);
    EXPECT_EQ(request[0].role, Role::system);
    // Pins the system prompt by its length in bytes, so an edit to its wording that changes the
    // length must change this number too.
    EXPECT_EQ(llm::first_text(request[0].content).size(), 348u);
    EXPECT_EQ(request[1], msg(Role::user, "Compress this draft history:\n\nDRAFT"));
    EXPECT_EQ(completion_json_error("<html>", "expected value at line 1").message,
              "invalid completion JSON: expected value at line 1; body=<html>");
}

class SoftCompactTest : public ::testing::Test {
protected:
    FakeLlm fake;
    RecordingSleeper sleeper;
    // Thirty messages with 20 kept give a split of 10 in the tests that use this list, so messages
    // 1 to 9 are summarised.
    std::vector<ChatMessage> messages = conversation(30);

    llm::ModelEndpoint endpoint() const { return {fake.base_url(), "gpt-4o", "sk-test"}; }
    CondenseOptions options(std::chrono::milliseconds timeout = 10s)
    {
        CondenseOptions o;
        o.timeout = timeout;
        o.call.sleeper = &sleeper;
        return o;
    }
};

TEST_F(SoftCompactTest, StoresModelSummaryWithEpochAndSplit)
{
    fake.push(FakeAnswer::completion("  - the summary  "));
    SoftCompaction state;
    auto token = try_start_soft_compact(state);
    ASSERT_TRUE(token);
    EXPECT_TRUE(state.in_flight());
    EXPECT_FALSE(try_start_soft_compact(state)) << "a second task while one is in flight";

    log::Capture capture;
    // The numbers are the threshold, the messages to keep and the epoch. The epoch is copied into
    // the candidate, so that a summary can be matched later to the conversation it was made from.
    soft_compact(messages, endpoint(), 0, 20, 7, state, *token, options());
    EXPECT_FALSE(state.in_flight());
    EXPECT_EQ(take_compact_candidate(state), (CompactCandidate{"- the summary", 7, 10}));
    EXPECT_FALSE(take_compact_candidate(state)) << "taking empties the slot";
    EXPECT_TRUE(capture.contains("soft compact candidate ready parent_epoch=7"));

    ASSERT_EQ(fake.request_count(), 1u);
    Json body = fake.requests()[0].json();
    EXPECT_EQ(body["max_tokens"], 1024);
    EXPECT_EQ(body["messages"][1]["content"].get<std::string>().rfind(
                  "Compress this draft history:\n\n## Condensed Messages\n\n", 0),
              0u);
    EXPECT_FALSE(body.contains("tools"));
}

TEST_F(SoftCompactTest, StallingModelFallsBackToDraftWithinTheBound)
{
    FakeAnswer stall = FakeAnswer::completion("too late");
    stall.head_delay = 5s;
    fake.push(stall);
    SoftCompaction state;
    auto token = try_start_soft_compact(state);
    ASSERT_TRUE(token);

    log::Capture capture;
    auto start = std::chrono::steady_clock::now();
    soft_compact(messages, endpoint(), 0, 20, 0, state, *token, options(300ms));
    // The limit lies below the 5 s stall, so passing it shows that the call gave up at its own 300
    // ms timeout instead of waiting for the answer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    auto candidate = take_compact_candidate(state);
    ASSERT_TRUE(candidate);
    EXPECT_EQ(candidate->summary.rfind("## Condensed Messages", 0), 0u);
    EXPECT_EQ(candidate->summary, hard_compact(messages, 0, 20)->draft);
    EXPECT_TRUE(capture.contains("soft compact LLM failed; using draft e=condensation timed out"));
    EXPECT_FALSE(state.in_flight());
}

TEST_F(SoftCompactTest, ModelErrorFallsBackToDraft)
{
    fake.push(FakeAnswer::plain(400, "bad request"));
    SoftCompaction state;
    auto token = *try_start_soft_compact(state);
    log::Capture capture;
    soft_compact(messages, endpoint(), 0, 20, 2, state, token, options());
    auto candidate = take_compact_candidate(state);
    ASSERT_TRUE(candidate);
    EXPECT_EQ(candidate->summary, hard_compact(messages, 0, 20)->draft);
    EXPECT_TRUE(capture.contains("soft compact LLM failed; using draft"));
}

TEST_F(SoftCompactTest, RequestBoundAppliesToTheWholeCall)
{
    // The stalled answer never comes in time (the fake lets go of it when it stops). The
    // bound leaves a busy machine time to get the request to the fake, which takes the
    // stalled answer off its queue then; the next request must not meet it.
    FakeAnswer stall = FakeAnswer::completion("late");
    stall.head_delay = 10min;
    fake.push(stall);
    auto start = std::chrono::steady_clock::now();
    auto result = request_condensation(endpoint(), "draft", options(2s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "condensation timed out");

    fake.push(FakeAnswer::completion("ok"));
    EXPECT_EQ(request_condensation(endpoint(), "draft", options()).value(), "ok");
}

TEST_F(SoftCompactTest, ResetWhileWaitingDropsTheResultAndFreesTheSlot)
{
    FakeAnswer slow = FakeAnswer::completion("summary");
    slow.head_delay = 400ms;
    fake.push(slow);
    auto state = std::make_shared<SoftCompaction>();
    auto token = *try_start_soft_compact(*state);
    std::thread task([&, token] { soft_compact(messages, endpoint(), 0, 20, 0, *state, token, options()); });
    // Wait until the request has reached the fake, so that the reset falls while the task waits
    // for its answer and not before it starts.
    while (fake.request_count() == 0)
        std::this_thread::sleep_for(5ms);
    reset_soft_compact(*state);
    EXPECT_FALSE(state->in_flight()) << "free at once after a reset";
    EXPECT_TRUE(state->abort.load());
    // Join first: until the task has ended it could still store a candidate, and the check would
    // prove nothing.
    task.join();
    EXPECT_FALSE(take_compact_candidate(*state));
}

TEST_F(SoftCompactTest, StaleTaskNeverFreesANewerTasksSlot)
{
    FakeAnswer slow = FakeAnswer::completion("old summary");
    slow.head_delay = 400ms;
    fake.push(slow);
    fake.push(FakeAnswer::completion("new summary"));
    SoftCompaction state;
    auto old_token = *try_start_soft_compact(state);
    std::thread old_task([&, old_token] { soft_compact(messages, endpoint(), 0, 20, 0, state, old_token, options()); });
    while (fake.request_count() == 0)
        std::this_thread::sleep_for(5ms);
    reset_soft_compact(state);
    // Starting again clears the abort flag, so the flag alone cannot tell the old task that it is
    // stale. Its token differs from the new one, and that must stop it from releasing a slot it no
    // longer owns.
    auto new_token = try_start_soft_compact(state);
    ASSERT_TRUE(new_token);
    EXPECT_NE(*new_token, old_token);
    old_task.join();
    EXPECT_TRUE(state.in_flight()) << "the old task's way out left the newer claim alone";
    EXPECT_FALSE(try_start_soft_compact(state));
    // The old task got past its last abort check only if it stored; any stored
    // candidate carries the epoch it was made for.
    (void)take_compact_candidate(state);
    soft_compact(messages, endpoint(), 0, 20, 1, state, *new_token, options());
    EXPECT_FALSE(state.in_flight());
    auto candidate = take_compact_candidate(state);
    ASSERT_TRUE(candidate);
    EXPECT_EQ(candidate->parent_epoch, 1u);
}

TEST_F(SoftCompactTest, AbortedOrNothingToCondenseStoresNothing)
{
    SoftCompaction state;
    auto token = *try_start_soft_compact(state);
    // Abort set after the claim: the task must end without a request and still give the slot back.
    state.abort.store(true);
    soft_compact(messages, endpoint(), 0, 20, 0, state, token, options());
    EXPECT_FALSE(state.in_flight());
    EXPECT_FALSE(take_compact_candidate(state));

    token = *try_start_soft_compact(state);
    EXPECT_FALSE(state.abort.load()) << "starting a task clears abort";
    // Ten messages are fewer than the 20 to keep, so there is no split and again no request goes
    // out.
    soft_compact(conversation(10), endpoint(), 0, 20, 0, state, token, options());
    EXPECT_FALSE(state.in_flight());
    EXPECT_FALSE(take_compact_candidate(state));
    EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(SoftCompactTest, PoisonedSlotDropsTheResult)
{
    fake.push(FakeAnswer::completion("summary"));
    SoftCompaction state;
    // An exception thrown inside with() leaves the slot poisoned. The result is then lost, but
    // in_flight must still be cleared, or no later task could start.
    EXPECT_THROW((void)state.candidate.with([](auto&) -> int { throw std::runtime_error("boom"); }),
                 std::runtime_error);
    auto token = *try_start_soft_compact(state);
    soft_compact(messages, endpoint(), 0, 20, 0, state, token, options());
    EXPECT_FALSE(state.in_flight());
    EXPECT_FALSE(take_compact_candidate(state));
    reset_soft_compact(state); // never fails on a poisoned slot
    EXPECT_FALSE(state.in_flight());
}

TEST(ApplyCandidate, RemovesOnlyTheSummarisedMessagesOfTheSameEpoch)
{
    ConversationContext ctx = new_conversation_context("sys");
    auto base = conversation(30);
    ctx.messages.assign(base.begin(), base.end());
    ctx.epoch = 4;
    auto split = hard_compact(ctx.messages, 0, 20);
    ASSERT_TRUE(split);
    CompactCandidate candidate{"S", 4, split->split};

    // Messages arrived after the snapshot: the candidate still removes only its own.
    for (int i = 0; i < 6; ++i)
        ctx.messages.push_back(msg(Role::user, "later " + std::to_string(i)));
    EXPECT_FALSE(apply_compact_candidate(ctx, CompactCandidate{"S", 3, split->split})) << "stale epoch";
    EXPECT_EQ(ctx.messages.size(), 36u);

    // The split is 10, so messages 1 to 9 give way to one condensed message: 36 - 9 + 1 = 28. The
    // six later messages stay, and the first kept one, base[10], follows the summary.
    ASSERT_TRUE(apply_compact_candidate(ctx, candidate));
    EXPECT_EQ(ctx.epoch, 5u);
    ASSERT_EQ(ctx.messages.size(), 36u - (split->split - 1) + 1);
    EXPECT_EQ(ctx.messages[1], condensed_message("S"));
    EXPECT_EQ(ctx.messages[2], base[split->split]);
    EXPECT_FALSE(apply_compact_candidate(ctx, candidate)) << "the epoch moved on";

    // Epoch 5 is now current, so only the split past the end can be what refuses this one.
    EXPECT_FALSE(apply_compact_candidate(ctx, CompactCandidate{"S", 5, 1000})) << "split beyond the list";
}

} // namespace
} // namespace tavrin::agent
