/*
 * Queues closures on the default GLib main context and tells whether the calling thread owns that
 * context.
 */
#include "shell/gtk/ui_thread.hpp"

#include <glib.h>

namespace tavrin::shell {

void post_to_ui(std::function<void()> task)
{
    auto* heap = new std::function<void()>(std::move(task));
    // The destroy notify frees the closure, also when the source is removed before it runs.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool on_ui_thread()
{
    return g_main_context_is_owner(g_main_context_default()) != 0;
}

} // namespace tavrin::shell
