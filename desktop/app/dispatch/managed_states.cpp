/*
 * Implements the shared states: claiming and stopping a generation, answering confirmations and
 * plans, and lending sessions to turns. The methods are const because they change what the shared
 * handles point to, not the handles, so copies of a state act on the same data. A lease and its
 * store work on one guarded pair of maps, so a session's entry and its out mark can change under
 * one lock.
 */
#include "app/dispatch/managed_states.hpp"

#include "agent/cancel_flag.hpp"
#include "allow/allow_file.hpp"
#include "app/dispatch/texts.hpp"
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
    // A moved-from guard holds a null pointer, so only the guard that ends up with the claim
    // lowers the flag.
    if (m_busy)
        m_busy->store(false);
}

Result<GenerationGuard> CancelState::claim_generation() const
{
    bool expected = false;
    // Test and set are one atomic step: of two callers racing from false, one wins and the other
    // gets the error.
    if (!busy_flag->compare_exchange_strong(expected, true))
        return fail(std::string(texts::generation_busy));
    // Draining comes after the claim is won, so a refused caller cannot swallow a wake-up meant
    // for the generation that is running.
    cancel_notify->drain();
    generations->fetch_add(1);
    return GenerationGuard(busy_flag);
}

std::shared_ptr<agent::CancelFlag> CancelState::arm_run() const
{
    // The one shared flag is lowered in place, not replaced, so the returned handle is the flag
    // that request_stop raises.
    cancel_flag->clear();
    return cancel_flag;
}

void CancelState::request_stop() const
{
    // The flag goes up before the wake-up, so a waiter that wakes and checks it already sees the
    // stop.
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
    return allow_rules->with([](const std::vector<allow::AllowRule>& list) { return list; });
}

// change_rules calls this with the allow_rules lock held, so it works on the list it is given and
// must not take that lock itself.
Result<void> ConfirmState::write_rules(const std::vector<allow::AllowRule>& list) const
{
    return allow::save_allow_rules_to(allow_rules_file, list);
}

Result<bool> PlanState::answer_plan(const std::string& id, bool approved) const
{
    auto answered = TRY(pending_plans->answer(id, approved));
    if (answered)
        commands_log()->info(fmt::runtime(texts::log_plan_response), id, approved);
    return answered.has_value();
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
    // Trimming serves the blank test alone; the text returned keeps its surrounding white space.
    if (utf8::trim_white_space(*dir).empty())
        return fail(std::string(texts::work_dir_unbound));
    return dir;
}

SessionLease::SessionLease(std::shared_ptr<Guarded<SessionEntries>> store, std::string id)
    : m_store(std::move(store)), m_id(std::move(id))
{
}

SessionLease::SessionLease(SessionLease&& other) noexcept
    : session(std::move(other.session)), m_store(std::move(other.m_store)), m_id(std::move(other.m_id))
{
    // A null m_store marks a lease as ended, so the source's destructor releases nothing.
    other.m_store.reset();
}

SessionLease& SessionLease::operator=(SessionLease&& other) noexcept
{
    if (this != &other) {
        // The lease being overwritten gives up its own mark first; otherwise its id would stay out
        // with no lease left to release it.
        end();
        session = std::move(other.session);
        m_store = std::move(other.m_store);
        m_id = std::move(other.m_id);
        other.m_store.reset();
    }
    return *this;
}

SessionLease::~SessionLease()
{
    end();
}

namespace {

void release_mark(SessionEntries& entries, const std::string& id)
{
    auto it = entries.out.find(id);
    if (it == entries.out.end())
        return;
    // With two overlapping leases the count is 2: ending one leaves 1 and the id still out, ending
    // the other erases it. A zero must not remain, because is_out and remove_unless_out test for
    // the key, not its count.
    if (--it->second == 0)
        entries.out.erase(it);
}

} // namespace

void SessionLease::put_back(persist::AgentSession state)
{
    if (!m_store)
        return;
    (void)m_store->with([&](SessionEntries& entries) {
        // Storing and releasing share one lock. If the mark went first under a lock of its own,
        // remove_unless_out could succeed in between and this insert would bring the removed
        // session back.
        entries.sessions.insert_or_assign(m_id, std::move(state));
        release_mark(entries, m_id);
    });
    m_store.reset();
}

void SessionLease::end()
{
    if (!m_store)
        return;
    (void)m_store->with([&](SessionEntries& entries) { release_mark(entries, m_id); });
    m_store.reset();
}

SessionLease AgentSessionStore::take(const std::string& id) const
{
    std::optional<persist::AgentSession> found;
    auto marked = sessions->with([&](SessionEntries& entries) {
        // The mark is set even when no session is stored, so the id of a brand-new chat counts as
        // out too.
        ++entries.out[id];
        // extract unlinks the entry, so the session is moved out rather than copied; an unknown id
        // gives an empty node.
        auto node = entries.sessions.extract(id);
        if (!node.empty())
            found = std::move(node.mapped());
    });
    if (!marked)
        return SessionLease();
    SessionLease lease(sessions, id);
    lease.session = std::move(found);
    return lease;
}

void AgentSessionStore::put(const std::string& id, persist::AgentSession session) const
{
    (void)sessions->with([&](SessionEntries& entries) { entries.sessions.insert_or_assign(id, std::move(session)); });
}

// Does not look at the out marks, so a lease still alive can store the session again through
// put_back.
void AgentSessionStore::remove(const std::string& id) const
{
    (void)sessions->with([&](SessionEntries& entries) { entries.sessions.erase(id); });
}

Result<void> AgentSessionStore::remove_unless_out(const std::string& id) const
{
    // Check and erase happen under one lock, so a take cannot slip in between them.
    auto out = sessions->with([&](SessionEntries& entries) {
        if (entries.out.contains(id))
            return true;
        entries.sessions.erase(id);
        return false;
    });
    if (out && *out)
        return fail(std::string(texts::session_out_for_turn));
    return {};
}

bool AgentSessionStore::is_out(const std::string& id) const
{
    auto out = sessions->with([&](SessionEntries& entries) { return entries.out.contains(id); });
    return out && *out;
}

} // namespace tavrin::app
