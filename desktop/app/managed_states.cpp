/*
 * Carries out the operations on state that commands and running turns share: the single generation
 * slot, the stop signal, pending confirmations and plans, the work directory and the stored agent
 * sessions. Guarded values are reached through with(), which runs a callback under the lock and
 * returns a Result, so a failure to lock comes back as an error. A generation begins with
 * claim_generation and holds the slot for as long as its guard lives.
 */
#include "app/managed_states.hpp"

#include "allow/allow_file.hpp"
#include "app/texts.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"

namespace tavrin::app {

namespace {

auto commands_log()
{
    return log::get(texts::commands_target);
}

} // namespace

GenerationGuard::~GenerationGuard()
{
    // An empty m_busy means that this guard holds no claim, so it must not free the slot.
    if (m_busy)
        m_busy->store(false);
}

Result<GenerationGuard> CancelState::claim_generation() const
{
    bool expected = false;
    // The test and the set are one atomic step, so of two callers at once only one gets the guard
    // and the other gets the busy error.
    if (!busy_flag->compare_exchange_strong(expected, true))
        return fail(std::string(texts::generation_busy));
    // Comes after the claim, so that a refused caller does not drain a stop notice meant for the
    // generation already running.
    cancel_notify->drain();
    return GenerationGuard(busy_flag);
}

std::shared_ptr<agent::CancelFlag> CancelState::arm_run() const
{
    // The flag is one shared object, so clearing it here also discards a stop requested before
    // this call.
    cancel_flag->clear();
    return cancel_flag;
}

void CancelState::request_stop() const
{
    // The flag goes up before the notice, so whoever the notice wakes finds it already raised.
    cancel_flag->raise();
    cancel_notify->notify_one();
    commands_log()->info(texts::log_cancel_requested);
}

Result<std::optional<agent::AnsweredConfirmation>> ConfirmState::answer_confirmation(const std::string& id,
                                                                                      bool approved) const
{
    auto answered = TRY(pending_confirmations->answer(id, approved));
    if (answered)
        commands_log()->info(fmt::runtime(texts::log_confirmation_response), id, approved);
    return answered;
}

Result<std::vector<allow::AllowRule>> ConfirmState::rules() const
{
    // Returns a copy, so the caller can read the list after the lock is released; later changes do
    // not show in it.
    return allow_rules->with([](const std::vector<allow::AllowRule>& list) { return list; });
}

Result<void> ConfirmState::write_rules(const std::vector<allow::AllowRule>& list) const
{
    return allow::save_allow_rules_to(allow_rules_file, list);
}

Result<std::uint64_t> PendingPlans::insert(const std::string& id, runtime::OneShotSender<bool> answer)
{
    // The serial tells apart entries that reuse an id. If "p" is inserted with serial 1 and again
    // with 2, remove("p", 1) returns false and leaves the newer entry waiting.
    const std::uint64_t serial = ++m_next_serial;
    // A replaced sender is released outside the lock, when `replaced` goes.
    std::optional<Entry> replaced;
    TRY(m_entries.with([&](auto& map) {
        // emplace does not overwrite an existing key, so the old entry has to be taken out first.
        if (auto it = map.find(id); it != map.end()) {
            replaced.emplace(std::move(it->second));
            map.erase(it);
        }
        map.emplace(id, Entry{std::move(answer), serial});
    }));
    return serial;
}

Result<bool> PendingPlans::answer(const std::string& id, bool approved)
{
    auto answered = TRY(m_entries.with([&](auto& map) {
        auto it = map.find(id);
        if (it == map.end())
            return false;
        // The entry leaves the map as it is answered, so a second answer to the same id returns
        // false. The result of send is dropped: true means that the id was waiting, not that the
        // answer was received.
        Entry entry = std::move(it->second);
        map.erase(it);
        (void)entry.answer.send(approved);
        return true;
    }));
    if (answered)
        commands_log()->info(fmt::runtime(texts::log_plan_response), id, approved);
    return answered;
}

Result<bool> PendingPlans::remove(const std::string& id, std::uint64_t serial)
{
    return m_entries.with([&](auto& map) {
        auto it = map.find(id);
        if (it == map.end() || it->second.serial != serial)
            return false;
        map.erase(it);
        return true;
    });
}

Result<std::size_t> PendingPlans::size()
{
    return m_entries.with([](auto& map) { return map.size(); });
}

Result<std::string> WorkDirState::get() const
{
    return work_dir->with([](const std::string& dir) { return dir; });
}

Result<void> WorkDirState::set(std::string dir) const
{
    return work_dir->with([&](std::string& current) { current = std::move(dir); });
}

Result<std::string> WorkDirState::bound_work_dir() const
{
    auto dir = get();
    if (!dir)
        return fail(std::string(texts::work_dir_lock_failed));
    // Only the check is trimmed: a directory of blanks counts as unbound, while any other text is
    // returned just as it was stored.
    if (utf8::trim_white_space(*dir).empty())
        return fail(std::string(texts::work_dir_unbound));
    return dir;
}

std::optional<persist::AgentSession> AgentSessionStore::take(const std::string& id) const
{
    auto taken = sessions->with([&](Map& map) -> std::optional<persist::AgentSession> {
        // extract unlinks the entry, so the session is moved out without a copy and a second take
        // of the same id finds nothing until it is put back.
        auto node = map.extract(id);
        if (node.empty())
            return std::nullopt;
        return std::move(node.mapped());
    });
    // A failed lock looks the same to the caller as an unknown id.
    if (!taken)
        return std::nullopt;
    return std::move(*taken);
}

void AgentSessionStore::put(const std::string& id, persist::AgentSession session) const
{
    (void)sessions->with([&](Map& map) { map.insert_or_assign(id, std::move(session)); });
}

void AgentSessionStore::remove(const std::string& id) const
{
    (void)sessions->with([&](Map& map) { map.erase(id); });
}

} // namespace tavrin::app
