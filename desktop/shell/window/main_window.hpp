#pragma once
// The main window as its definition in the application context describes it, and its
// notifications to the page: "window-resized" {width, height} and "window-moved"
// {x, y} in physical pixels (the frame's top-left corner), "window-close-requested" {}
// and "window-focus" {focused}.
//
// Thread rules: the UI thread only.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "page/context/generated_context.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace tavrin::app {
class EventSink;
}

namespace tavrin::shell {

// The logo's sides in the window's icon list, beside the drawn 16 x 16 `icon`.
inline constexpr int window_icon_sides[] = {32, 48, 64, 128, 256};

// The class in every window's WM_CLASS, which the launcher entry's StartupWMClass names.
inline constexpr const char* window_class = "Tavrin";

// A toplevel GtkWindow with the definition's title, size, minimum (and maximum) size,
// centring, resizability, decorations, taskbar and stacking flags, background and
// icons (`icon` and the logo at window_icon_sides). It is not shown: the definition's `visible` is for the caller to honour.
// `transparent` is not applied (see WindowConfig).
GtkWidget* create_main_window(const WindowConfig& config, const WindowIcon& icon);

// Sends the window's notifications to `events` for as long as the window lives. The
// close request is only reported; whoever owns the window decides what closing does.
void connect_window_notifications(GtkWidget* window, std::shared_ptr<app::EventSink> events);

// How long a close waits for the page before the window goes anyway.
inline constexpr std::chrono::milliseconds page_close_ceiling{2000};

// How long a close waits for a finished turn's "done" to go out before it asks the page.
inline constexpr std::chrono::milliseconds done_due_ceiling{10000};

// The ways a close reaches the page in order with what the back end tells it.
struct PageClose {
    // Whether a finished turn's "done" is still to be sent (it is being stored).
    std::function<bool()> done_due;
    // Runs a script after the events queued before it, then calls back (the page's
    // event stream, WebEventSink::run_in_order). Empty: the script runs at once.
    std::function<void(std::string, std::function<void()>)> run_in_order;
};

// A close request of the window system holds the window until the page in `view` has
// run its before-close hook (it saves what it must keep), or until `ceiling` has
// passed; then the window is destroyed. The hook runs once no finished turn's "done"
// is due (at most done_due_ceiling) and after the events queued before it, so the page
// has heard the end of a turn the back end finished. Connect it after the
// notifications, so the close request is still reported. Further requests while it
// waits change nothing.
void hold_close_for_page(GtkWidget* window, WebKitWebView* view, PageClose page = {},
                         std::chrono::milliseconds ceiling = page_close_ceiling);

} // namespace tavrin::shell
