/*
 * Keeps the application's windows by label. Each map value is a heap-allocated Entry that is also
 * the data of the window's "destroy" handler, so whoever removes an Entry first must disconnect
 * that handler, unless it is the handler itself.
 */
#include "shell/window/application.hpp"

#include <gtk/gtk.h>

namespace tavrin::shell {

struct Application::Entry {
    Application* owner;
    std::string label;
    AppWindow window;
    gulong destroy_handler = 0;
};

Application::~Application()
{
    // The windows are not destroyed here, only forgotten; one that outlives this object must not
    // call back into it.
    for (auto& [label, entry] : m_windows) {
        g_signal_handler_disconnect(entry->window.window, entry->destroy_handler);
        delete entry;
    }
}

void Application::add_window(std::string label, AppWindow window)
{
    auto* entry = new Entry{this, label, window};
    entry->destroy_handler = g_signal_connect(window.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                                                  auto* e = static_cast<Entry*>(data);
                                                  // Erase before delete, as the key is read from the
                                                  // entry.
                                                  e->owner->m_windows.erase(e->label);
                                                  delete e;
                                              }),
                                              entry);
    if (auto old = m_windows.find(label); old != m_windows.end()) {
        // Otherwise the old window's end would erase the new entry, which has the same label.
        g_signal_handler_disconnect(old->second->window.window, old->second->destroy_handler);
        delete old->second;
        m_windows.erase(old);
    }
    m_windows.emplace(std::move(label), entry);
}

std::optional<AppWindow> Application::window(std::string_view label) const
{
    auto it = m_windows.find(label);
    if (it == m_windows.end())
        return std::nullopt;
    return it->second->window;
}

std::optional<AppWindow> main_window(const Application& app)
{
    return app.window(main_window_label);
}

} // namespace tavrin::shell
