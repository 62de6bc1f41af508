/*
 * Reveals the main window once, either when start-up finishes or when the fallback thread's delay
 * runs out. Both go through show_main_window_once, where a compare-and-swap on the shared flag
 * picks the winner. The winner colours the window, then a heap-allocated RevealRun passes from
 * timer to timer until finish_reveal shows the window, calls done and deletes it. The GTK work
 * runs on the UI thread; a caller on another thread waits on a promise that done fulfils.
 */
#include "shell/loading/reveal.hpp"

#include <future>

#include <gtk/gtk.h>

#include "base/log.hpp"
#include "runtime/pool.hpp"
#include "shell/gtk/ui_call.hpp"
#include "shell/gtk/ui_thread.hpp"
#include "shell/loading/loading_texts.hpp"
#include "shell/loading/splash.hpp"
#include "shell/loading/taskbar_progress.hpp"
#include "shell/window/application.hpp"
#include "shell/window/window_colour.hpp"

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

constexpr int fade_steps = 10;
constexpr guint fade_step_ms = 30; // 300 ms in all
constexpr guint after_fade_ms = 350;

bool composited(GtkWidget* widget)
{
    return gdk_screen_is_composited(gtk_widget_get_screen(widget));
}

// The reveal's timed part on the main loop: the splash fades (opacity steps with a
// compositor, else it is hidden), 350 ms later it is destroyed, then the main window
// is shown and `done` runs. Nothing here sleeps on the loop.
struct RevealRun {
    Application* app;
    int step = 0;
    std::function<void()> done;
};

void finish_reveal(RevealRun* run)
{
    // The slot is emptied before the widget is destroyed, so splash_window cannot hand out a dying
    // widget.
    if (GtkWidget* splash = take_splash())
        gtk_widget_destroy(splash);
    if (auto main = main_window(*run->app))
        gtk_widget_show(main->window);
    run->done();
    delete run;
}

gboolean fade_step(gpointer data)
{
    auto* run = static_cast<RevealRun*>(data);
    GtkWidget* splash = splash_window();
    // The order of the tests matters: step is counted only while a composited splash exists. Steps
    // 1 to 9 set the opacity from 0.9 down to 0.1; the tenth call makes step 10, fails the test
    // and goes on to hide the splash.
    if (splash && composited(splash) && ++run->step < fade_steps) {
        gtk_widget_set_opacity(splash, 1.0 - static_cast<double>(run->step) / fade_steps);
        return G_SOURCE_CONTINUE;
    }
    if (splash)
        gtk_widget_hide(splash);
    g_timeout_add(
        after_fade_ms,
        [](gpointer d) -> gboolean {
            finish_reveal(static_cast<RevealRun*>(d));
            return G_SOURCE_REMOVE;
        },
        run);
    return G_SOURCE_REMOVE;
}

void start_reveal(Application& app, Rgba colour, std::function<void()> done)
{
    if (auto main = main_window(app)) {
        set_window_background(main->window, colour);
        if (main->view)
            set_view_background(main->view, colour);
    }
    auto* run = new RevealRun{&app, 0, std::move(done)};
    GtkWidget* splash = splash_window();
    // Without a splash the window is shown at once. With a compositor the first fade step comes
    // after 30 ms. Otherwise fade_step is called directly, hides the splash and leaves only the
    // 350 ms wait.
    if (!splash)
        finish_reveal(run);
    else if (composited(splash))
        g_timeout_add(fade_step_ms, fade_step, run);
    else
        fade_step(run);
}

} // namespace

Result<void> show_main_window_once(Application& app, bool dark, std::atomic<bool>& window_shown)
{
    bool expected = false;
    // The flag is set here, before the window is visible, so a second caller returns while the
    // fade may still be running.
    if (!window_shown.compare_exchange_strong(expected, true)) {
        log::get(texts::platform_target)->info("{}", texts::already_shown);
        return {};
    }
    const Rgba colour = dark ? dark_background : light_background;
    if (on_ui_thread()) {
        start_reveal(app, colour, [] {});
        return {};
    }
    // Off the UI thread the caller waits for the whole sequence.
    auto latch = std::make_shared<std::promise<void>>();
    auto finished = latch->get_future();
    run_on_ui([&app, colour, latch] { start_reveal(app, colour, [latch] { latch->set_value(); }); });
    // The done callback shares the promise, so it can still be fulfilled after this wait has given
    // up.
    finished.wait_for(std::chrono::seconds(5));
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
        state.loading_done->store(true);
        auto shown = show_main_window_once(app, state.dark, *state.window_shown);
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
