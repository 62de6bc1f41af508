/*
 * Checks the shared states through which commands and running tasks meet: the claim on a
 * generation and its stop flag, the waiters for confirmations and plans, the sessions lent out for
 * a turn, the allow rules and the bound work folder. What is handed out comes back through an
 * object whose end releases it, or through an id and serial that must match. Several tests finish
 * by breaking the lock of a state, since later calls must then answer with an error or an empty
 * result instead of throwing. The last test builds the states together, as start-up does.
 */
#include <gtest/gtest.h>

#include "allow/allow_file.hpp"
#include "app/dispatch/initial_states.hpp"
#include "base/log.hpp"
#include "testing/temp_dir.hpp"

using namespace tavrin;
using namespace tavrin::app;
using namespace std::chrono_literals;
using allow::AllowRule;

namespace {

// The error text that confirmations, rules, plans and the work folder return once a callback has
// thrown under their lock.
constexpr std::string_view poisoned = "poisoned lock: another task failed inside";

// Makes a guarded value unusable: the callback throws while the lock is held, the exception leaves
// through with() and is swallowed here, and later uses of the value report the poisoned text.
template<class G>
void poison(G& guarded)
{
    try {
        (void)guarded.with([](auto&) { throw std::runtime_error("task failed"); });
    } catch (const std::runtime_error&) {
    }
}

// Only the epoch is set. It serves as a tag that tells which of several stored sessions came back.
persist::AgentSession session_of(std::uint32_t epoch)
{
    persist::AgentSession s;
    s.epoch = epoch;
    return s;
}

} // namespace

// The busy flag follows the guard: a second claim fails while one is alive, and the flag drops
// when the guard is destroyed.
TEST(CancelState, OneGenerationAtATimeAndTheGuardGivesItBack)
{
    CancelState cancel;
    {
        auto first = cancel.claim_generation();
        ASSERT_TRUE(first);
        auto second = cancel.claim_generation();
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().message, "已有生成任务在进行，请先停止或等待完成");
        // Moving the guard out (into a task) keeps the claim.
        GenerationGuard moved = std::move(*first);
        EXPECT_TRUE(cancel.busy_flag->load());
    }
    // Both `moved` and the emptied `first` have ended by now, so the claim is released.
    EXPECT_FALSE(cancel.busy_flag->load());
    EXPECT_TRUE(cancel.claim_generation());
}

// A stop request raises the flag and stores a wake-up even when no generation runs. Claiming
// clears the wake-up and arming lowers the flag, so a new run is not ended by an old stop.
TEST(CancelState, AStopWithNothingRunningIsKeptUntilTheNextRun)
{
    CancelState cancel;
    log::Capture capture;
    cancel.request_stop();
    cancel.request_stop();
    EXPECT_TRUE(cancel.cancel_flag->is_raised());
    EXPECT_FALSE(cancel.busy_flag->load());
    EXPECT_TRUE(capture.contains("agent generation cancel requested"));
    // One wake-up is stored, however many stops came.
    EXPECT_TRUE(cancel.cancel_notify->wait({}, std::chrono::steady_clock::now()));
    // The wait above had a deadline of now and could succeed only on a wake-up already stored. It
    // used that one up, so this wait must run into its deadline although two stops were requested.
    EXPECT_FALSE(cancel.cancel_notify->wait({}, std::chrono::steady_clock::now() + 20ms));

    // The next generation drops a stored wake-up and its run starts with the flag down.
    cancel.request_stop();
    auto guard = cancel.claim_generation();
    ASSERT_TRUE(guard);
    EXPECT_FALSE(cancel.cancel_notify->drain());
    // Arming comes after the claim and before the stop below. The earlier stop no longer shows in
    // this flag, but one that arrives from here on must reach the token of the run.
    auto flag = cancel.arm_run();
    EXPECT_FALSE(flag->is_raised());
    EXPECT_FALSE(flag->token().stop_requested());
    cancel.request_stop();
    EXPECT_TRUE(flag->token().stop_requested());
}

TEST(ConfirmState, AnAnswerReachesItsWaiterOnce)
{
    ConfirmState confirm;
    // The sending end goes into the pending table and the receiving end stays with the waiter,
    // here the test itself.
    auto [tx, rx] = runtime::oneshot<bool>();
    ASSERT_TRUE(confirm.pending_confirmations->insert("confirm-1", std::move(tx), std::nullopt));
    log::Capture capture;
    // The result has two layers: the outer one fails when the lock is poisoned, the inner one is
    // empty when nobody waits under the id.
    auto first = confirm.answer_confirmation("confirm-1", true);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->has_value());
    bool got = false;
    EXPECT_EQ(rx.recv_for(got, 1s), runtime::RecvStatus::value);
    EXPECT_TRUE(got);
    EXPECT_TRUE(capture.contains("confirmation response id=confirm-1 approved=true"));

    // The first answer removed the entry, so this one succeeds without a value. The log still
    // holds one line, which shows that an answer nobody receives is not logged.
    auto again = confirm.answer_confirmation("confirm-1", false);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->has_value());
    EXPECT_EQ(capture.lines().size(), 1u);

    try {
        (void)confirm.pending_confirmations->with_entries(
            [](auto&) -> int { throw std::runtime_error("task failed"); });
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(confirm.answer_confirmation("confirm-1", true).error().message, poisoned);
}

