#pragma once
// The main window as its definition in the application context describes it, and its
// notifications to the page: "window-resized" {width, height} and "window-moved"
// {x, y} in physical pixels (the frame's top-left corner), "window-close-requested" {}
// and "window-focus" {focused}.
//
// Thread rules: the UI thread only.

#include <memory>

#include "shell/context/generated_context.hpp"

typedef struct _GtkWidget GtkWidget;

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

} // namespace tavrin::shell
