#pragma once
// The store of pending answers and the one step that asks the user and waits: a tool
// call's confirmation (filed by the confirmation gate) and a plan's approval (filed by
// the chat turn's plan mode) both go through ask_and_wait. Also the allow-rule list a
// run gets from the desktop side. The desktop's managed states hold the stores by
// shared_ptr (one for confirmations, one for plans) and hand copies to every run.
//
// Thread rules: every member may be called from any thread. Each lock is held for one
// map or list operation and never across a wait; ask_and_wait blocks its caller.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "allow/allow_rule.hpp"
#include "base/error.hpp"
#include "base/guarded.hpp"
#include "runtime/oneshot.hpp"

namespace tavrin::agent {

using AllowRuleList = Guarded<std::vector<allow::AllowRule>>;

// What the answering side learns about the entry it answered.
struct AnsweredConfirmation {
    // The rule the question would remember, recorded when the question was filed
    // (none for a call that no rule can waive). Only this rule may be remembered.
    std::optional<allow::AllowRule> candidate;
};

// Question id -> the one-shot sender of the user's answer, with the rule candidate of a
// tool call (none for a plan). Entries are filed by ask_and_wait and taken out by the
// answer, by the wait's time-out, or when the wait ends in any other way.
class PendingConfirmations {
public:
    // Files `answer` under `id`, replacing (and releasing) an entry of the same id, whose
    // waiter then reads an unanswered question. Gives the entry's serial number.
    Result<std::uint64_t> insert(const std::string& id, runtime::OneShotSender<bool> answer,
                                 std::optional<allow::AllowRule> candidate = std::nullopt);

    // Takes the entry out and sends `approved` through it (a gone waiter is ignored).
    // Nothing when `id` is not pending.
    Result<std::optional<AnsweredConfirmation>> answer(const std::string& id, bool approved);

    // Removes the entry filed under `serial`, if it is still there (a newer entry of
    // the same id stays). True when something was removed.
    Result<bool> remove(const std::string& id, std::uint64_t serial);

    Result<bool> contains(const std::string& id);
    Result<std::size_t> size();

    // For tests of the poisoned-lock path: runs f under the lock.
    template<class F>
    auto with_entries(F&& f)
    {
        return m_entries.with([&](auto& map) { return f(map); });
    }

    struct Entry {
        runtime::OneShotSender<bool> answer;
        std::optional<allow::AllowRule> candidate;
        std::uint64_t serial = 0;
    };

private:
    Guarded<std::map<std::string, Entry>> m_entries;
    std::atomic<std::uint64_t> m_next_serial{0};
};

// How a question ended. A lost answer or a replaced entry counts as a refusal.
enum class ConfirmAnswer { approved, refused, timed_out };

struct Question {
    std::string id;
    // The rule a remembered answer may store (none for a plan, or a call no rule can waive).
    std::optional<allow::AllowRule> candidate;
    std::chrono::milliseconds timeout{0}; // counted from when the question was shown
    std::stop_token stop;                 // ends the wait at once (the cancel flag's token)
};

// Files `question` under its id, calls `show` (which sends the question to the user: an
// answer given at once already finds the entry), then waits on one condition variable
// for the first of the answer, the time-out and a stop. Approved only for an explicit
// approval. The entry is out of the store however the wait ends (a newer entry of the
// same id stays). Errors: the store's lock error when the question cannot be filed
// (`show` is then not called) or, after a time-out, taken out; "cancelled" (code
// cancelled) when `stop` ended the wait.
Result<ConfirmAnswer> ask_and_wait(PendingConfirmations& pending, Question question, const std::function<void()>& show);

// The rule an approving answer with `remember` may store: the candidate recorded with
// the pending entry, normalised for storage, and only when `remember` names that same
// rule (tool and scope equal, values equal after trimming). Anything else stores nothing.
std::optional<allow::AllowRule> remembered_rule(const std::optional<AnsweredConfirmation>& answered,
                                                const allow::AllowRule& remember);

} // namespace tavrin::agent
