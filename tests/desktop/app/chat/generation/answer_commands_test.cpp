// cancel_generation, respond_confirmation and respond_plan against the states a
// waiting run watches.
#include <gtest/gtest.h>

#include "allow/allow_file.hpp"
#include "app_test_support.hpp"
#include "base/atomic_file.hpp"
#include "base/log.hpp"

using namespace tavrin;
using namespace tavrin::app;
using namespace std::chrono_literals;
using allow::AllowRule;
using tavrin::app::test::TestApp;

namespace {

// The refusal a command gives once an exception has escaped from inside a guarded section. The
// allow-rule list, the confirmation table and the plan table are all expected to answer with this
// same text.
Json poisoned_answer()
{
    return Json::parse(R"({"err":"poisoned lock: another task failed inside"})");
}

// A question as the confirmation gate files it.
struct Waiter {
    runtime::OneShotReceiver<bool> answer;

    // The answer it got; nothing when none came.
    std::optional<bool> got()
    {
        bool value = false;
        // The wait is bounded, so an answer that never comes shows up as nothing after at most a
        // second instead of hanging the test.
        if (answer.recv_for(value, 1s) != runtime::RecvStatus::value)
            return std::nullopt;
        return value;
    }
};

// Puts the sending half under the id, as a waiting run would, and keeps the receiving half for the
// test. The id must not be pending yet, or the insert check fails. The candidate is the one rule
// that an approval of this question may store; with nothing there, the question is still pending
// but has no rule to remember.
Waiter file_question(TestApp& app, const std::string& id, std::optional<AllowRule> candidate)
{
    auto [tx, rx] = runtime::oneshot<bool>();
    EXPECT_TRUE(app.states().confirm.pending_confirmations->insert(id, std::move(tx), std::move(candidate)));
    return {std::move(rx)};
}

std::filesystem::path rules_file(TestApp& app)
{
    return app.states().confirm.allow_rules_file;
}

// Throws from inside the guarded section and swallows the exception here, so that only the mark it
// leaves on the lock remains. Each later access to the same object then reports the poisoned
// error.
template<class G>
void poison(G& guarded)
{
    try {
        (void)guarded.with([](auto&) { throw std::runtime_error("task failed"); });
    } catch (const std::runtime_error&) {
    }
}

} // namespace

TEST(CancelGeneration, RaisesTheFlagAndStoresOneWakeUpWithNothingRunning)
{
    TestApp app;
    log::Capture capture;
    EXPECT_EQ(app("cancel_generation").to_json(), Json::parse(R"({"ok":null})"));
    EXPECT_EQ(app("cancel_generation").to_json(), Json::parse(R"({"ok":null})"));
    const CancelState& cancel = app.states().cancel;
    EXPECT_TRUE(cancel.cancel_flag->is_raised());
    // A cancel only asks for a stop. It must not make the app look busy when no generation holds
    // the claim.
    EXPECT_FALSE(cancel.busy_flag->load());
    // Two cancels leave a single stored wake-up: the first drain takes it and the second finds
    // nothing.
    EXPECT_TRUE(cancel.cancel_notify->drain());
    EXPECT_FALSE(cancel.cancel_notify->drain());
    EXPECT_TRUE(capture.contains("agent generation cancel requested"));
}

