#pragma once
// Internal: poll(2) bounded by a deadline and woken at once by a stop request.

#include <functional>
#include <optional>
#include <stop_token>

#include <poll.h>

#include "process/child.hpp"

namespace tavrin::process::detail {

enum class WaitStatus { ready, timed_out, stopped, error };

// An eventfd that becomes readable when the stop is requested; made once for a loop
// that polls many times.
class StopWake {
public:
    explicit StopWake(std::stop_token stop);
    ~StopWake();
    StopWake(const StopWake&) = delete;
    StopWake& operator=(const StopWake&) = delete;
    [[nodiscard]] int fd() const { return m_fd; } // -1 when the token can never stop
    [[nodiscard]] const std::stop_token& token() const { return m_stop; }

private:
    std::stop_token m_stop;
    int m_fd = -1;
    std::optional<std::stop_callback<std::function<void()>>> m_callback;
};

// As poll_until, woken through `wake` (which must outlive the call).
WaitStatus poll_until(pollfd* fds, size_t count, std::optional<SteadyTime> deadline, const StopWake& wake);

// Waits until one of `fds` is ready, the deadline passes or the stop is requested.
// On error, errno holds the cause.
WaitStatus poll_until(pollfd* fds, size_t count, std::optional<SteadyTime> deadline, const std::stop_token& stop);

// Milliseconds left until `deadline` for poll: -1 without one, rounded up, never negative.
int poll_timeout_ms(std::optional<SteadyTime> deadline);

} // namespace tavrin::process::detail