TEST(ConfirmState, RuleChangesAreWrittenWhileTheListIsHeld)
{
    tavrin::testing::TempDir dir;
    ConfirmState confirm;
    confirm.allow_rules_file = dir / "allow_rules.json";
    const AllowRule rule{"run_command", "command", "npm test"};

    // The callback returns whether it changed the list. With false nothing is written, and the
    // file is not even created.
    auto unchanged = confirm.change_rules([](auto&) { return false; });
    ASSERT_TRUE(unchanged);
    EXPECT_FALSE(unchanged->written);
    EXPECT_FALSE(std::filesystem::exists(confirm.allow_rules_file));

    auto added = confirm.change_rules([&](auto& list) { return allow::add_allow_rule(list, rule); });
    ASSERT_TRUE(added);
    EXPECT_TRUE(added->written);
    EXPECT_FALSE(added->write_error);
    EXPECT_EQ(tavrin::testing::read_text(confirm.allow_rules_file), allow::allow_rules_text({rule}));
    EXPECT_EQ(*confirm.rules(), std::vector<AllowRule>{rule});

    // A failed write leaves the change in memory and says why.
    confirm.allow_rules_file = dir.write("a_file", "x") / "allow_rules.json";
    // The rules path now runs through "a_file", which is a regular file and not a folder, so the
    // write cannot succeed.
    auto cleared = confirm.change_rules([](auto& list) {
        list.clear();
        return true;
    });
    // The call itself still succeeds, and the failed write is reported separately in write_error.
    ASSERT_TRUE(cleared);
    ASSERT_TRUE(cleared->write_error);
    EXPECT_TRUE(confirm.rules()->empty());

    poison(*confirm.allow_rules);
    EXPECT_EQ(confirm.rules().error().message, poisoned);
    EXPECT_EQ(confirm.change_rules([](auto&) { return true; }).error().message, poisoned);
}

