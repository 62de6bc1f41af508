#pragma once
// The user's cancel request of a run, shared by the desktop's managed states, the turn
// loop and the command tool.
//
// Thread rules: every member may be called from any thread.

#include <atomic>
#include <mutex>
#include <stop_token>

namespace tavrin::agent {

// The user's cancel request. The turn loop reads it at each iteration head; the
// command tool gets token(), which is requested as soon as the flag is raised.
class CancelFlag {
public:
    void raise();
    // Lowered by the starter of the next run; a token handed out before stays requested.
    void clear();
    [[nodiscard]] bool is_raised() const { return m_raised.load(); }
    [[nodiscard]] const std::atomic<bool>& flag() const { return m_raised; }
    // Requested when the flag is raised (already requested when it is raised now).
    [[nodiscard]] std::stop_token token() const;

private:
    std::atomic<bool> m_raised{false};
    mutable std::mutex m_mutex;
    std::stop_source m_source;
};

} // namespace tavrin::agent
