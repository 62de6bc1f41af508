// Condensation as the loop applies it: the thresholds of the step, a ready background
// summary, the fallback to the draft, the background start, and the promotion of
// archived memory at run start.
#include <thread>

#include <gtest/gtest.h>

#include "agent/loop/agent_condense.hpp"
#include "context/layers.hpp"
#include "fake_llm.hpp"

namespace tavrin::agent {
namespace {

using namespace std::chrono_literals;
using llm::ChatMessage;
using llm::Role;
using persist::AgentSession;

// Builds 2 + 2 * small_pairs messages: an empty system message, one user message that carries
// nearly all the size, then short assistant and user pairs. With 14 pairs that makes 30 messages,
// with the big one at index 1, among the oldest that can be condensed.
AgentSession session_of(std::size_t big_chars, std::size_t small_pairs)
{
    AgentSession s;
    s.messages.push_back(ChatMessage::text(Role::system, ""));
    s.messages.push_back(ChatMessage::text(Role::user, std::string(big_chars, 'a')));
    for (std::size_t i = 0; i < small_pairs; ++i) {
        s.messages.push_back(ChatMessage::text(Role::assistant, "r" + std::to_string(i)));
        s.messages.push_back(ChatMessage::text(Role::user, "u" + std::to_string(i)));
    }
    return s;
}

// For steps that should get by without any reply from a model.
const llm::ModelEndpoint nowhere{"http://127.0.0.1:9/v1", "deepseek-chat", "k"};

TEST(CondensationStep, NothingAtOrBelowTheHardThreshold)
{
    const auto thresholds = context_thresholds(64000); // hard 54400
    struct Case {
        const char* name;
        std::size_t chars;
        CondensationStep expected;
    };
    // Size is estimated at four characters per token, so 217600 characters are exactly 54400
    // tokens and still allowed; one more character is over. The second row has only two messages,
    // so the step reports over_hard but finds nothing to condense.
    const Case cases[] = {
        {"exactly at the threshold", 54400 * 4, {false, false}},
        {"over it, too few messages to cut", 54400 * 4 + 1, {false, true}},
    };
    for (const auto& c : cases) {
        auto session = session_of(c.chars, 0);
        // Copied before the step, because the step edits the session in place.
        auto before = session.messages;
        SoftCompaction soft;
        auto step = condensation_step(session, thresholds, soft, nowhere, {}, {});
        ASSERT_TRUE(step.has_value()) << c.name;
        EXPECT_EQ(step->compacted, c.expected.compacted) << c.name;
        EXPECT_EQ(step->over_hard, c.expected.over_hard) << c.name;
        EXPECT_EQ(session.messages, before) << c.name;
    }
}

TEST(CondensationStep, ReadyCandidateOfTheCurrentEpochIsApplied)
{
    const auto thresholds = context_thresholds(64000);
    // 230000 characters are about 57500 tokens, above the hard threshold of 54400.
    auto session = session_of(230000, 14); // 30 messages
    session.epoch = 4;
    SoftCompaction soft;
    (void)soft.candidate.with([](auto& slot) { slot = CompactCandidate{"background summary", 4, 9}; });
    auto step = condensation_step(session, thresholds, soft, nowhere, {}, {});
    ASSERT_TRUE(step.has_value());
    EXPECT_TRUE(step->compacted);
    EXPECT_EQ(session.epoch, 5u);
    // The candidate was made for epoch 4, which is still current, and its 9 is the end of the
    // range it covers. Messages 1 to 8 give way to a single summary at index 1 and the system
    // message stays, so 30 becomes 23.
    EXPECT_EQ(session.messages.size(), 30u - 8u + 1u);
    EXPECT_NE(std::string(llm::first_text(session.messages[1].content)).find("background summary"), std::string::npos);
    EXPECT_FALSE(soft.in_flight());
    // Applying a candidate also empties the slot, so the same summary cannot be used twice.
    EXPECT_FALSE(soft.candidate.with([](auto& slot) { return slot.has_value(); }).value());
}

TEST(CondensationStep, StaleCandidateFallsBackToTheDraftWhenTheRequestTimesOut)
{
    testing::FakeLlm fake;
    testing::FakeAnswer slow = testing::FakeAnswer::completion("late summary");
    // The answer would be usable but comes long after the 200 ms timeout set below, so the step
    // has to finish without it.
    slow.head_delay = 3s;
    fake.push(slow);
    const auto thresholds = context_thresholds(64000);
    auto session = session_of(230000, 14);
    // The session is at epoch 2 while the waiting candidate belongs to epoch 1. Its range refers
    // to messages from before the last condensation, so applying it would cut the wrong ones.
    session.epoch = 2;
    SoftCompaction soft;
    (void)soft.candidate.with([](auto& slot) { slot = CompactCandidate{"stale", 1, 9}; });
    CondenseOptions options;
    options.timeout = 200ms;
    auto started = std::chrono::steady_clock::now();
    auto step = condensation_step(session, thresholds, soft, {fake.base_url(), "deepseek-chat", "k"}, options, {});
    // The bound lies between the 200 ms timeout and the 3 s answer: it leaves room for a slow
    // machine, yet fails if the step waits for the reply.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    ASSERT_TRUE(step.has_value());
    EXPECT_TRUE(step->compacted);
    EXPECT_EQ(session.epoch, 3u);
    std::string condensed(llm::first_text(session.messages[1].content));
    // This heading marks the draft made without the model. Condensation still takes place and
    // moves the epoch from 2 to 3.
    EXPECT_NE(condensed.find("## Condensed Messages"), std::string::npos);
    EXPECT_EQ(condensed.find("stale"), std::string::npos);
}

TEST(CondensationStep, StoppedRequestChangesNothing)
{
    testing::FakeLlm fake;
    testing::FakeAnswer slow = testing::FakeAnswer::completion("late");
    slow.head_delay = 3s;
    fake.push(slow);
    auto session = session_of(230000, 14);
    auto before = session.messages;
    SoftCompaction soft;
    std::stop_source stop;
    // condensation_step blocks this thread, so the stop has to come from another one, while the 3
    // s answer is still pending.
    std::thread stopper([&] {
        std::this_thread::sleep_for(100ms);
        stop.request_stop();
    });
    auto step =
        condensation_step(session, context_thresholds(64000), soft, {fake.base_url(), "m", "k"}, {}, stop.get_token());
    // Joined before the assertions, because ASSERT_FALSE returns from the test on failure and
    // destroying a thread that is still joinable ends the program.
    stopper.join();
    ASSERT_FALSE(step.has_value());
    // Unlike a timeout, a stop does not fall back to the draft: the step returns an error and the
    // messages stay as they were.
    EXPECT_EQ(step.error().message, "cancelled");
    EXPECT_EQ(session.messages, before);
}

// A long paste among the recent messages keeps the context over the threshold
// whatever is condensed: the next turns do not condense again (no request, no lost
// messages) until the context has grown past where that condensation began.
TEST(CondensationStep, KeptPasteOverTheThresholdIsNotCondensedEveryTurn)
{
    testing::FakeLlm fake;
    // One answer more than the two requests expected, so an extra condensation would show up in
    // the request count and not as a missing reply.
    for (int i = 0; i < 3; ++i)
        fake.push(testing::FakeAnswer::completion("summary " + std::to_string(i)));
    const llm::ModelEndpoint endpoint{fake.base_url(), "deepseek-chat", "k"};
    const auto thresholds = context_thresholds(64000); // hard 54400
    AgentSession session;
    session.messages.push_back(ChatMessage::text(Role::system, ""));
    // Adds two messages, a user message of the given size and a reply of 400 characters, so
    // turn(400) is worth about 200 tokens.
    const auto turn = [&session](std::size_t chars) {
        session.messages.push_back(ChatMessage::text(Role::user, std::string(chars, 'u')));
        session.messages.push_back(ChatMessage::text(Role::assistant, std::string(400, 'r')));
    };
    for (int i = 0; i < 12; ++i)
        turn(400);
    // The paste alone is about 57500 tokens, already over 54400, so the context stays too large
    // whatever older messages are removed. The first condensation starts at about 60200 tokens.
    turn(230000); // the paste, among the 20 recent messages from here on
    turn(400);
    SoftCompaction soft;
    const auto step = [&] { return condensation_step(session, thresholds, soft, endpoint, {}, {}); };

    auto first = step();
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(first->compacted);
    EXPECT_EQ(session.epoch, 1u);
    EXPECT_EQ(fake.requests().size(), 1u);

    for (int i = 0; i < 3; ++i) {
        turn(400);
        // Taken after the new turn, so that the comparison below sees only what the step itself
        // changed.
        const auto before = session.messages;
        auto next = step();
        ASSERT_TRUE(next.has_value()) << i;
        EXPECT_FALSE(next->compacted) << i;
        // The step still reports that the context is too large, although it leaves it alone.
        EXPECT_TRUE(next->over_hard) << i;
        EXPECT_EQ(session.messages, before) << i;
    }
    EXPECT_EQ(session.epoch, 1u);
    EXPECT_EQ(fake.requests().size(), 1u);

    // Grown past where it began: condensed again.
    turn(20000);
    // The last turn added about 5100 tokens, which takes the context past the 60200 where the
    // first condensation began. The paste is now twelfth from the end and still among the recent
    // messages.
    auto grown = step();
    ASSERT_TRUE(grown.has_value());
    EXPECT_TRUE(grown->compacted);
    EXPECT_EQ(session.epoch, 2u);
    EXPECT_EQ(fake.requests().size(), 2u);
}

TEST(CondensationLog, FailureTextIsOneCutLine)
{
    struct Case {
        const char* name;
        std::string text;
        std::size_t max;
        std::string expected;
    };
    // Each run of white space, line breaks included, becomes one space, and the trailing one is
    // dropped. The limit counts bytes of the text, without the ellipsis. In the last row byte 4
    // falls inside the first three-byte character, so the cut moves back to 2 and leaves "ab".
    const Case cases[] = {
        {"short", "connection refused", 300, "connection refused"},
        {"a body over lines", "HTTP 500: {\n  \"error\": {\r\n\t\"message\": \"boom\"\n  }\n}\n", 300,
         "HTTP 500: { \"error\": { \"message\": \"boom\" } }"},
        {"cut", std::string(1000, 'x'), 10, std::string(10, 'x') + "…"},
        {"cut on a character boundary", "ab\xe4\xbd\xa0\xe5\xa5\xbd", 4, "ab…"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(log_excerpt(c.text, c.max), c.expected) << c.name;
}

TEST(BackgroundCondensation, OneTaskAtATimeLeavesACandidate)
{
    testing::FakeLlm fake;
    testing::FakeAnswer answer = testing::FakeAnswer::completion("soft summary");
    // Keeps the first task busy long enough for the second start below to find it in flight.
    answer.head_delay = 300ms;
    fake.push(answer);
    const auto thresholds = context_thresholds(64000); // soft 44800
    auto session = session_of(190000, 14);
    // Shared ownership, because the started task goes on working with this state after the call
    // has returned.
    auto soft = std::make_shared<SoftCompaction>();
    const llm::ModelEndpoint endpoint{fake.base_url(), "deepseek-chat", "k"};
    // Over the hard threshold nothing starts.
    start_background_condensation(session, thresholds, soft, endpoint, {}, thresholds.hard + 1);
    EXPECT_FALSE(soft->in_flight());
    // The token count passed in decides, not the session: the same messages are refused at 54401
    // and accepted at 44801, between the soft and the hard threshold.
    start_background_condensation(session, thresholds, soft, endpoint, {}, thresholds.soft + 1);
    EXPECT_TRUE(soft->in_flight());
    start_background_condensation(session, thresholds, soft, endpoint, {}, thresholds.soft + 1);
    std::optional<CompactCandidate> candidate;
    // Polls for at most 100 times 50 ms, about 5 s. The slot is copied and not emptied, so the
    // candidate stays where a later step would look for it.
    for (int i = 0; i < 100 && !candidate; ++i) {
        std::this_thread::sleep_for(50ms);
        candidate = soft->candidate.with([](auto& slot) { return slot; }).value();
    }
    ASSERT_TRUE(candidate.has_value());
    EXPECT_EQ(candidate->summary, "soft summary");
    // The start made while the first task was running sent no request of its own.
    EXPECT_EQ(fake.request_count(), 1u);
}

// An archived turn with just a goal and keywords; tool summaries, decisions and files stay empty,
// in that order.
CompressedTurn turn(std::string goal, std::vector<std::string> keywords)
{
    return CompressedTurn{std::move(goal), {}, {}, {}, std::move(keywords)};
}

AgentSession layered(std::string last_user)
{
    AgentSession s;
    s.messages.push_back(ChatMessage::text(Role::system, "sys"));
    s.messages.push_back(ChatMessage::text(Role::user, std::move(last_user)));
    s.layers.emplace();
    return s;
}

TEST(Promotion, MatchingEntryIsRenderedIntoTheLastUserMessage)
{
    auto s = layered("Please fix the Redis cache");
    // Two keywords, "cache" and "redis", occur in the user message, the latter despite its capital
    // letter. The list markers "  - " and "1. " are stripped from the decisions when they are
    // rendered.
    s.layers->warm.push_back(CompressedTurn{"speed up reads",
                                            {"read_file ok", "run_command ok"},
                                            {"  - use redis", "1. add cache"},
                                            {"a.rs", "b.rs"},
                                            {"cache", "db", "redis"}});
    s.layers->warm.push_back(turn("unrelated", {"db", "cache"})); // "db" is too short to count
    promote_archived_context(s);
    EXPECT_EQ(std::string(llm::first_text(s.messages[1].content)),
              "[归档恢复]\n以下是先前归档的上下文摘要，供继续该任务时参考。\n\n"
              "- 目标：speed up reads\n- 决策：use redis；add cache\n- 工具摘要：read_file ok；run_command ok"
              "\n- 相关文件：a.rs、b.rs\n\nPlease fix the Redis cache");
    // A promoted entry leaves the archive, so its content is not held twice. The other entry
    // shares only "cache" with the message, and one keyword is not enough.
    ASSERT_EQ(s.layers->warm.size(), 1u);
    EXPECT_EQ(s.layers->warm[0].user_goal, "unrelated");

    // Promoted once: a second run start changes nothing.
    auto again = s;
    // This entry has both keywords and would qualify for a fresh message, so it shows that the
    // earlier promotion is what holds it back.
    again.layers->warm.push_back(turn("more redis cache", {"redis", "cache"}));
    auto before = again;
    promote_archived_context(again);
    EXPECT_EQ(again, before);
}

TEST(Promotion, AtMostEightNewestFirstWarmBeforeCold)
{
    auto s = layered("redis cache again");
    // Entries are appended oldest first, so w9 is the newest. The limit of eight takes w9 down to
    // w2 and leaves w0 and w1.
    for (int i = 0; i < 10; ++i)
        s.layers->warm.push_back(turn("w" + std::to_string(i), {"redis", "cache"}));
    s.layers->cold.push_back(ColdEntry{"c0", "concluded", {"redis", "cache"}});
    s.layers->cold.push_back(ColdEntry{"c1", "concluded", {"redis", "cache"}});
    promote_archived_context(s);
    ASSERT_EQ(s.layers->warm.size(), 2u);
    EXPECT_EQ(s.layers->warm[0].user_goal, "w0");
    EXPECT_EQ(s.layers->warm[1].user_goal, "w1");
    // Both cold entries match as well, but the warm ones have already used up the limit.
    EXPECT_EQ(s.layers->cold.size(), 2u);
    std::string text(llm::first_text(s.messages[1].content));
    EXPECT_LT(text.find("- 目标：w9"), text.find("- 目标：w2"));
    EXPECT_EQ(text.find("- 目标：w1\n"), std::string::npos);

    // Cold entries come in after the warm ones, as turns with their conclusion.
    auto cold = layered("redis cache");
    // The conclusion is rendered as the decision of the turn, without its list marker.
    cold.layers->cold.push_back(ColdEntry{"old goal", "- kept it", {"redis", "cache"}});
    promote_archived_context(cold);
    EXPECT_TRUE(cold.layers->cold.empty());
    EXPECT_NE(std::string(llm::first_text(cold.messages[1].content)).find("- 目标：old goal\n- 决策：kept it"),
              std::string::npos);
}

TEST(Promotion, ImageFirstContentGetsAFrontTextPartAndDisabledLayersNothing)
{
    auto s = layered("");
    // The message starts with an image and the keywords stand in a later text part, so the search
    // has to look beyond the first part.
    s.messages[1].content = llm::Content::parts(
        {llm::ContentPart::image("data:image/png;base64,AA"), llm::ContentPart::text("redis cache")});
    s.layers->warm.push_back(turn("g", {"redis", "cache"}));
    promote_archived_context(s);
    const auto* parts = s.messages[1].content.as_parts();
    // The two original parts remain and the restored text goes in front as a part of its own,
    // closed by a blank line to set it off from what follows.
    ASSERT_EQ(parts->size(), 3u);
    ASSERT_NE(parts->front().as_text(), nullptr);
    EXPECT_TRUE(parts->front().as_text()->text.starts_with("[归档恢复]"));
    EXPECT_TRUE(parts->front().as_text()->text.ends_with("- 目标：g\n\n"));

    auto off = layered("redis cache");
    // The entry would match, so the switch alone is what keeps the session unchanged.
    off.layers->enabled = false;
    off.layers->warm.push_back(turn("g", {"redis", "cache"}));
    auto before = off;
    promote_archived_context(off);
    EXPECT_EQ(off, before);
}

} // namespace
} // namespace tavrin::agent
