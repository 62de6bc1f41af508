// Plan mode of send_message over the fake model: the proposal, the user's answer
// through respond_plan, the step runs and the end of the turn.
#include <gtest/gtest.h>

#include <regex>

#include "app/chat/chat_texts.hpp"
#include "app/chat/plan_mode.hpp"
#include "base/log.hpp"
#include "chat_fixture.hpp"
#include "context/context.hpp"
#include "session/checkpoint.hpp"

using namespace tavrin;
using namespace tavrin::app;
using namespace tavrin::app::test;

namespace {

// The form the plan parser reads: the "PLAN:" line, a "## " title and numbered steps.
const std::string two_step_plan = "PLAN:\n## Two steps\n1. Write a\n2. Write b\n";

// A chat whose plan can be answered and whose events can be looked at from a chosen point on.
// Tests that run an ordinary turn first call `mark()` after it, so that its "done" is not taken
// for the end of the plan turn.
struct PlanChat : Chat {
    RecordingSleeper sleeper;
    std::size_t from = 0; // where the turn under test began in the payloads
    // The context keeps the address of this member, so a PlanChat must stay where it was built.
    // Waits of the plan calls go through this sleeper.
    PlanChat() { app.context->chat_bounds.plan_call_sleeper = &sleeper; }

    void mark() { from = payloads().size(); }
    std::vector<Json> since_mark()
    {
        auto all = payloads();
        // The start is capped at the current size, so a mark beyond the end gives an empty list
        // and not an invalid range.
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
    }
    // The first payload of `type` since the mark.
    Json first(const std::string& type)
    {
        for (const auto& p : since_mark())
            if (p["type"] == type)
                return p;
        // A null value means that no such event came since the mark.
        return Json();
    }
    // Only the plan's own events and the turn's ends, since the mark.
    std::vector<std::string> plan_types()
    {
        std::vector<std::string> out;
        for (const auto& p : since_mark()) {
            const std::string t = p["type"].get<std::string>();
            // Tokens, usage reports and tool events are dropped, so a test can compare the whole
            // sequence of a turn exactly.
            if (t.starts_with("plan_") || t == "done" || t == "cancelled" || t == "error")
                out.push_back(t);
        }
        return out;
    }
    std::size_t pending_plans() { return *app.states().plan.pending_plans->size(); }
    // Takes the id from the first proposal since the mark, so wait for "plan_proposed" before
    // calling it. It can be called again after the plan is settled, as the event stays in the
    // list.
    InvokeAnswer answer_plan(bool approved)
    {
        return app("respond_plan", dump_json(Json{{"id", first("plan_proposed")["id"]}, {"approved", approved}}));
    }
    // The last message of request `i`.
    Json last_message(std::size_t i) { return fake.requests().at(i).json()["messages"].back(); }
};

// The arguments of a turn that plans without first asking the model whether to. Passing
// `std::nullopt` as the chat id gives a turn that belongs to no stored conversation.
Json planned(const std::string& text, std::optional<std::string> chat_id = "chat-1")
{
    Json args = msg(text, std::move(chat_id));
    args["planMode"] = "on";
    return args;
}

// Follows one approved plan from the proposal to the summary and checks both sides: the events the
// interface gets and the requests the model gets.
TEST(PlanTurn, AnApprovedPlanRunsEachStepThenOneSummary)
{
    PlanChat chat;
    // The fake gives its answers in the order they were pushed: the plan, step one, step two, the
    // summary.
    chat.fake.push(text_answer(two_step_plan));
    chat.fake.push(text_answer("did a"));
    chat.fake.push(text_answer("did b"));
    chat.fake.push(text_answer("all done"));
    // The turn blocks until the plan is answered, so it has to run beside the test, which gives
    // the answer.
    auto turn = chat.send_async(planned("write a and b"));
    ASSERT_TRUE(chat.wait_for_count("plan_proposed", 1));

    const Json proposed = chat.first("plan_proposed");
    std::smatch id;
    const std::string id_text = proposed["id"].get<std::string>();
    ASSERT_TRUE(std::regex_match(id_text, id, std::regex("plan-([0-9]+)-([0-9]+)"))) << proposed;
    // The second number of the id is the first modulo 9973.
    EXPECT_EQ(std::stoull(id[1].str()) % 9973, std::stoull(id[2].str()));
    // Compared as text, so the order of the keys is checked too.
    EXPECT_EQ(dump_json(proposed), R"({"id":")" + id_text +
                                       R"(","plan":{"steps":[{"description":"Write a","status":"pending"},)"
                                       R"({"description":"Write b","status":"pending"}],"title":"Two steps"},)"
                                       R"("type":"plan_proposed"})");
    EXPECT_EQ(chat.pending_plans(), 1u);
    EXPECT_EQ(chat.answer_plan(true).to_json(), Json::parse(R"({"ok":null})"));
    EXPECT_TRUE(turn.get().ok);

    // No step's own "done" reaches the interface: the summary's is the only one.
    EXPECT_EQ(chat.plan_types(),
              (std::vector<std::string>{"plan_proposed", "plan_approved", "plan_step_start", "plan_step_done",
                                        "plan_step_start", "plan_step_done", "done"}));
    EXPECT_EQ(chat.payloads().back()["response"], "all done");
    std::vector<Json> steps;
    for (const auto& p : chat.payloads())
        if (p["type"] == "plan_step_start" || p["type"] == "plan_step_done")
            steps.push_back(p);
    // The events count steps from 0, while the instruction to the model below counts from 1: index
    // 0 is "step 1/2".
    EXPECT_EQ(steps[0], Json::parse(R"({"description":"Write a","index":0,"type":"plan_step_start"})"));
    // The list holds start and done of step one, then start and done of step two, so entry 3 is
    // the end of the second step.
    EXPECT_EQ(steps[3], Json::parse(R"({"description":"Write b","index":1,"type":"plan_step_done"})"));

    ASSERT_EQ(chat.fake.request_count(), 4u);
    // The planning request offers no tools, so the model can only describe the work. The step runs
    // do get them.
    EXPECT_FALSE(chat.fake.requests()[0].json().contains("tools"));
    EXPECT_TRUE(chat.fake.requests()[1].json().contains("tools"));
    const Json step_one = chat.fake.requests()[1].json()["messages"];
    // The approved plan is the message just before the step's instruction, with both boxes still
    // open.
    EXPECT_EQ(step_one[step_one.size() - 2]["content"],
              "已批准执行计划：\n\n## Two steps\n\n[ ] 1. Write a\n[ ] 2. Write b\n");
    EXPECT_EQ(chat.last_message(1)["content"],
              "Execute ONLY step 1/2 of the approved plan. Do not start later steps.\nStep 1: Write a\n"
              "When this step is complete, stop and briefly state what you did for this step only.");
    // 25 characters reach just past "2/2 of ", enough to tell which step was asked for.
    EXPECT_EQ(chat.last_message(2)["content"].get<std::string>().substr(0, 25), "Execute ONLY step 2/2 of ");
    EXPECT_EQ(chat.last_message(3)["content"], std::string(chat_texts::plan_summary_instruction));

    // One turn: the whole plan saved once and kept.
    EXPECT_EQ(chat.journal("chat-1").size(), 9u);
    auto kept = chat.in_memory("chat-1");
    ASSERT_TRUE(kept);
    // The system message, the user's request and the approved plan, then an instruction and an
    // answer for each of the two steps and the summary: 3 + 3 * 2 = 9.
    EXPECT_EQ(kept->messages.size(), 9u);
    EXPECT_EQ(chat.pending_plans(), 0u);
    EXPECT_TRUE(chat.answer_plan(true).ok); // too late: nothing is pending
    EXPECT_FALSE(chat.app.states().cancel.busy_flag->load());
}

// Three ways for a proposed plan to end without running. Each must leave the conversation as it
// was before the turn and must not disturb the turn after it.
TEST(PlanTurn, ARejectionTheTimeOutOrACancelEndsTheTurnBeforeAnyStep)
{
    enum class End { reject, silence, cancel };
    struct Case {
        const char* name;
        End end;
        std::vector<std::string> types;
    };
    const Case cases[] = {
        {"rejected", End::reject, {"plan_proposed", "plan_rejected", "done"}},
        {"no answer in time", End::silence, {"plan_proposed", "plan_rejected", "done"}},
        {"cancelled during the wait", End::cancel, {"plan_proposed", "cancelled"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlanChat chat;
        // Only the silent case may run into the limit, so it gets a short one. With 600 s the
        // other two can end in time only through the answer or the cancel.
        chat.app.context->chat_bounds.plan_approval_wait = c.end == End::silence ? 300ms : 600s;
        chat.fake.push(text_answer("first answer"));
        ASSERT_TRUE(chat.send(msg("first")).ok);
        // Taken after a finished first turn, so the comparisons below would notice both an
        // addition and a loss.
        const auto journal = chat.journal("chat-1");
        const auto session = chat.in_memory("chat-1");
        // Leaves the first turn's "done" out of the sequences compared below.
        chat.mark();

        chat.fake.push(text_answer(two_step_plan));
        auto turn = chat.send_async(planned("second"));
        ASSERT_TRUE(chat.wait_for_count("plan_proposed", 1));
        if (c.end == End::reject) {
            EXPECT_TRUE(chat.answer_plan(false).ok);
        } else if (c.end == End::cancel) {
            const auto asked = std::chrono::steady_clock::now();
            EXPECT_TRUE(chat.app("cancel_generation").ok);
            ASSERT_TRUE(chat.wait_for_count("cancelled", 1));
            // Far below the 600 s approval wait: the cancel itself must wake the waiting turn.
            EXPECT_LT(std::chrono::steady_clock::now() - asked, 60s); // the plan is never answered
        }
        // All three ends count as a successful command. What happened is told by the events alone.
        EXPECT_EQ(turn.get().to_json(), Json::parse(R"({"ok":null})"));

        EXPECT_EQ(chat.plan_types(), c.types);
        // Silence ends with the same reply as a rejection. The iteration count is 0 because no
        // agent run took place. A cancelled turn has no "done" to compare.
        if (c.end != End::cancel) {
            EXPECT_EQ(dump_json(chat.payloads().back()),
                      R"({"iterations":0,"response":"计划已拒绝，未执行。","type":"done"})");
        }
        // The first turn's request and the one for the plan; no step was started.
        EXPECT_EQ(chat.fake.request_count(), 2u);
        EXPECT_EQ(chat.pending_plans(), 0u);
        // Nothing was written for the turn, and the conversation is the one before it.
        EXPECT_EQ(chat.journal("chat-1"), journal);
        EXPECT_EQ(chat.in_memory("chat-1"), session);
        EXPECT_FALSE(chat.app.states().cancel.busy_flag->load());

        // The next turn runs to its end: a stop of this one does not reach it.
        chat.fake.push(text_answer("third answer"));
        ASSERT_TRUE(chat.send(msg("third")).ok);
        EXPECT_EQ(chat.types().back(), "done");
        // Request 2 is the third turn's. The text "second" is missing from it, so the abandoned
        // turn is not shown to the model later either.
        EXPECT_EQ(chat.request_shape(2),
                  (std::vector<std::string>{"system:", "user:first", "assistant:first answer", "user:third"}));
    }
}

// In automatic mode a small request decides between planning and a direct run. Anything that gives
// no clear "true" must still get the user an answer.
TEST(PlanTurn, TheAutomaticModeAsksTheModelFirst)
{
    struct Case {
        const char* name;
        std::string plan_mode;
        std::vector<FakeAnswer> decision;
        bool plans;
    };
    // A failing decision is tried three times, hence three 500 answers, and then counts as "no".
    // The reply is read without regard to case, and "Off" is not a known mode, so it is handled
    // like "auto" and does not switch planning off.
    const std::vector<Case> cases = {
        {"answered false", "auto", {text_answer("false")}, false},
        {"the decision request fails", "auto", std::vector<FakeAnswer>(3, FakeAnswer::plain(500, "down")), false},
        {"answered true", "auto", {text_answer("True")}, true},
        {"an unknown mode text is automatic", "Off", {text_answer("true")}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlanChat chat;
        for (const auto& answer : c.decision)
            chat.fake.push(answer);
        // Comes after the decision's answers: the plan itself, or the reply of the direct run.
        chat.fake.push(text_answer(c.plans ? two_step_plan : "direct answer"));
        Json args = msg("do it");
        args["planMode"] = c.plan_mode;
        auto turn = chat.send_async(args);
        if (c.plans) {
            ASSERT_TRUE(chat.wait_for_count("plan_proposed", 1));
            // A rejection is enough to end the turn here, as only the choice to plan is under
            // test.
            EXPECT_TRUE(chat.answer_plan(false).ok);
        }
        ASSERT_TRUE(turn.get().ok);
        // The question is the last message of the first request, after the conversation it is
        // about.
        const std::string question = chat.last_message(0)["content"].get<std::string>();
        EXPECT_TRUE(question.starts_with("任务：do it\n\n判断这个任务是否需要先规划再执行。")) << question;
        // Room for a one-word answer only.
        EXPECT_EQ(chat.fake.requests()[0].json()["max_tokens"], 16);
        if (c.plans) {
            EXPECT_EQ(chat.plan_types(), (std::vector<std::string>{"plan_proposed", "plan_rejected", "done"}));
        } else {
            EXPECT_EQ(chat.plan_types(), (std::vector<std::string>{"done"}));
            EXPECT_EQ(chat.payloads().back()["response"], "direct answer");
            // The direct run goes without the question.
            EXPECT_EQ(chat.last_message(chat.fake.request_count() - 1)["content"][0]["text"], "do it");
        }
        // The decision's tries and one request more: 2 when the model answers at once, 4 when all
        // three tries fail.
        EXPECT_EQ(chat.fake.request_count(), c.decision.size() + 1);
    }
}

// The estimated size of request `i`: its messages and the answer it leaves room for.
std::uint64_t request_tokens(PlanChat& chat, std::size_t i)
{
    const Json body = chat.fake.requests().at(i).json();
    std::vector<llm::ChatMessage> messages;
    for (const auto& m : body["messages"])
        messages.push_back(*read_json<llm::ChatMessage>(m));
    return agent::estimate_tokens(messages) + body["max_tokens"].get<std::uint64_t>();
}

// A stored conversation far over the model's context budget.
persist::AgentSession long_session()
{
    persist::AgentSession session = persist::new_session_with_system_text("stored");
    const std::string filler(400, 'x');
    // Each round adds a question and an answer until 10,000 messages are reached. With over 400
    // characters in each pair member that is about 4 million characters. The number `i` keeps the
    // messages apart.
    for (int i = 0; session.messages.size() < 10000; ++i) {
        session.messages.push_back(llm::ChatMessage::text(llm::Role::user, fmt::format("ask {} {}", i, filler)));
        session.messages.push_back(
            llm::ChatMessage::text(llm::Role::assistant, fmt::format("answer {} {}", i, filler)));
    }
    return session;
}

// Looks at every payload of the chat, not only at those since the mark.
std::vector<Json> usage_events(PlanChat& chat)
{
    std::vector<Json> usage;
    for (const auto& p : chat.payloads())
        if (p["type"] == "usage")
            usage.push_back(p);
    return usage;
}

// The decision carries the whole conversation, so an overlong one must be condensed before that
// request and not only before the run.
TEST(PlanTurn, ALongSessionIsCondensedBeforeTheDecision)
{
    PlanChat chat;
    // Checks the setup: a session that fitted the budget would make the rest of the test pass
    // without a condensation.
    ASSERT_GT(agent::estimate_tokens(long_session().messages), 1'000'000u);
    // Put straight into memory, so the turn finds the conversation there under its chat id.
    chat.app.states().sessions.put("chat-1", long_session());

    // The summary is requested without streaming, so its answer is a plain completion and not a
    // stream. It has to be first, as the condensation comes before the decision.
    chat.fake.push(FakeAnswer::completion("- the user asked many things"));
    chat.fake.push(text_answer("false"));
    chat.fake.push(text_answer("direct answer"));
    Json args = msg("do it");
    args["planMode"] = "auto";
    ASSERT_TRUE(chat.send(args).ok);
    EXPECT_EQ(chat.plan_types(), (std::vector<std::string>{"done"}));

    // The summary request, the decision and the run; none above the model's 64,000.
    ASSERT_EQ(chat.fake.request_count(), 3u);
    EXPECT_FALSE(chat.fake.requests()[0].json()["stream"].get<bool>());
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_LE(request_tokens(chat, i), 64000u);
        EXPECT_LT(chat.fake.requests()[i].body.size(), 256u * 1024);
    }
    // The decision went over the condensed conversation, and so did the run after it.
    const auto decision = chat.request_shape(1);
    EXPECT_EQ(decision.size(), 1 + 1 + 20 + 1u); // system, summary, the last 20 (the turn's among them), the question
    EXPECT_TRUE(decision[1].starts_with("user:[Earlier conversation — condensed]")) << decision[1];
    EXPECT_TRUE(decision.back().starts_with("user:任务：do it")) << decision.back();
    // The same summary text in both requests: the conversation was condensed once and the result
    // used again.
    EXPECT_EQ(chat.request_shape(2)[1], decision[1]);
    // One message fewer than the decision's 23, because the question about planning is not part of
    // the run.
    EXPECT_EQ(chat.request_shape(2).size(), decision.size() - 1);

    // The gauge hears of the condensation when it happens, and the run's first report
    // does not take it back.
    const auto usage = usage_events(chat);
    ASSERT_EQ(usage.size(), 2u);
    // The first report comes from the condensation itself, before any run; the second belongs to
    // iteration 1 of the run.
    EXPECT_EQ(usage[0]["compacted"], true);
    EXPECT_EQ(usage[0]["context_limit"], 64000);
    EXPECT_LE(usage[0]["context_tokens"].get<std::uint64_t>(), 64000u);
    ASSERT_TRUE(usage[0].contains("layers"));
    // Only the sum is checked, as the condensed entries may lie in either layer.
    EXPECT_GT(usage[0]["layers"]["warm_entries"].get<std::uint64_t>() +
                  usage[0]["layers"]["cold_entries"].get<std::uint64_t>(),
              0u);
    EXPECT_EQ(usage[1]["iteration"], 1);
    EXPECT_EQ(usage[1]["compacted"], true);
}

// With a plan, several runs follow one condensation. It is reported when it happens and again by
// the first step, but not by the later runs.
TEST(PlanTurn, ACondensationBeforeThePlanIsReportedByItsFirstStep)
{
    PlanChat chat;
    chat.app.states().sessions.put("chat-1", long_session());
    // Four answers for four requests: the condensation, the plan, its only step and the summary.
    chat.fake.push(FakeAnswer::completion("- the user asked many things"));
    chat.fake.push(text_answer("PLAN:\n## One\n1. Do it\n"));
    chat.fake.push(text_answer("did it"));
    chat.fake.push(text_answer("all done"));
    auto turn = chat.send_async(planned("do it"));
    ASSERT_TRUE(chat.wait_for_count("plan_proposed", 1));
    // Already while the plan waits for the user.
    ASSERT_EQ(usage_events(chat).size(), 1u);
    EXPECT_EQ(usage_events(chat)[0]["compacted"], true);
    ASSERT_TRUE(chat.answer_plan(true).ok);
    ASSERT_TRUE(turn.get().ok);
    const auto usage = usage_events(chat);
    // One report from the condensation and one from each run. The planning request adds none.
    ASSERT_EQ(usage.size(), 3u);
    EXPECT_EQ(usage[1]["compacted"], true);  // the step's run
    EXPECT_EQ(usage[2]["compacted"], false); // the summary's: nothing condensed since
}

// A plan turn is stored whole or not at all. The first case fails after a step has already
// succeeded, the second is cancelled before there is a plan.
TEST(PlanTurn, AFailedStepOrACancelledPlanRequestRollsTheWholeTurnBack)
{
    std::filesystem::path work;
    struct Case {
        const char* name;
        std::vector<FakeAnswer> answers; // after the plan's
        bool cancel_plan_request;
        std::vector<std::string> types;
    };
    // Step one takes two of the answers, a tool call and the text after it, so the 401 meets step
    // two. One 401 is enough, as that request is not repeated.
    const std::vector<Case> cases = {
        {"the second step fails",
         {tool_answer("call_1", "list_directory", "{}"), text_answer("did a"),
          FakeAnswer::plain(401, R"({"error":{"message":"bad key"}})", "application/json")},
         false,
         {"plan_proposed", "plan_approved", "plan_step_start", "plan_step_done", "plan_step_start", "error"}},
        {"cancelled while the plan is asked for", {}, true, {"cancelled"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlanChat chat;
        chat.fake.push(text_answer("first answer"));
        ASSERT_TRUE(chat.send(msg("first")).ok);
        const auto journal = chat.journal("chat-1");
        const auto session = chat.in_memory("chat-1");
        chat.mark();

        if (c.cancel_plan_request) {
            // Keeps the planning request open long enough for the cancel to arrive during it.
            chat.fake.push(slow_answer());
        } else {
            chat.fake.push(text_answer(two_step_plan));
            for (const auto& answer : c.answers)
                chat.fake.push(answer);
        }
        auto turn = chat.send_async(planned("second"));
        if (c.cancel_plan_request) {
            // The first turn's request and the plan's. Cancelling before the second has arrived
            // would not test a request under way.
            ASSERT_TRUE(chat.wait_for_requests(2));
            EXPECT_TRUE(chat.app("cancel_generation").ok);
        } else {
            ASSERT_TRUE(chat.wait_for_count("plan_proposed", 1));
            EXPECT_TRUE(chat.answer_plan(true).ok);
        }
        const auto started = std::chrono::steady_clock::now();
        // The command succeeds even when a step fails; the failure reaches the interface as an
        // "error" event.
        EXPECT_TRUE(turn.get().ok);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);

        EXPECT_EQ(chat.plan_types(), c.types);
        // First turn, plan and the pushed answers: 1 + 1 + 3 = 5 for the failing step, 1 + 1 + 0 =
        // 2 for the cancel.
        EXPECT_EQ(chat.fake.request_count(), 1 + 1 + c.answers.size()); // no summary after a failure
        // Step one was finished and reported as done, yet nothing of it may remain in the journal
        // or in memory.
        EXPECT_EQ(chat.journal("chat-1"), journal);
        EXPECT_EQ(chat.in_memory("chat-1"), session);
        EXPECT_EQ(chat.pending_plans(), 0u);
    }
}

// A reply that is no plan does not fail the turn. The user's own message becomes the single step,
// under a default title, and still needs approval.
TEST(PlanTurn, AnAnswerWithoutStepsGivesTheMessageAsTheOnlyStep)
{
    PlanChat chat;
    // Has to exist before the turn starts, or the warning about the empty plan would be missed.
    log::Capture capture(log::Level::warn);
    chat.fake.push(text_answer("I would just do it."));
    chat.fake.push(text_answer("done it"));
    chat.fake.push(text_answer("summary"));
    // The spaces at the ends and inside show where the text is trimmed: the plan and the step
    // event carry it unchanged.
    const std::string message = "  tidy   the notes\n";
    auto turn = chat.send_async(planned(message, std::nullopt));
    ASSERT_TRUE(chat.wait_for_count("plan_proposed", 1));
    EXPECT_EQ(chat.first("plan_proposed")["plan"],
              Json({{"steps", Json::array({Json({{"description", message}, {"status", "pending"}})})},
                    {"title", "执行计划"}}));
    EXPECT_TRUE(capture.contains(std::string(chat_texts::log_empty_plan)));
    EXPECT_TRUE(chat.answer_plan(true).ok);
    ASSERT_TRUE(turn.get().ok);

    EXPECT_EQ(chat.first("plan_step_start")["description"], message);
    // In the instruction to the model the outer white space is gone, while the three spaces inside
    // the message stay.
    EXPECT_NE(chat.last_message(1)["content"].get<std::string>().find("\nStep 1: tidy   the notes\n"),
              std::string::npos);
    EXPECT_EQ(chat.payloads().back()["response"], "summary");
    // Without a chat id the plan runs, and nothing is written or kept.
    EXPECT_FALSE(std::filesystem::exists(chat.work / ".tavrin"));
    EXPECT_EQ(*chat.app.states().sessions.sessions->with([](SessionEntries& e) { return e.sessions.size(); }), 0u);
}

// Answers a plan on the emitting thread, before the event has even been delivered.
class AnsweringSink final : public EventSink {
public:
    AnsweringSink(std::shared_ptr<EventSink> inner, std::shared_ptr<agent::PendingConfirmations> plans)
        : m_inner(std::move(inner)), m_plans(std::move(plans))
    {
    }
    // Runs on the turn's own thread, inside the emit of the proposal. The payload is parsed before
    // it is moved on to the inner sink.
    void emit(std::string_view event, std::string payload) override
    {
        const Json p = *parse_json(payload);
        if (p["type"] == "plan_proposed")
            answered = m_plans->answer(p["id"].get<std::string>(), true)->has_value();
        m_inner->emit(event, std::move(payload));
    }
    bool answered = false;

private:
    std::shared_ptr<EventSink> m_inner;
    std::shared_ptr<agent::PendingConfirmations> m_plans;
};

// The plan must be registered before it is shown. Otherwise an answer given at once would find
// nothing to settle, and the turn would wait for one that had already come.
TEST(PlanTurn, AnAnswerGivenTheMomentThePlanIsShownCounts)
{
    PlanChat chat;
    // If the early answer were lost, the turn would end as a rejection after 2 s and the test
    // would fail quickly.
    chat.app.context->chat_bounds.plan_approval_wait = 2s;
    // Wraps the app's own sink, so the events still reach `payloads()`.
    auto sink = std::make_shared<AnsweringSink>(chat.app.sink, chat.app.states().plan.pending_plans);
    chat.app.context->events = sink;
    // A plan without a title and without a final line feed still gives its one step.
    chat.fake.push(text_answer("PLAN:\n1. only step"));
    chat.fake.push(text_answer("did it"));
    chat.fake.push(text_answer("summary"));
    // No second thread is needed here, as the sink answers from within the turn.
    ASSERT_TRUE(chat.send(planned("go", std::nullopt)).ok);
    EXPECT_TRUE(sink->answered);
    EXPECT_EQ(chat.plan_types(), (std::vector<std::string>{"plan_proposed", "plan_approved", "plan_step_start",
                                                           "plan_step_done", "done"}));
}

// When the pending plans can no longer be used, the turn must fail with an error and still give
// back what it holds: the conversation and the busy flag.
TEST(PlanTurn, APoisonedPlanStateRejectsTheTurnAndKeepsTheConversation)
{
    PlanChat chat;
    chat.fake.push(text_answer("first answer"));
    ASSERT_TRUE(chat.send(msg("first")).ok);
    const auto session = chat.in_memory("chat-1");
    chat.mark();
    // An exception thrown while the entries are held poisons their lock. It is caught here, as
    // only the lasting effect matters.
    try {
        (void)chat.app.states().plan.pending_plans->with_entries([](auto&) -> int { throw std::runtime_error("x"); });
    } catch (const std::runtime_error&) {
    }
    chat.fake.push(text_answer(two_step_plan));
    EXPECT_EQ(chat.send(planned("second")).to_json(), Json({{"err", "poisoned lock: another task failed inside"}}));
    EXPECT_TRUE(chat.since_mark().empty()); // no plan is shown that cannot be answered
    EXPECT_EQ(chat.in_memory("chat-1"), session);
    EXPECT_FALSE(chat.app.states().cancel.busy_flag->load());
    // The turn had taken the session out to work on it. Left out, the conversation would stay
    // marked as in use after the failure.
    EXPECT_FALSE(chat.app.states().sessions.is_out("chat-1"));
}

TEST(PlanTurn, IdsAndIterationLimits)
{
    using std::chrono::system_clock;
    EXPECT_EQ(plan_id_at(system_clock::time_point(std::chrono::milliseconds(1'700'000'000'123))),
              "plan-1700000000123-" + std::to_string(1'700'000'000'123ULL % 9973));
    // A clock before 1970 gives 0 for the time, not a negative number, and 0 modulo 9973 is 0.
    EXPECT_EQ(plan_id_at(system_clock::time_point(std::chrono::milliseconds(-5))), "plan-0-0");
    struct Case {
        std::uint64_t max, step, summary;
    };
    // The user's limit is kept between 4 and 12 for a step and between 3 and 6 for the summary: 25
    // becomes 12 and 6, 0 becomes 4 and 3, and 5 fits both and stays.
    for (const Case& c : {Case{0, 4, 3}, Case{5, 5, 5}, Case{25, 12, 6}, Case{8, 8, 6}}) {
        EXPECT_EQ(plan_step_iterations(c.max), c.step) << c.max;
        EXPECT_EQ(plan_summary_iterations(c.max), c.summary) << c.max;
    }
}

} // namespace
