#pragma once
// Internal: poll(2) bounded by a deadline and woken at once by a stop request.

#include <optional>
#include <stop_token>

#include <poll.h>

#include "process/child.hpp"

namespace tavrin::process::detail {

enum class WaitStatus { ready, timed_out, stopped, error };

// Waits until one of `fds` is ready, the deadline passes or the stop is requested.
// On error, errno holds the cause.
WaitStatus poll_until(pollfd* fds, size_t count, std::optional<SteadyTime> deadline, const std::stop_token& stop);

// Milliseconds left until `deadline` for poll: -1 without one, rounded up, never negative.
int poll_timeout_ms(std::optional<SteadyTime> deadline);

} // namespace tavrin::process::detail
