/*
 * Animates the main window's title from a background thread. The thread only composes each title
 * and posts it; the window is looked up on the UI thread when the post runs, so a missing one is
 * just skipped.
 */
#include "shell/loading/title_spinner.hpp"

#include <gtk/gtk.h>

#include "app/window/window_texts.hpp"
#include "runtime/pool.hpp"
#include "shell/gtk/ui_thread.hpp"
#include "shell/window/application.hpp"

namespace tavrin::shell {

namespace {

// Posted, not waited for: the spinner never holds the UI thread up.
void set_title_later(Application& app, std::string title)
{
    post_to_ui([&app, title = std::move(title)] {
        if (auto main = main_window(app))
            gtk_window_set_title(GTK_WINDOW(main->window), title.c_str());
    });
}

} // namespace

std::string spinner_title(size_t i)
{
    // The index wraps: with ten frames, 12 gives 12 % 10 = 2, the third frame.
    return std::string(app::texts::full_title) + "  " + std::string(spinner_frames[i % std::size(spinner_frames)]);
}

std::jthread start_title_spinner_thread(Application& app, std::shared_ptr<std::atomic<bool>> loading_done,
                                        std::chrono::milliseconds period)
{
    return std::jthread([&app, loading_done = std::move(loading_done), period](std::stop_token stop) {
        for (size_t i = 0; !loading_done->load(); i = (i + 1) % std::size(spinner_frames)) {
            set_title_later(app, spinner_title(i));
            // A false return ends the thread with a frame still in the title; only `loading_done`
            // leads to the plain title below.
            if (!runtime::sleep_for(period, stop))
                return;
        }
        set_title_later(app, std::string(app::texts::full_title));
    });
}

} // namespace tavrin::shell
