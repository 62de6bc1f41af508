/*
 * Reveals the hidden main window once, either when startup finishes or when the auto-show delay
 * runs out. Both paths go through show_main_window_once(), where `window_shown` decides which of
 * them does the work, and the GTK calls are handed to the UI thread.
 */
#include "shell/reveal.hpp"

#include <gtk/gtk.h>

#include "base/log.hpp"
#include "runtime/pool.hpp"
#include "shell/application.hpp"
#include "shell/startup_texts.hpp"
#include "shell/taskbar_progress.hpp"
#include "shell/ui_call.hpp"
#include "shell/window_colour.hpp"

namespace tavrin::shell {

namespace {

constexpr Rgba dark_background{15, 23, 42, 255};
constexpr Rgba light_background{255, 255, 255, 255};

void show_main(Application& app)
{
    run_on_ui([&app] {
        if (auto main = main_window(app))
            gtk_widget_show(main->window);
    });
}

} // namespace

Result<void> show_main_window_once(Application& app, bool dark, std::atomic<bool>& window_shown)
{
    bool expected = false;
    // Check and set are one atomic step, so of two concurrent callers only one finds false and
    // goes on. If finish_startup(true) comes first, the dark background stands and a later call
    // with `dark` false changes nothing.
    if (!window_shown.compare_exchange_strong(expected, true)) {
        log::get(texts::platform_target)->info("{}", texts::already_shown);
        return {};
    }
    const Rgba colour = dark ? dark_background : light_background;
    // The colours go on before the window is shown, so it does not appear in another one first.
    run_on_ui([&app, colour] {
        if (auto main = main_window(app)) {
            set_window_background(main->window, colour);
            if (main->view)
                set_view_background(main->view, colour);
        }
    });
    show_main(app);
    return {};
}

std::jthread start_auto_show_thread(Application& app, StartupState state, std::chrono::milliseconds delay,
                                    std::shared_ptr<TaskbarProgress> progress)
{
    return std::jthread([&app, state = std::move(state), delay, progress = std::move(progress)](std::stop_token stop) {
        if (!runtime::sleep_for(delay, stop))
            return;
        if (state.window_shown->load())
            return;
        // Set before the reveal, as finish_startup() does, so what waits for the end of loading
        // stops.
        state.loading_done->store(true);
        auto shown = show_main_window_once(app, false, *state.window_shown);
        if (!shown) {
            log::get(texts::desktop_target)->warn("{}{}", texts::auto_show_failed, shown.error().message);
            state.window_shown->store(true);
            show_main(app);
        }
        if (progress)
            progress->reset();
        log::get(texts::desktop_target)->info("{}", texts::auto_show_done);
    });
}

} // namespace tavrin::shell
