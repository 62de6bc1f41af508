/*
 * Puts the application's icon and menu into the desktop's tray and carries out what the menu asks.
 * Tray::create() builds the menu, checks the embedded PNG, writes it to a private folder and
 * points the indicator at it; if the write fails, the icon is set by name alone. Menu clicks go
 * through tray_menu_handler(). State is the user data of the signal handlers, so it must stay at
 * one address for as long as they are connected.
 */
#include "shell/tray/tray.hpp"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/atomic_file.hpp"
#include "base/panic.hpp"
#include "shell/window/application.hpp"

namespace tavrin::shell {

extern const unsigned char tray_icon_png[];
extern const std::size_t tray_icon_png_size;

namespace {

constexpr const char* icon_name = "tavrin-tray";

GdkPixbuf* decode_icon()
{
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    GError* error = nullptr;
    // Writing may accept data that is cut short; closing the loader makes it finish and report
    // that.
    const bool ok = loader && gdk_pixbuf_loader_write(loader, tray_icon_png, tray_icon_png_size, &error) &&
                    gdk_pixbuf_loader_close(loader, &error);
    if (!ok) {
        std::string why = error ? error->message : "no PNG loader";
        g_clear_error(&error);
        panic("Failed to decode tray icon: " + why);
    }
    // The loader owns the pixbuf, so a reference is taken before the loader is released; the
    // caller must unref the result.
    GdkPixbuf* pixbuf = GDK_PIXBUF(g_object_ref(gdk_pixbuf_loader_get_pixbuf(loader)));
    g_object_unref(loader);
    return pixbuf;
}

// The indicator takes its icon by name from a folder: the decoded pixels go there.
std::filesystem::path icon_folder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // Unset, empty or relative values are passed over. The fallback carries the user's id, as in
    // "tavrin-icons-1000" for uid 1000, so users who share the temporary folder get different
    // names.
    if (runtime && runtime[0] == '/')
        return std::filesystem::path(runtime) / "tavrin" / "icons";
    return std::filesystem::temp_directory_path() / ("tavrin-icons-" + std::to_string(::geteuid()));
}

void add_to_icon_search_path(const std::string& folder)
{
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    gchar** path = nullptr;
    gint count = 0;
    gtk_icon_theme_get_search_path(theme, &path, &count);
    bool present = false;
    for (gint i = 0; i < count && !present; ++i)
        present = folder == path[i];
    g_strfreev(path);
    if (!present)
        gtk_icon_theme_append_search_path(theme, folder.c_str());
}

void show_and_focus(GtkWidget* window)
{
    gtk_widget_show(window);
    gtk_window_present(GTK_WINDOW(window));
}

} // namespace

Result<void> write_tray_icon(const std::filesystem::path& folder, std::string_view png)
{
    TRY(create_dirs(folder, FileMode::secret));
    struct stat st {};
    // lstat() does not follow a link, so a link in the folder's place fails the directory test
    // below even if it points to a folder of ours.
    if (::lstat(folder.c_str(), &st) != 0)
        return fail(Error::from_errno(errno));
    // Mask 077 picks the group and other bits: 0700 & 077 is 0 and passes, 0750 & 077 is 050 and
    // is refused. This matters for a folder that existed before the call.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        return fail("the icon folder is not ours alone: " + folder.string());
    return write_atomic(folder / (std::string(icon_name) + ".png"), png, FileMode::secret);
}

void tray_menu_handler(Application& app, std::string_view id, const std::function<void()>& quit)
{
    if (id == "show") {
        if (auto main = main_window(app))
            show_and_focus(main->window);
    } else if (id == "hide") {
        if (auto main = main_window(app))
            gtk_widget_hide(main->window);
    } else if (id == "quit") {
        quit();
    }
}

void quit_with_watchdog(GtkWidget* main)
{
    // Started before the loop is asked to end, and detached, as nothing joins it. _Exit() runs no
    // destructors or exit handlers, so it does not wait for what still runs; if main returns
    // within the 800 ms, the process ends then.
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        std::_Exit(0);
    }).detach();
    // The main window closes as the window system's close does: the page stores the
    // running turn first, and the window's end ends the loop.
    if (main && gtk_widget_get_realized(main))
        gtk_window_close(GTK_WINDOW(main));
    else
        gtk_main_quit();
}

