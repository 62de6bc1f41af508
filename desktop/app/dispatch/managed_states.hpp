#pragma once
// The five managed states every command shares: CancelState, ConfirmState, PlanState,
// WorkDirState and AgentSessionStore. There is one of each for the whole process
// (in ManagedStates, inside AppContext). Every field is a shared handle: a command or
// a run may keep its own copy of one beyond the command call.
//
// Thread rules: every member may be used from any thread. Flags are atomic; each map,
// list and text sits behind its own lock, held for one operation and never across a
// wait. A lock whose holder threw is poisoned; operations then answer "poisoned lock:
// another task failed inside" unless said otherwise below.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "agent/cancel_flag.hpp"
#include "agent/confirm/confirm_state.hpp"
#include "allow/allow_rule.hpp"
#include "base/error.hpp"
#include "base/guarded.hpp"
#include "runtime/notify.hpp"
#include "session/agent_session.hpp"

namespace tavrin::app {

// Holds the busy flag for one generation and gives it back (false) when destroyed,
// on every path out of the command that claimed it.
class GenerationGuard {
public:
    explicit GenerationGuard(std::shared_ptr<std::atomic<bool>> busy) : m_busy(std::move(busy)) {}
    GenerationGuard(GenerationGuard&&) noexcept = default;
    GenerationGuard& operator=(GenerationGuard&&) = delete;
    GenerationGuard(const GenerationGuard&) = delete;
    ~GenerationGuard();

private:
    std::shared_ptr<std::atomic<bool>> m_busy;
};

struct CancelState {
    std::shared_ptr<agent::CancelFlag> cancel_flag = std::make_shared<agent::CancelFlag>();
    // Wakes one waiter; with nobody waiting one wake-up is stored (at most one).
    std::shared_ptr<runtime::Notify> cancel_notify = std::make_shared<runtime::Notify>();
    std::shared_ptr<std::atomic<bool>> busy_flag = std::make_shared<std::atomic<bool>>(false);
    // Counts the claims: which generation runs, for those who keep its events.
    std::shared_ptr<std::atomic<std::uint64_t>> generations = std::make_shared<std::atomic<std::uint64_t>>(0);
    // Finished turns being stored whose "done" has not gone out yet (DoneDue).
    std::shared_ptr<std::atomic<int>> dones_due = std::make_shared<std::atomic<int>>(0);

    // One generation at a time (send_message, run_agent, run_suite): the busy flag goes
    // from false to true, or the claim fails with "已有生成任务在进行，请先停止或等待完成"
    // and changes nothing. A claim drops a wake-up stored by an earlier stop request, so
    // it can never stop this generation.
    [[nodiscard]] Result<GenerationGuard> claim_generation() const;

    // Before a run starts: the cancel flag goes down; the run gets its own handle to it.
    [[nodiscard]] std::shared_ptr<agent::CancelFlag> arm_run() const;

    // cancel_generation: raises the cancel flag, wakes the notifier once and logs.
    // The busy flag is not touched.
    void request_stop() const;
};

struct ConfirmState {
    // "confirm-" + the tool call's id -> the one-shot answer; filed by the agent engine.
    std::shared_ptr<agent::PendingConfirmations> pending_confirmations =
        std::make_shared<agent::PendingConfirmations>();
    std::shared_ptr<agent::AllowRuleList> allow_rules = std::make_shared<agent::AllowRuleList>();
    // Where the list is mirrored (allow_rules.json beside config.toml).
    std::filesystem::path allow_rules_file;

    // Takes the entry of `id` out and sends `approved` to its waiter, logging
    // "confirmation response". Nothing (and no log) for an id that is not pending.
    Result<std::optional<agent::AnsweredConfirmation>> answer_confirmation(const std::string& id, bool approved) const;

    // A copy of the list.
    [[nodiscard]] Result<std::vector<allow::AllowRule>> rules() const;

