/*
 * Lets one thread ask a question and block while another thread answers it. The two meet in the
 * locked map: the entry holds the sending half of a one-shot and ask_and_wait keeps the receiving
 * half. Each entry bears a serial, so a waiter that cleans up takes out its own entry and not a
 * later one under the same id. remembered_rule then decides whether an answer may leave a lasting
 * rule.
 */
#include "agent/confirm/confirm_state.hpp"

#include "agent/agent_texts.hpp"
#include "tools/files/paths.hpp"

namespace tavrin::agent {

Result<std::uint64_t> PendingConfirmations::insert(const std::string& id, runtime::OneShotSender<bool> answer,
                                                   std::optional<allow::AllowRule> candidate)
{
    // Drawn before the lock is taken; the counter is atomic, so concurrent calls still get
    // different numbers.
    const std::uint64_t serial = ++m_next_serial;
    // The replaced sender is released outside the lock, when `replaced` goes.
    std::optional<Entry> replaced;
    TRY(m_entries.with([&](auto& map) {
        auto it = map.find(id);
        if (it != map.end()) {
            replaced.emplace(std::move(it->second));
            // The old entry has to go first: emplace on an existing key would leave it in place
            // and drop the new sender.
            map.erase(it);
        }
        map.emplace(id, Entry{std::move(answer), std::move(candidate), serial});
    }));
    return serial;
}

Result<std::optional<AnsweredConfirmation>> PendingConfirmations::answer(const std::string& id, bool approved)
{
    return m_entries.with([&](auto& map) -> std::optional<AnsweredConfirmation> {
        auto it = map.find(id);
        if (it == map.end())
            return std::nullopt;
        // Moved out before the erase, which would otherwise destroy the sender. As the entry goes
        // under the same lock, a second answer to this id finds nothing.
        Entry entry = std::move(it->second);
        map.erase(it);
        (void)entry.answer.send(approved);
        return AnsweredConfirmation{std::move(entry.candidate)};
    });
}

Result<bool> PendingConfirmations::remove(const std::string& id, std::uint64_t serial)
{
    return m_entries.with([&](auto& map) {
        auto it = map.find(id);
        // If serial 1 gives up after serial 2 was filed under the same id, the numbers differ and
        // the newer question stays.
        if (it == map.end() || it->second.serial != serial)
            return false;
        map.erase(it);
        return true;
    });
}

Result<bool> PendingConfirmations::contains(const std::string& id)
{
    return m_entries.with([&](auto& map) { return map.contains(id); });
}

Result<std::size_t> PendingConfirmations::size()
{
    return m_entries.with([](auto& map) { return map.size(); });
}

Result<ConfirmAnswer> ask_and_wait(PendingConfirmations& pending, Question question, const std::function<void()>& show)
{
    auto [answer, waiter] = runtime::oneshot<bool>();
    const std::uint64_t serial = TRY(pending.insert(question.id, std::move(answer), std::move(question.candidate)));
    // However the wait ends, no entry of ours stays behind.
    struct Unfile {
        PendingConfirmations& pending;
        const std::string& id;
        // Empty once the clean-up is no longer the destructor's task.
        std::optional<std::uint64_t> serial;
        ~Unfile()
        {
            if (serial)
                (void)pending.remove(id, *serial);
        }
    } unfile{pending, question.id, serial};

    show();

    // The one-shot's condition variable wakes on the answer, a replaced entry (its
    // sender released) and the stop token alike: nothing is polled.
    bool approved = false;
    // Taken after show() returns, so time spent on sending does not shorten the user's time.
    const auto deadline = std::chrono::steady_clock::now() + question.timeout;
    switch (waiter.recv_until(approved, deadline, question.stop)) {
    case runtime::RecvStatus::value:
        return approved ? ConfirmAnswer::approved : ConfirmAnswer::refused;
    case runtime::RecvStatus::closed:
        return ConfirmAnswer::refused;
    case runtime::RecvStatus::stopped:
        return fail(std::string(texts::cancelled), error_code::cancelled);
    case runtime::RecvStatus::timed_out:
        break;
    }
    // A question that outlived its wait must not stay answerable.
    unfile.serial.reset();
    TRY(pending.remove(question.id, serial));
    return ConfirmAnswer::timed_out;
}

std::optional<allow::AllowRule> remembered_rule(const std::optional<AnsweredConfirmation>& answered,
                                                const allow::AllowRule& remember)
{
    if (!answered || !answered->candidate)
        return std::nullopt;
    const auto& candidate = *answered->candidate;
    if (remember.tool != candidate.tool || remember.scope != candidate.scope)
        return std::nullopt;
    if (tools::trim_text(remember.value) != tools::trim_text(candidate.value))
        return std::nullopt;
    // The stored rule is the recorded candidate; the caller's `remember` is only compared with it.
    return allow::normalize_allow_rule(candidate);
}

} // namespace tavrin::agent
