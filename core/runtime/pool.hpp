#pragma once
// The process-wide worker pool and stop-aware sleeps. Tasks posted here must not block
// without a bound: a wait takes a deadline, or a stop token that a user action
// requests. Only a generation's event pump holds its worker for a whole turn, on the
// cancel flag's token, and one generation runs at a time (docs/development.md).

#include <chrono>
#include <functional>
#include <stop_token>

namespace tavrin::runtime {

// Runs `task` on the pool. Exceptions escaping a task are logged and swallowed.
void post(std::function<void()> task);

// Sleeps `d`; false when the stop was requested first (returns within a few ms of it).
bool sleep_for(std::chrono::milliseconds d, std::stop_token stop = {});

} // namespace tavrin::runtime