void quit_with_watchdog(const Application& app)
{
    auto main = main_window(app);
    quit_with_watchdog(main ? main->window : nullptr);
}

struct Tray::State {
    Application* app;
    std::function<void()> quit;
    std::function<void(bool)> shown;
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;
};

Result<std::unique_ptr<Tray>> Tray::create(Application& app, std::function<void()> quit,
                                           std::function<void(bool)> shown)
{
    auto state = std::make_unique<State>();
    state->app = &app;
    state->quit = std::move(quit);
    state->shown = std::move(shown);

    state->menu = gtk_menu_new();
    // A new menu has a floating reference; sinking it makes State an owner, and ~Tray() gives that
    // reference back.
    g_object_ref_sink(state->menu);
    for (const auto& entry : tray_menu_entries) {
        GtkWidget* item = entry.id.empty() ? gtk_separator_menu_item_new()
                                           : gtk_menu_item_new_with_label(std::string(entry.label).c_str());
        if (!entry.id.empty()) {
            // The pointer is stored without a copy and later read as a C string. That holds
            // because the ids come from string literals: static and NUL-terminated.
            g_object_set_data(G_OBJECT(item), "tavrin-id", const_cast<char*>(entry.id.data()));
            g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer data) {
                                 auto* s = static_cast<State*>(data);
                                 const char* id =
                                     static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tavrin-id"));
                                 tray_menu_handler(*s->app, id ? id : "", s->quit);
                             }),
                             state.get());
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(state->menu), item);
        gtk_widget_show(item);
    }

    // Decoded only to know it is whole; the indicator reads the file itself.
    g_object_unref(decode_icon());
    const auto folder = icon_folder();
    std::string icon_dir;
    if (write_tray_icon(folder, std::string_view(reinterpret_cast<const char*>(tray_icon_png), tray_icon_png_size)))
        icon_dir = folder.string();

    state->indicator = app_indicator_new("tavrin", icon_name, APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!state->indicator) {
        g_object_unref(state->menu);
        return fail("the tray icon could not be built");
    }
    if (!icon_dir.empty()) {
        // Without a watcher the indicator falls back to a status icon and looks for this
        // folder in the default theme's search path, reading past the end of that list
        // when the folder is missing (off mapped memory under AddressSanitizer's heap).
        // Already there, the lookup stops at it.
        add_to_icon_search_path(icon_dir);
        app_indicator_set_icon_theme_path(state->indicator, icon_dir.c_str());
    }
    app_indicator_set_icon_full(state->indicator, icon_name, std::string(tray_tooltip).c_str());
    app_indicator_set_title(state->indicator, std::string(tray_tooltip).c_str());
    app_indicator_set_menu(state->indicator, GTK_MENU(state->menu));
    app_indicator_set_status(state->indicator, APP_INDICATOR_STATUS_ACTIVE);
    // The indicator registers with the host's watcher asynchronously; without a session
    // bus or a host it never connects.
    if (state->shown) {
        g_signal_connect(state->indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                         G_CALLBACK(+[](AppIndicator*, gboolean connected, gpointer data) {
                             static_cast<State*>(data)->shown(connected != FALSE);
                         }),
                         state.get());
        gboolean connected = FALSE;
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(state->indicator), "connected"))
            g_object_get(state->indicator, "connected", &connected, nullptr);
        // The signal tells only of changes, so the present state is passed on once here.
        state->shown(connected != FALSE);
    }
    // Moving the unique_ptr leaves State where it is, so the pointers given to the handlers stay
    // valid.
    return std::unique_ptr<Tray>(new Tray(std::move(state)));
}

Tray::Tray(std::unique_ptr<State> state) : m_state(std::move(state)) {}

Tray::~Tray()
{
    if (m_state->indicator) {
        // Done first, so that a change signalled while the indicator goes away cannot call `shown`
        // through a State about to be freed.
        g_signal_handlers_disconnect_by_data(m_state->indicator, m_state.get());
        g_object_unref(m_state->indicator);
    }
    if (m_state->menu) {
        gtk_widget_destroy(m_state->menu);
        g_object_unref(m_state->menu);
    }
}

} // namespace tavrin::shell
