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

// A toplevel GtkWindow with the definition's title, size, minimum (and maximum) size,
// centring, resizability, decorations, taskbar and stacking flags, background and
// `icon`. It is not shown: the definition's `visible` is for the caller to honour.
// `transparent` is not applied (see WindowConfig).
GtkWidget* create_main_window(const WindowConfig& config, const WindowIcon& icon);

// Sends the window's notifications to `events` for as long as the window lives. The
// close request is only reported; whoever owns the window decides what closing does.
void connect_window_notifications(GtkWidget* window, std::shared_ptr<app::EventSink> events);

} // namespace tavrin::shell
