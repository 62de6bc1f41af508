// Plan mode's model side: reading a plan out of the model's answer, the task hints, and
// the two requests against the fake model.
#include <gtest/gtest.h>

#include "agent/plan/plan.hpp"
#include "agent/plan/plan_requests.hpp"
#include "agent/plan/plan_texts.hpp"
#include "base/log.hpp"
#include "fake_llm.hpp"

namespace tavrin::agent {
namespace {

using llm::ChatMessage;
using llm::Role;
using tavrin::testing::FakeAnswer;
using tavrin::testing::sse_finish;
using tavrin::testing::sse_text;

// Collects the step texts for comparison and checks on the way that a freshly parsed plan has no
// step already past pending.
std::vector<std::string> descriptions(const Plan& plan)
{
    std::vector<std::string> out;
    for (const auto& step : plan.steps) {
        EXPECT_EQ(step.status, StepStatus::pending);
        out.push_back(step.description);
    }
    return out;
}

TEST(PlanText, ParseAnswerTable)
{
    struct Case {
        const char* name;
        std::string answer;
        std::optional<std::string> title;
        std::vector<std::string> steps;
    };
    // A section heading limits parsing to what follows it; without one, numbered lines are taken
    // from the whole answer. A number needs one of the marks ".", ")" or ":" and some text after
    // it, but no space between: "4.x" gives "x", while "12" and "3.   " give nothing. A leading
    // dash or check box is dropped inside a section, whereas "* 3." is not accepted there. The
    // last line counts even without a line break, so an answer cut short keeps its partial step.
    const std::vector<Case> cases = {
        {"section, title, three number marks",
         "Sure.\nPLAN:\n## Fix the parser\n1. Read it\n2) Change it\n3: Test it\n",
         "Fix the parser",
         {"Read it", "Change it", "Test it"}},
        {"lines before the section are not steps", "1. not this\nplan:\n1. this\n", std::nullopt, {"this"}},
        {"no section: every numbered line", "Here you go\n1. one\n  2. two  \ntext\n", std::nullopt, {"one", "two"}},
        {"## Plan opens, Steps is no title", "## Plan\n## Steps\n1. a\n", std::nullopt, {"a"}},
        {"### plan in any case", "### PLAN\n1. a\n", std::nullopt, {"a"}},
        {"a later title replaces an earlier one", "PLAN:\n## First\n1. a\n## Second\n2. b", "Second", {"a", "b"}},
        {"## alone is no title", "PLAN:\n## \n1. a", std::nullopt, {"a"}},
        {"check box and dash marks inside",
         "PLAN:\n- [ ] 1. boxed\n- 2. dashed\n- plain text\n* 3. starred",
         std::nullopt,
         {"boxed", "dashed"}},
        {"marks outside the section stay", "- 1. dashed\n1. plain", std::nullopt, {"plain"}},
        {"CRLF and indentation", "PLAN:\r\n  ## T \r\n  1. a \r\n", "T", {"a"}},
        {"a number without its mark or text", "PLAN:\n12\n3.   \n4.x", std::nullopt, {"x"}},
        {"title kept when the section has no step", "PLAN:\n## Only a title\nno steps\n", "Only a title", {}},
        {"a title found before the second pass stays", "PLAN:\n## T\nnothing\n", "T", {}},
        {"nothing numbered", "I will just do it.", std::nullopt, {}},
        {"cut off at the token limit", "PLAN:\n## T\n1. first\n2. sec", "T", {"first", "sec"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The raw parse is checked here, before normalize_plan, so a missing title is still
        // nullopt and not the default one.
        const Plan plan = parse_plan_text(c.answer);
        EXPECT_EQ(plan.title, c.title);
        EXPECT_EQ(descriptions(plan), c.steps);
    }
}

TEST(PlanText, NormaliseDropsCutsAndNames)
{
    std::string answer;
    for (int i = 1; i <= 12; ++i)
        answer += std::to_string(i) + ". step " + std::to_string(i) + "\n";
    Plan twelve = parse_plan_text(answer);
    normalize_plan(twelve);
    ASSERT_EQ(twelve.steps.size(), plan_texts::max_steps);
    // Steps are kept from the front: of twelve, "step 8" is the last to stay and 9 to 12 are
    // dropped. The answer had no title, so the default is filled in.
    EXPECT_EQ(twelve.steps.back().description, "step 8");
    EXPECT_EQ(twelve.title, std::string(plan_texts::default_title));

    // 300 characters, wide ones included, cut to 240 characters (not bytes).
    std::string wide;
    // Each round adds two characters in four bytes (three for the wide one, one for "a"), giving
    // 300 characters in 600 bytes.
    for (int i = 0; i < 150; ++i)
        wide += "写a";
    Plan cut{"Kept",
             {{"  " + wide + "  ", StepStatus::pending}, {" \t ", StepStatus::pending}, {"b", StepStatus::pending}}};
    normalize_plan(cut);
    ASSERT_EQ(cut.steps.size(), 2u); // the blank step is gone and counts toward nothing
    // 240 characters are 120 pairs of four bytes, so 480 bytes remain. The two leading spaces are
    // trimmed before the cut; otherwise they would use up two of the 240 places.
    EXPECT_EQ(cut.steps[0].description, wide.substr(0, 120 * 4));
    EXPECT_EQ(cut.steps[1].description, "b");
    // A title that is already set is left alone.
    EXPECT_EQ(cut.title, "Kept");
}

TEST(PlanText, TaskHintTable)
{
    struct Case {
        std::string task;
        std::string_view hint;
    };
    // Words match in any letter case. Without a matching word the number of lines decides: four
    // make a task multi-step, three do not. "one\n\ntwo\n\n" has the four lines "one", empty,
    // "two", empty, because just the final line break is ignored.
    const std::vector<Case> cases = {
        {"Please Review my change", plan_texts::hint_code_review},
        {"show the DIFF", plan_texts::hint_code_review},
        {"帮我评审一下", plan_texts::hint_code_review},
        {"审查代码", plan_texts::hint_code_review},
        {"看看这些改动", plan_texts::hint_code_review},
        {"a MULTI-part job", plan_texts::hint_multi_step},
        {"touch several files", plan_texts::hint_multi_step},
        {"改多个文件", plan_texts::hint_multi_step},
        {"这个很复杂", plan_texts::hint_multi_step},
        {"one\ntwo\nthree\nfour", plan_texts::hint_multi_step},
        {"review\nb\nc\nd", plan_texts::hint_code_review}, // review words come first
        {"one\ntwo\nthree\n", plan_texts::hint_general},   // a final line break adds no line
        {"one\n\ntwo\n\n", plan_texts::hint_multi_step},   // blank lines inside count
        {"hello", plan_texts::hint_general},
        {"", plan_texts::hint_general},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.task);
        EXPECT_EQ(plan_task_hint(c.task), c.hint);
    }
}

// A complete streamed answer: the whole text in one delta, then a normal finish.
FakeAnswer says(const std::string& text)
{
    return FakeAnswer::sse({sse_text(text), sse_finish("stop")});
}

// Holds a conversation and a fake model for the request tests. A test scripts the fake's answers,
// calls decide_plan_needed or generate_plan with the shared messages, then takes the sent request
// apart with asked().
class PlanRequests : public ::testing::Test {
protected:
    tavrin::testing::FakeLlm fake;
    RecordingSleeper sleeper;
    // The last message mixes text and an image. The task has to be read from its text part alone,
    // which the expected decision prompt in DecisionAnswerTable relies on.
    std::vector<ChatMessage> messages = {ChatMessage::text(Role::system, "sys"), ChatMessage::text(Role::user, "first"),
                                         ChatMessage::text(Role::assistant, "reply"),
                                         ChatMessage{Role::user,
                                                     llm::user_content_with_images("fix the build",
                                                                                   {"data:image/png;base64,AAAA"}),
                                                     std::nullopt, std::nullopt}};

    // The extra slash makes these requests show that a base URL ending in one still reaches the
    // server.
    llm::ModelEndpoint endpoint() const { return {fake.base_url() + "/", "deepseek-chat", "sk-plan"}; }
    // The options hold a bare pointer to the fixture's sleeper, so they must not outlive the
    // fixture.
    llm::CallOptions options() { return llm::CallOptions{.sleeper = &sleeper}; }

    // The last message of request `i` and the request without its messages.
    std::pair<Json, Json> asked(std::size_t i)
    {
        // at() throws when request i was never sent, so a missing request fails the test instead
        // of reading past the end.
        Json body = fake.requests().at(i).json();
        Json last = body["messages"].back();
        // The conversation goes out in full with exactly one message appended. The last message is
        // copied out before "messages" is erased from the body.
        EXPECT_EQ(body["messages"].size(), messages.size() + 1);
        body.erase("messages");
        return {last, body};
    }
};

TEST_F(PlanRequests, DecisionAnswerTable)
{
    struct Case {
        std::vector<FakeAnswer> answers;
        bool plans;
    };
    // The task sits between the prefix and the rules, without the image of the message it came
    // from.
    const std::string decision =
        std::string(plan_texts::task_prefix) + "fix the build" + std::string(plan_texts::decision_rules);
    // The answer is a plan when "true" occurs anywhere in the gathered text, in any case and even
    // split over two deltas. That includes "It is not true that it needs one". Anything else, a
    // failed request included, means no plan.
    std::vector<Case> cases;
    cases.push_back({{says("true")}, true});
    cases.push_back({{says("  TRUE\n")}, true});
    cases.push_back({{says("It is not true that it needs one")}, true});
    cases.push_back({{FakeAnswer::sse({sse_text("tr"), sse_text("ue"), sse_finish("stop")})}, true});
    cases.push_back({{says("false")}, false});
    cases.push_back({{says("yes")}, false});
    cases.push_back({{says("")}, false});
    cases.push_back({{FakeAnswer::plain(400, "bad request")}, false});
    // Three answers because a 500 is retried: the call gives up after the third, while the 400
    // above ends it after one.
    cases.push_back({std::vector<FakeAnswer>(3, FakeAnswer::plain(500, "down")), false});
    for (const auto& c : cases) {
        fake.set_script({c.answers, false});
        // The fake's request log runs on through the whole table, so the count before the call is
        // the index of this case's first request.
        const std::size_t before = fake.request_count();
        SCOPED_TRACE(before);
        EXPECT_EQ(decide_plan_needed(endpoint(), messages, options()), c.plans);
        auto [last, rest] = asked(before);
        EXPECT_EQ(last, Json({{"role", "user"}, {"content", decision}}));
        EXPECT_EQ(rest["max_tokens"], plan_texts::decision_max_tokens);
        EXPECT_EQ(rest["stream"], true);
        EXPECT_FALSE(rest.contains("tools"));
        // Proves the retry count: every scripted answer was asked for, and no request beyond them
        // was made.
        EXPECT_EQ(fake.request_count(), before + c.answers.size());
    }
}

TEST_F(PlanRequests, PlanRequestCarriesTheHintAndParsesWhatStreamed)
{
    // The finish reason "length" stands for an answer cut at the token limit. It is not treated as
    // an error, and the unfinished last line still becomes a step.
    fake.push(FakeAnswer::sse(
        {sse_text("PLAN:\n## Build fix\n1. Read the log\n"), sse_text("2. Fix the flag"), sse_finish("length")}));
    const Plan plan = generate_plan(endpoint(), messages, options());
    EXPECT_EQ(plan.title, "Build fix");
    EXPECT_EQ(descriptions(plan), (std::vector<std::string>{"Read the log", "Fix the flag"}));
    auto [last, rest] = asked(0);
    // "fix the build" holds no review or multi-step word and is a single line, so the general hint
    // leads the prompt.
    EXPECT_EQ(last["content"], std::string(plan_texts::hint_general) + "\n\n" + std::string(plan_texts::plan_prompt));
    EXPECT_EQ(rest["max_tokens"], plan_texts::plan_max_tokens);
    EXPECT_FALSE(rest.contains("tools"));

    // A stream that breaks off: the error is logged and what came is the plan.
    log::Capture capture(log::Level::warn);
    fake.push(FakeAnswer::sse({sse_text("1. only this\n")}, false));
    const Plan broken = generate_plan(endpoint(), messages, options());
    // The text that arrived before the break is parsed like a whole answer and then normalised,
    // which is why the default title appears.
    EXPECT_EQ(descriptions(broken), (std::vector<std::string>{"only this"}));
    EXPECT_EQ(broken.title, std::string(plan_texts::default_title));
    EXPECT_TRUE(capture.contains("plan generation LLM error"));

    // A refused request gives an empty plan, logged too.
    fake.push(FakeAnswer::plain(401, "no"));
    const Plan refused = generate_plan(endpoint(), messages, options());
    // The caller gets a plan without steps rather than an error, so an empty step list is its sign
    // that planning failed.
    EXPECT_TRUE(refused.steps.empty());
    EXPECT_EQ(refused.title, std::string(plan_texts::default_title));
}

TEST_F(PlanRequests, AStopEndsARequestAtOnce)
{
    // The delayed answer is "true" on purpose: had the call waited for it, the result would be
    // true. False therefore shows that the stop ended the call.
    FakeAnswer slow = says("true");
    slow.head_delay = std::chrono::seconds(8);
    fake.push(slow);
    std::stop_source stop;
    llm::CallOptions opts = options();
    opts.stop = stop.get_token();
    // The stop is requested before the call begins, so no second thread is needed.
    stop.request_stop();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(decide_plan_needed(endpoint(), messages, opts));
    // Two seconds leaves room for a slow machine and is still well below the eight-second delay.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(PlanText, TaskTextIsTheLastUserMessagesFirstText)
{
    // Without a user message the task is an empty string, which plan_task_hint maps to the general
    // hint.
    EXPECT_EQ(task_text({}), "");
    EXPECT_EQ(task_text({ChatMessage::text(Role::system, "s"), ChatMessage::text(Role::assistant, "a")}), "");
    // Later assistant messages are passed over, and "new" wins over the older user message.
    EXPECT_EQ(task_text({ChatMessage::text(Role::user, "old"), ChatMessage::text(Role::user, "new"),
                         ChatMessage::text(Role::assistant, "a")}),
              "new");
}

} // namespace
} // namespace tavrin::agent