TEST(PlanState, PlansAreAnsweredByIdAndRemovedOnlyByTheirOwnSerial)
{
    PlanState plan;
    auto [old_tx, old_rx] = runtime::oneshot<bool>();
    // Inserting under an id already in use replaces the entry and drops its sender, which closes
    // the old waiter's channel. The serial tells the two entries apart.
    auto old_serial = plan.pending_plans->insert("plan-1-1", std::move(old_tx));
    auto [tx, rx] = runtime::oneshot<bool>();
    auto serial = plan.pending_plans->insert("plan-1-1", std::move(tx));
    ASSERT_TRUE(old_serial && serial);
    // The replaced waiter reads an unanswered plan, and its late clean-up keeps the new entry.
    bool got = false;
    EXPECT_EQ(old_rx.recv_for(got, 1s), runtime::RecvStatus::closed);
    // The id matches but the serial is the old one, so nothing is removed. Without that check a
    // late clean-up would delete the newer plan.
    EXPECT_EQ(plan.pending_plans->remove("plan-1-1", *old_serial), false);
    EXPECT_EQ(*plan.pending_plans->size(), 1u);

    log::Capture capture;
    EXPECT_EQ(plan.answer_plan("plan-9-9", true), false);
    EXPECT_FALSE(capture.contains("plan response"));
    EXPECT_EQ(plan.answer_plan("plan-1-1", false), true);
    EXPECT_EQ(rx.recv_for(got, 1s), runtime::RecvStatus::value);
    EXPECT_FALSE(got);
    EXPECT_TRUE(capture.contains("plan response id=plan-1-1 approved=false"));
    // Answering already took the entry out, so even the right serial finds nothing.
    EXPECT_EQ(plan.pending_plans->remove("plan-1-1", *serial), false);

    try {
        (void)plan.pending_plans->with_entries([](auto&) -> int { throw std::runtime_error("task failed"); });
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(plan.answer_plan("plan-1-1", true).error().message, poisoned);
}

TEST(AgentSessionStore, TakePutRemoveAndAPoisonedLock)
{
    AgentSessionStore store;
    EXPECT_FALSE(store.take("chat-1").session);
    store.put("chat-1", session_of(1));
    // A second put under the same id replaces the first, which is why epoch 2 comes back below.
    store.put("chat-1", session_of(2));
    {
        auto taken = store.take("chat-1");
        ASSERT_TRUE(taken.session);
        EXPECT_EQ(taken.session->epoch, 2u);
        // Out for the turn.
        EXPECT_FALSE(store.take("chat-1").session);
    }
    store.put("chat-2", session_of(3));
    store.remove("chat-2");
    EXPECT_FALSE(store.take("chat-2").session);

    store.put("chat-3", session_of(4));
    // From here the store stays quiet: take finds no session although "chat-3" was put, removals
    // do nothing visible, and no id counts as out.
    poison(*store.sessions);
    EXPECT_FALSE(store.take("chat-3").session);
    store.put("chat-4", session_of(5)); // dropped without a report
    store.remove("chat-3");
    EXPECT_TRUE(store.remove_unless_out("chat-3"));
    EXPECT_FALSE(store.is_out("chat-3"));
}

TEST(AgentSessionStore, AnIdIsOutWhileItsLeaseLives)
{
    const std::string refusal = "该会话正在生成中，请先停止或等待完成";
    AgentSessionStore store;
    store.put("chat-1", session_of(1));
    {
        auto lease = store.take("chat-1");
        EXPECT_TRUE(store.is_out("chat-1"));
        EXPECT_FALSE(store.is_out("chat-2"));
        // An entry put meanwhile under the id is not dropped either.
        store.put("chat-1", session_of(7));
        EXPECT_EQ(store.remove_unless_out("chat-1").error().message, refusal);
        // Returning the session replaces the one with epoch 7 that was put in the meantime, so the
        // next take yields epoch 2.
        lease.put_back(session_of(2));
        EXPECT_FALSE(store.is_out("chat-1"));
    }
    // The lease ended with put_back: leaving its scope changes nothing more.
    auto again = store.take("chat-1");
    ASSERT_TRUE(again.session);
    EXPECT_EQ(again.session->epoch, 2u);
    // A lease that ends without a session (the turn failed early) clears the mark too;
    // a moved-from lease ends nothing.
    SessionLease moved = std::move(again);
    EXPECT_TRUE(store.is_out("chat-1"));
    // Assigning an empty lease ends the one held before, as leaving its scope would.
    moved = SessionLease();
    EXPECT_FALSE(store.is_out("chat-1"));

    // No session was ever put under "chat-5", yet taking it marks the id as out. Leases on one id
    // are counted, so the mark stays until the second has ended too.
    auto first = store.take("chat-5");
    auto second = store.take("chat-5");
    first = SessionLease();
    EXPECT_TRUE(store.is_out("chat-5")) << "an overlapping lease still holds the id";
    second = SessionLease();
    store.put("chat-5", session_of(5));
    EXPECT_TRUE(store.remove_unless_out("chat-5"));
    EXPECT_FALSE(store.take("chat-5").session);
}

TEST(WorkDirState, BlankOrPoisonedIsNoWorkDirForSessions)
{
    WorkDirState work_dir;
    ASSERT_TRUE(work_dir.set(" \t "));
    // Setting a blank folder is accepted. It is the request for a bound folder that refuses it.
    EXPECT_EQ(work_dir.bound_work_dir().error().message, "未绑定工作区");
    ASSERT_TRUE(work_dir.set("/w"));
    EXPECT_EQ(*work_dir.bound_work_dir(), "/w");
    poison(*work_dir.work_dir);
    EXPECT_EQ(work_dir.get().error().message, poisoned);
    EXPECT_EQ(work_dir.set("/x").error().message, poisoned);
    // On a poisoned lock get and set pass the general text on, while this call answers with a
    // message of its own.
    EXPECT_EQ(work_dir.bound_work_dir().error().message, "工作区锁定失败");
}

TEST(ManagedStates, StartUpReadsTheAllowRulesOnceAndStartsEmpty)
{
    tavrin::testing::TempDir dir;
    const AllowRule rule{"write_file", "path", "/w/src"};
    ASSERT_TRUE(allow::save_allow_rules_to(dir / "allow_rules.json", {rule}));
    auto states = create_managed_states(dir / "allow_rules.json", "/w");
    EXPECT_EQ(*states.confirm.rules(), std::vector<AllowRule>{rule});
    EXPECT_EQ(states.confirm.allow_rules_file, dir / "allow_rules.json");
    EXPECT_EQ(*states.work_dir.get(), "/w");
    EXPECT_FALSE(states.cancel.busy_flag->load());
    EXPECT_FALSE(states.cancel.cancel_flag->is_raised());
    EXPECT_EQ(*states.confirm.pending_confirmations->size(), 0u);
    EXPECT_EQ(*states.plan.pending_plans->size(), 0u);

    // A damaged file is no rules, and is kept aside whole.
    dir.write("bad.json", "{\"rules\": [");
    // The JSON breaks off in the middle, so it cannot be parsed. Start-up must go on with an empty
    // list.
    auto empty = create_managed_states(dir / "bad.json", "/w");
    EXPECT_TRUE(empty.confirm.rules()->empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "bad.json"));
    // The end of the new name is not fixed, so the folder is scanned for the prefix. Exactly one
    // copy with the original bytes must be found.
    std::vector<std::string> aside;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.path().filename().string().starts_with("bad.json.damaged-"))
            aside.push_back(tavrin::testing::read_text(e.path()));
    EXPECT_EQ(aside, std::vector<std::string>{"{\"rules\": ["});
}
