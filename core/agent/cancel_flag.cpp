#include "agent/cancel_flag.hpp"

namespace tavrin::agent {

void CancelFlag::raise()
{
    // The flag goes up under the lock and the source is requested outside it (its
    // callbacks may take locks of their own). clear() replaces the source whenever it
    // finds the flag up, so a late request never reaches a token of the next run.
    std::stop_source source;
    {
        std::lock_guard lock(m_mutex);
        m_raised.store(true);
        source = m_source;
    }
    source.request_stop();
}

void CancelFlag::clear()
{
    std::lock_guard lock(m_mutex);
    const bool was_raised = m_raised.exchange(false);
    if (was_raised || m_source.stop_requested())
        m_source = std::stop_source();
}

std::stop_token CancelFlag::token() const
{
    std::lock_guard lock(m_mutex);
    return m_source.get_token();
}

} // namespace tavrin::agent
