/*
 * Carries out window commands on the application's main window, looked up afresh for each title,
 * theme and progress call, so those do nothing when no window is found. Compact mode, snapping and
 * state saving go to the geometry object given at construction and fail with an error when there
 * is none. A theme sync colours the window and its view, then writes the theme file only if the
 * value differs from the last one noted.
 */
#include "shell/window/shell_window_ops.hpp"

#include <gtk/gtk.h>

#include "app/window/window_texts.hpp"
#include "app/window/window_theme.hpp"
#include "base/log.hpp"
#include "shell/loading/loading_texts.hpp"
#include "shell/loading/taskbar_progress.hpp"
#include "shell/view/texts.hpp"
#include "shell/window/application.hpp"
#include "shell/window/window_colour.hpp"

namespace tavrin::shell {

Result<void> ShellWindowOps::finish_startup(bool dark)
{
    m_startup.loading_done->store(true);
    // When the interface ended its start-up, for the start-up measurements.
    log::get(texts::log_target)->debug("finish_startup dark={}", dark);
    return show_main_window_once(m_app, dark, *m_startup.window_shown);
}

void ShellWindowOps::set_titlebar_theme(bool dark)
{
    auto main = main_window(m_app);
    // An unrealized window is left as it is, and returning here also skips the write of the theme
    // file.
    if (!main || !gtk_widget_get_realized(main->window))
        return;
    // GTK has no caption colour of its own: the dark variant of the theme stands for it.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
    const Rgba colour = dark ? Rgba{0, 0, 0, 255} : Rgba{255, 255, 255, 255};
    set_window_background(main->window, colour);
    if (main->view)
        set_view_background(main->view, colour);
    log::get(texts::titlebar_target)->info("{} dark={}", texts::titlebar_synced, dark);
    // With no stored value the comparison holds for true and false alike, so the first sync writes
    // the file.
    if (!m_theme_file.empty() && m_stored_dark != dark) {
        if (auto kept = app::write_window_theme(m_theme_file, dark); !kept)
            log::get(texts::titlebar_target)->warn("theme not kept for the next start: {}", kept.error().message);
        m_stored_dark = dark;
    }
}

Result<void> ShellWindowOps::set_title(const std::string& title)
{
    if (auto main = main_window(m_app))
        gtk_window_set_title(GTK_WINDOW(main->window), title.c_str());
    return {};
}

void ShellWindowOps::clear_taskbar_progress()
{
    if (m_progress && main_window(m_app))
        m_progress->reset();
}

Result<void> ShellWindowOps::set_compact_mode(bool compact)
{
    if (!m_geometry)
        return fail(std::string(app::texts::main_window_not_found));
    return m_geometry->set_compact_mode(compact);
}

Result<void> ShellWindowOps::snap_compact_window()
{
    if (!m_geometry)
        return fail(std::string(app::texts::main_window_not_found));
    return m_geometry->snap_compact_window();
}

Result<void> ShellWindowOps::save_window_state(bool maximized)
{
    if (!m_geometry)
        return fail(std::string(app::texts::main_window_not_found));
    return m_geometry->save_window_state(maximized);
}

} // namespace tavrin::shell
