#pragma once
// The one reveal of the hidden main window at the end of start-up.
//
// StartupState holds the two start-up flags, shared with the threads that read them;
// each only ever goes from false to true. show_main_window_once settles who reveals
// the window (finish_startup or the auto-show thread) with a compare-and-swap on
// `window_shown`: the winner colours the window and its view (#0F172A dark, #FFFFFF
// light), fades the splash out (300 ms), waits 350 ms, destroys it and shows the window
// without asking for focus; every later call only logs "finish_startup: window already
// shown (timeout path)". The timed steps run as main-loop timers: called on the UI
// thread, the function returns once they are scheduled (at once without a splash);
// called elsewhere it waits for them.
//
// The auto-show thread sleeps 1.5 s; when the window is not shown by then, it ends
// loading and reveals it on the background of the state's theme (light unless the page
// last showed dark), and logs "auto-show timeout: window
// revealed (JS-independent fallback)" after clearing the taskbar progress; a failed reveal is logged ("safety timeout show
// failed: …") and the window is shown anyway.
//
// Thread rules: show_main_window_once from any thread (window work goes to the UI
// thread); the Application must outlive the auto-show thread.

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "base/error.hpp"

namespace tavrin::shell {

class Application;

struct StartupState {
    std::shared_ptr<std::atomic<bool>> loading_done = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> window_shown = std::make_shared<std::atomic<bool>>(false);
    // The theme the page showed last (window_theme.hpp): the reveal without the page
    // paints in it, as the page will.
    bool dark = false;
};

Result<void> show_main_window_once(Application& app, bool dark, std::atomic<bool>& window_shown);

inline constexpr std::chrono::milliseconds auto_show_delay{1500};

class TaskbarProgress;

// `progress` (may be null) is reset after a reveal by the thread.
std::jthread start_auto_show_thread(Application& app, StartupState state,
                                    std::chrono::milliseconds delay = auto_show_delay,
                                    std::shared_ptr<TaskbarProgress> progress = nullptr);

} // namespace tavrin::shell
