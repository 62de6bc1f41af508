/*
 * Answers page commands by name in two stages. The link and restart commands are matched first and
 * need no window; the four window commands are then mapped to an Op and run on the GtkWindow found
 * above the view. An empty optional means the name is not served here, while a served command that
 * fails yields a Result holding the error. Queries answer a boolean, actions answer null.
 */
#include "shell/view/plugin_commands.hpp"

#include <array>
#include <cctype>

#include <gtk/gtk.h>

#include "app/dispatch/services.hpp"
#include "shell/instance/restart.hpp"
#include "shell/view/texts.hpp"

namespace tavrin::shell {

namespace {

GtkWindow* window_of(GtkWidget* view)
{
    if (!view)
        return nullptr;
    GtkWidget* top = gtk_widget_get_toplevel(view);
    // For a view that sits in no window, GTK returns the topmost ancestor or the view itself, so
    // the result is checked before the cast.
    return top && gtk_widget_is_toplevel(top) && GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

bool is_minimized(GtkWindow* window)
{
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    // There is no GdkWindow before the widget is realized; that counts as not minimized.
    return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

// A move drag from where the pointer is, as a press on the page's drag region starts it.
void start_dragging(GtkWindow* window)
{
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    int x = 0, y = 0;
    if (pointer)
        gdk_device_get_position(pointer, nullptr, &x, &y);
    // The drag takes root coordinates, which is what the device position gives, and button 1 as
    // the one held. Without a pointer device it starts from 0,0.
    gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
}

void toggle_maximize(GtkWindow* window)
{
    // A window of fixed size is left as it is, and the command still answers null.
    if (!gtk_window_get_resizable(window))
        return;
    if (gtk_window_is_maximized(window))
        gtk_window_unmaximize(window);
    else
        gtk_window_maximize(window);
}

Result<Json> open_link(const Json& args, app::Opener& opener)
{
    auto path = args.is_object() ? args.find("path") : args.end();
    if (!args.is_object() || path == args.end() || !path->is_string())
        return fail(std::string(texts::open_path_missing));
    const auto& address = path->get_ref<const std::string&>();
    if (!is_openable_link(address))
        return failf(fmt::runtime(texts::open_scheme_refused), address);
    TRY(opener.open(address));
    return Json(nullptr);
}

} // namespace

bool is_openable_link(std::string_view address)
{
    static constexpr std::array<std::string_view, 4> prefixes = {"http://", "https://", "mailto:", "tel:"};
    // Bytes are read as unsigned so that those of UTF-8 text (0x80 and up) are not negative and
    // taken for control characters.
    for (unsigned char c : address)
        if (c <= 0x20 || c == 0x7f)
            return false;
    for (auto prefix : prefixes) {
        // Something must follow the prefix: "tel:" alone is refused, "tel:1" goes on to the
        // comparison.
        if (address.size() <= prefix.size())
            continue;
        bool same = true;
        for (size_t i = 0; i < prefix.size() && same; ++i)
            same = std::tolower(static_cast<unsigned char>(address[i])) == prefix[i];
        if (same)
            return true;
    }
    return false;
}

std::optional<Result<Json>> serve_plugin_command(std::string_view name, const Json& args, GtkWidget* view,
                                                 app::Opener& opener)
{
    if (name == "plugin:shell|open")
        return std::optional<Result<Json>>(open_link(args, opener));
    if (name == "plugin:process|restart") {
        auto restarted = request_restart();
        if (!restarted)
            return std::optional<Result<Json>>(fail(std::move(restarted.error())));
        return std::optional<Result<Json>>(Json(nullptr));
    }

    enum class Op { is_maximized, is_minimized, start_dragging, toggle_maximize };
    std::optional<Op> op;
    if (name == "plugin:window|is_maximized")
        op = Op::is_maximized;
    else if (name == "plugin:window|is_minimized")
        op = Op::is_minimized;
    else if (name == "plugin:window|start_dragging")
        op = Op::start_dragging;
    else if (name == "plugin:window|internal_toggle_maximize")
        op = Op::toggle_maximize;
    // Decided before the window lookup, so an unserved name gives nothing rather than the
    // missing-window error.
    if (!op)
        return std::nullopt;

    GtkWindow* window = window_of(view);
    if (!window)
        return std::optional<Result<Json>>(fail(std::string(texts::main_window_missing)));
    Json answer(nullptr);
    switch (*op) {
    case Op::is_maximized:
        answer = gtk_window_is_maximized(window) != FALSE;
        break;
    case Op::is_minimized:
        answer = is_minimized(window);
        break;
    case Op::start_dragging:
        start_dragging(window);
        break;
    case Op::toggle_maximize:
        toggle_maximize(window);
        break;
    }
    return std::optional<Result<Json>>(std::move(answer));
}

} // namespace tavrin::shell