    struct RulesChange {
        std::vector<allow::AllowRule> rules; // the list after the change
        bool written = false;                // the file was written (successfully or not)
        std::optional<Error> write_error;    // the change stands in memory regardless
    };
    // Runs `change` on the list; when it returns true, writes the whole list to the file
    // while the lock is still held, so two changes never interleave their writes.
    template<class F>
    Result<RulesChange> change_rules(F&& change) const
    {
        return allow_rules->with([&](std::vector<allow::AllowRule>& list) {
            RulesChange out;
            if (change(list)) {
                out.written = true;
                if (auto saved = write_rules(list); !saved)
                    out.write_error = saved.error();
            }
            out.rules = list;
            return out;
        });
    }

private:
    [[nodiscard]] Result<void> write_rules(const std::vector<allow::AllowRule>& list) const;
};

struct PlanState {
    // Plan id -> the one-shot answer of the user's approval; filed by the chat turn's
    // plan mode through agent::ask_and_wait. A store of its own: respond_plan answers
    // plans only, respond_confirmation tool calls only.
    std::shared_ptr<agent::PendingConfirmations> pending_plans = std::make_shared<agent::PendingConfirmations>();

    // Takes the entry of `id` out and sends `approved` (a gone waiter is ignored),
    // logging "plan response". False, without a log, when `id` is not pending.
    Result<bool> answer_plan(const std::string& id, bool approved) const;
};

struct WorkDirState {
    // The work directory in display form.
    std::shared_ptr<Guarded<std::string>> work_dir = std::make_shared<Guarded<std::string>>();

    [[nodiscard]] Result<std::string> get() const;
    Result<void> set(std::string dir) const;
    // For the commands that need a session folder: "工作区锁定失败" when the lock is
    // poisoned, "未绑定工作区" when the text is blank.
    [[nodiscard]] Result<std::string> bound_work_dir() const;
};

// What AgentSessionStore guards: the sessions kept between turns, and the ids that a
// running turn has out (counted, in case two leases of one id ever overlap).
struct SessionEntries {
    std::unordered_map<std::string, persist::AgentSession> sessions;
    std::unordered_map<std::string, std::size_t> out;
};

// A chat session taken out of the store for a running turn. While the lease lives the
// id counts as out, and the session commands that would change the session refuse, so
// the turn's own save at its end cannot silently undo them. put_back() returns the
// session and ends the lease under one lock; a lease dropped without it just ends.
// Move-only; any thread.
class SessionLease {
public:
    SessionLease() = default;
    SessionLease(SessionLease&& other) noexcept;
    SessionLease& operator=(SessionLease&& other) noexcept;
    SessionLease(const SessionLease&) = delete;
    SessionLease& operator=(const SessionLease&) = delete;
    ~SessionLease();

    // What the store held for the id when the turn took it; nothing when it held none.
    std::optional<persist::AgentSession> session;

    // Stores `state` under the id (replacing any entry) and ends the lease; a poisoned
    // lock drops the session.
    void put_back(persist::AgentSession state);

private:
    friend struct AgentSessionStore;
    SessionLease(std::shared_ptr<Guarded<SessionEntries>> store, std::string id);
    void end();

    std::shared_ptr<Guarded<SessionEntries>> m_store; // empty once ended
    std::string m_id;
};

struct AgentSessionStore {
    std::shared_ptr<Guarded<SessionEntries>> sessions = std::make_shared<Guarded<SessionEntries>>();

    // Takes the session out for a turn and marks the id out until the lease ends. A
    // poisoned lock counts as not found and marks nothing.
    [[nodiscard]] SessionLease take(const std::string& id) const;
    // Puts a session back, replacing any entry of the id; a poisoned lock drops it.
    void put(const std::string& id, persist::AgentSession session) const;
    // Drops the entry of the id; a poisoned lock does nothing.
    void remove(const std::string& id) const;
    // Drops the entry of the id unless a running turn has it out, which answers
    // "该会话正在生成中，请先停止或等待完成" and changes nothing. A poisoned lock does
    // nothing and is no error.
    [[nodiscard]] Result<void> remove_unless_out(const std::string& id) const;
    // Whether a running turn has the id out (false when the lock is poisoned).
    [[nodiscard]] bool is_out(const std::string& id) const;
};

struct ManagedStates {
    CancelState cancel;
    ConfirmState confirm;
    PlanState plan;
    WorkDirState work_dir;
    AgentSessionStore sessions;
};

} // namespace tavrin::app
