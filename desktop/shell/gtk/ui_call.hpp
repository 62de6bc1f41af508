#pragma once
// Runs a task on the UI thread and waits for it: at once when the caller is the UI
// thread, else posted to the main loop and waited for at most `timeout`.
// Thread rules: any thread. A task that the main loop does not reach in time still
// runs later; its effects then come late, and the caller gets false.

#include <chrono>
#include <functional>

namespace tavrin::shell {

bool run_on_ui(std::function<void()> task, std::chrono::milliseconds timeout = std::chrono::seconds(5));

} // namespace tavrin::shell
