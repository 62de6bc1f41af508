/*
 * Guards one install record with a mutex, so claim() tests and sets it in one step and two callers
 * cannot both win.
 */
#include "update/update_state.hpp"

namespace tavrin::update {

std::optional<InstalledUpdate> UpdateState::installed() const
{
    std::lock_guard lock(m_mutex);
    return m_installed;
}

bool UpdateState::installing() const
{
    std::lock_guard lock(m_mutex);
    return m_installing;
}

UpdateState::Claim UpdateState::claim()
{
    std::lock_guard lock(m_mutex);
    if (m_installed)
        return Claim::installed;
    if (m_installing)
        return Claim::installing;
    m_installing = true;
    return Claim::claimed;
}

void UpdateState::finish(std::optional<InstalledUpdate> done)
{
    std::lock_guard lock(m_mutex);
    m_installing = false;
    // An empty `done` leaves m_installed unset, so the next claim() can succeed.
    if (done)
        m_installed = std::move(done);
}

UpdateState& process_update_state()
{
    static UpdateState state;
    return state;
}

} // namespace tavrin::update
