#pragma once
// The shared handles a run gets from the desktop side: the map of pending
// confirmations (one-shot answers) and the allow-rule list. The desktop's
// managed states hold them by shared_ptr and hand copies to every run.
//
// Thread rules: every member may be called from any thread. Each lock is held for one
// map or list operation and never across a wait.

#include <atomic>
#include <cstdint>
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

// Confirmation id -> the one-shot sender of the user's answer, with the call's rule
// candidate. Entries are filed by the confirmation gate and taken out by the answer,
// by the gate's own time-out, or when the waiting run ends in any other way.
class PendingConfirmations {
public:
    // Files `answer` under `id`, replacing (and releasing) an entry of the same id, whose
    // waiter then reads an unanswered question. Gives the entry's serial number.
    Result<std::uint64_t> insert(const std::string& id, runtime::OneShotSender<bool> answer,
                                 std::optional<allow::AllowRule> candidate);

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

// The rule an approving answer with `remember` may store: the candidate recorded with
// the pending entry, normalised for storage, and only when `remember` names that same
// rule (tool and scope equal, values equal after trimming). Anything else stores nothing.
std::optional<allow::AllowRule> remembered_rule(const std::optional<AnsweredConfirmation>& answered,
                                                const allow::AllowRule& remember);

} // namespace tavrin::agent