// Each case files at most one question, answers it, and then compares four places: the waiting
// side, the pending table, the rules in memory and the rules file. The request's "remember" part
// counts only if it matches the candidate filed with the question; it can't introduce a rule of
// its own.
TEST(RespondConfirmation, StoresOnlyTheRuleRecordedWithAPendingQuestion)
{
    const AllowRule source_file{"write_file", "path", "/proj/src/main.rs"};
    const AllowRule npm{"run_command", "command", "npm test"};
    struct Case {
        const char* name;
        std::optional<AllowRule> candidate; // nothing: the question is no longer pending
        const char* answer;                 // the arguments of respond_confirmation
        std::optional<bool> waiter_gets;
        // Expected both in memory and in the file. An empty list also means that no file may have
        // been created.
        std::vector<AllowRule> stored;
    };
    // A path rule is stored for the folder and not for the file: /proj/src/main.rs becomes
    // /proj/src, and /data/ becomes /data. A bare notes.txt has no folder to store, so it gives no
    // rule although the approval itself goes through. The remember value may be an object or a
    // three-element array.
    const Case cases[] = {
        {"a file's folder",
         source_file,
         R"({"id":"confirm-c1","approved":true,"remember":{"tool":"write_file","scope":"path","value":"/proj/src/main.rs"}})",
         true,
         {{"write_file", "path", "/proj/src"}}},
        {"scope left out reads as path",
         source_file,
         R"({"id":"confirm-c1","approved":true,"remember":{"tool":"write_file","value":"/proj/src/main.rs"}})",
         true,
         {{"write_file", "path", "/proj/src"}}},
        {"a folder ending in a separator",
         AllowRule{"list_directory", "path", "/data/"},
         R"({"id":"confirm-c1","approved":true,"remember":["list_directory","path","/data/"]})",
         true,
         {{"list_directory", "path", "/data"}}},
        {"a padded command is stored trimmed",
         npm,
         R"({"id":"confirm-c1","approved":true,"remember":{"tool":"run_command","scope":"command","value":"  npm test "}})",
         true,
         {npm}},
        {"a denial remembers nothing",
         npm,
         R"({"id":"confirm-c1","approved":false,"remember":{"tool":"run_command","scope":"command","value":"npm test"}})",
         false,
         {}},
        {"no remember", npm, R"({"id":"confirm-c1","approved":true,"remember":null})", true, {}},
        {"a stale id stores nothing",
         std::nullopt,
         R"({"id":"confirm-c1","approved":true,"remember":{"tool":"run_command","scope":"command","value":"npm test"}})",
         std::nullopt,
         {}},
        {"a wider rule than was asked",
         source_file,
         R"({"id":"confirm-c1","approved":true,"remember":{"tool":"write_file","scope":"path","value":"/"}})",
         true,
         {}},
        {"another tool than was asked",
         npm,
         R"({"id":"confirm-c1","approved":true,"remember":{"tool":"delete_path","scope":"command","value":"npm test"}})",
         true,
         {}},
        {"a scope in other letters",
         npm,
         R"({"id":"confirm-c1","approved":true,"remember":{"tool":"run_command","scope":"Command","value":"npm test"}})",
         true,
         {}},
        {"a bare file name stores no rule",
         AllowRule{"read_file", "path", "notes.txt"},
         R"({"id":"confirm-c1","approved":true,"remember":{"tool":"read_file","scope":"path","value":"notes.txt"}})",
         true,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestApp app;
        std::optional<Waiter> waiter;
        // Without a candidate no question is filed, so the id in the request is unknown to the
        // app, just like one whose run has gone away.
        if (c.candidate)
            waiter = file_question(app, "confirm-c1", c.candidate);
        log::Capture capture;
        // The answer is the same success in each case. A stale id or a refused rule is visible
        // only through the state checked below.
        EXPECT_EQ(app("respond_confirmation", c.answer).to_json(), Json::parse(R"({"ok":null})"));
        if (waiter) {
            EXPECT_EQ(waiter->got(), c.waiter_gets);
        }
        // Answering takes the entry out of the table, whether it was approved or denied and
        // whether or not a rule was stored.
        EXPECT_EQ(*app.states().confirm.pending_confirmations->size(), 0u);
        EXPECT_EQ(*app.states().confirm.rules(), c.stored);
        if (c.stored.empty()) {
            EXPECT_FALSE(std::filesystem::exists(rules_file(app)));
            EXPECT_FALSE(capture.contains("allow rule remembered"));
        } else {
            // Reading the file back through the loader shows that the rule would survive a restart
            // in the same form as it has in memory.
            EXPECT_EQ(allow::load_allow_rules_from(rules_file(app)), c.stored);
            const AllowRule& r = c.stored.front();
            EXPECT_TRUE(capture.contains(
                fmt::format("allow rule remembered tool={} scope={} value={}", r.tool, r.scope, r.value)));
        }
        // The response is logged only if a question was really answered; a stale id leaves no such
        // line.
        EXPECT_EQ(capture.contains("confirmation response"), c.candidate.has_value());
    }
}

TEST(RespondConfirmation, ASecondAnswerOrAKnownRuleChangesNothing)
{
    TestApp app;
    const AllowRule npm{"run_command", "command", "npm test"};
    const std::string approve =
        R"({"id":"confirm-c1","approved":true,"remember":{"tool":"run_command","scope":"command","value":"npm test"}})";
    auto waiter = file_question(app, "confirm-c1", npm);
    ASSERT_TRUE(app("respond_confirmation", approve).ok);
    EXPECT_EQ(waiter.got(), true);
    // Answered already: nobody hears the second answer, and it is no error.
    EXPECT_EQ(app("respond_confirmation", R"({"id":"confirm-c1","approved":false})").to_json(),
              Json::parse(R"({"ok":null})"));

    // A fresh question for a rule already kept: nothing appended, no write.
    auto again = file_question(app, "confirm-c2", npm);
    // With the file gone, a write of any kind would bring it back, so its absence at the end
    // proves that the known rule caused no save.
    std::filesystem::remove(rules_file(app));
    ASSERT_TRUE(
        app("respond_confirmation",
            R"({"id":"confirm-c2","approved":true,"remember":{"tool":"run_command","scope":"command","value":"npm test"}})")
            .ok);
    EXPECT_EQ(again.got(), true);
    // Still one entry: the second approval found the rule in the list and did not append a
    // duplicate.
    EXPECT_EQ(*app.states().confirm.rules(), std::vector<AllowRule>{npm});
    EXPECT_FALSE(std::filesystem::exists(rules_file(app)));
}

TEST(RespondConfirmation, AFailedWriteKeepsTheRuleInMemoryAndTheOldFile)
{
    TestApp app;
    const AllowRule old_rule{"read_file", "path", "/old"};
    // The file and the list in memory are seeded separately, so both hold the old rule before the
    // command runs and any difference afterwards comes from the command.
    ASSERT_TRUE(allow::save_allow_rules_to(rules_file(app), {old_rule}));
    const std::string old_text = tavrin::testing::read_text(rules_file(app));
    (void)app.states().confirm.allow_rules->with([&](auto& list) { list = {old_rule}; });

    auto waiter = file_question(app, "confirm-c1", AllowRule{"run_command", "command", "make"});
    log::Capture capture;
    // The failure is set for the rename, the step that would put the new text in place of the old
    // file.
    inject_atomic_write_failure(AtomicStep::rename);
    auto answer = app(
        "respond_confirmation",
        R"({"id":"confirm-c1","approved":true,"remember":{"tool":"run_command","scope":"command","value":"make"}})");
    // Cleared straight after the command, because the injection is set through a free function and
    // does not belong to this app object.
    inject_atomic_write_failure(std::nullopt);
    // A rule that can't be saved is no reason to fail the command: the run has its answer and the
    // rule holds in memory.
    EXPECT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(waiter.got(), true);
    EXPECT_EQ(*app.states().confirm.rules(), (std::vector<AllowRule>{old_rule, {"run_command", "command", "make"}}));
    EXPECT_EQ(tavrin::testing::read_text(rules_file(app)), old_text);
    // The failed attempt must also clean up its temporary file.
    EXPECT_FALSE(std::filesystem::exists(rules_file(app).string() + ".tmp"));
    // Both lines are expected: the failed save is reported, and the rule still counts as
    // remembered.
    EXPECT_TRUE(capture.contains("failed to persist allow rule error="));
    EXPECT_TRUE(capture.contains("allow rule remembered tool=run_command scope=command value=make"));
}

TEST(RespondConfirmation, BrokenLocks)
{
    {
        TestApp app;
        // Only the rule list is broken here; the pending table still works, so the question can be
        // found and answered before the command fails.
        poison(*app.states().confirm.allow_rules);
        auto waiter = file_question(app, "confirm-c1", AllowRule{"run_command", "command", "make"});
        auto answer = app(
            "respond_confirmation",
            R"({"id":"confirm-c1","approved":true,"remember":{"tool":"run_command","scope":"command","value":"make"}})");
        EXPECT_EQ(answer.to_json(), poisoned_answer());
        // The run got its answer before the list was reached.
        EXPECT_EQ(waiter.got(), true);
    }
    {
        TestApp app;
        auto waiter = file_question(app, "confirm-c1", std::nullopt);
        // Now the pending table itself is broken, so the command can't look up the id at all and
        // must return the error instead of treating the question as stale.
        try {
            (void)app.states().confirm.pending_confirmations->with_entries(
                [](auto&) -> int { throw std::runtime_error("x"); });
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(app("respond_confirmation", R"({"id":"confirm-c1","approved":true})").to_json(), poisoned_answer());
    }
}

TEST(RespondPlan, AnswersAPendingPlanOnceAndIgnoresUnknownIds)
{
    TestApp app;
    auto [tx, rx] = runtime::oneshot<bool>();
    ASSERT_TRUE(app.states().plan.pending_plans->insert("plan-3-1", std::move(tx)));
    log::Capture capture;
    // An id that is not pending is answered with success, without a log line and without touching
    // the plan that is waiting.
    EXPECT_TRUE(app("respond_plan", R"({"id":"plan-3-9","approved":true})").ok);
    EXPECT_FALSE(capture.contains("plan response"));
    EXPECT_EQ(*app.states().plan.pending_plans->size(), 1u);

    EXPECT_EQ(app("respond_plan", R"({"id":"plan-3-1","approved":false})").to_json(), Json::parse(R"({"ok":null})"));
    // Starts as true so that the false checked below can only have come through the channel.
    bool got = true;
    EXPECT_EQ(rx.recv_for(got, 1s), runtime::RecvStatus::value);
    EXPECT_FALSE(got);
    EXPECT_TRUE(capture.contains("plan response id=plan-3-1 approved=false"));
    // The plan was taken out with the first answer, so this later approval meets an unknown id and
    // is ignored.
    EXPECT_TRUE(app("respond_plan", R"({"id":"plan-3-1","approved":true})").ok);

    try {
        (void)app.states().plan.pending_plans->with_entries([](auto&) -> int { throw std::runtime_error("x"); });
    } catch (const std::runtime_error&) {
    }
    // The id is no longer pending, yet the answer is now an error: a broken table is not the same
    // as an unknown id.
    EXPECT_EQ(app("respond_plan", R"({"id":"plan-3-1","approved":true})").to_json(), poisoned_answer());
}
