#pragma once
// Running work on the GTK main thread (the default GLib main context).
// Thread rules: post_to_ui may be called from any thread; the task runs later on the
// main loop, in posting order among tasks of one thread. on_ui_thread is true only on
// the thread that runs the main loop, while it runs it.

#include <functional>

namespace tavrin::shell {

void post_to_ui(std::function<void()> task);

bool on_ui_thread();

} // namespace tavrin::shell
