#pragma once
// The taskbar button's progress while the interface loads. On Linux desktops that show
// one (docks, taskbars that follow the Unity launcher API) it is the
// com.canonical.Unity.LauncherEntry "Update" signal on the session bus; without a bus
// nothing happens. Tests record through the interface.
//
// The progress thread sets 0, 1, …, 90 out of 100, one step every 20 ms, and stops
// early once the main window is shown; the indicator is left as it is until reset.
//
// Thread rules: TaskbarProgress may be called from any thread.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace tavrin::shell {

class TaskbarProgress {
public:
    virtual ~TaskbarProgress() = default;
    virtual void set(int value) = 0; // out of 100, shown
    virtual void reset() = 0;        // no indicator
};

// The LauncherEntry signal for the application "application://<desktop_id>".
std::shared_ptr<TaskbarProgress> launcher_entry_progress(std::string desktop_id);

inline constexpr int progress_last_value = 90;
inline constexpr std::chrono::milliseconds progress_step{20};

std::jthread start_taskbar_progress_thread(std::shared_ptr<TaskbarProgress> progress,
                                           std::shared_ptr<std::atomic<bool>> window_shown,
                                           std::chrono::milliseconds step = progress_step);

} // namespace tavrin::shell
