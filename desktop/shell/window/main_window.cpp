/*
 * Builds the main GTK window from its configuration, reports its changes as events and holds a
 * close until the page has had its say. The per-window state, a Notifier and a CloseHold, hangs on
 * the window as object data, so signal handlers can use it without owning it. A close passes
 * through the delete-event handlers in the order they were connected, may poll for a pending
 * "done", and then asks the page with a timer running beside it. What outlives a callback refers
 * to the window weakly, because any of these ends may destroy it first.
 */
#include "shell/window/main_window.hpp"

#include <chrono>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/dispatch/services.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "shell/view/texts.hpp"

namespace tavrin::shell {

extern const unsigned char tray_icon_png[];
extern const std::size_t tray_icon_png_size;

namespace {

// The last size and frame position sent, in physical pixels. Configure events also arrive when
// nothing changed, and the comparison with these fields keeps repeats from reaching the page.
struct Notifier {
    std::shared_ptr<app::EventSink> events;
    // Starting values that no real window has, so the first configure event reports both size and
    // position.
    int width = -1, height = -1, x = INT32_MIN, y = INT32_MIN;
};

// Paints through a CSS provider on this window's own style context, so child widgets do not get
// the rule. The alpha byte becomes a fraction: 128 / 255.0 is written as 0.502.
void set_background(GtkWidget* window, const Rgba& c)
{
    std::string css =
        fmt::format("window {{ background-color: rgba({}, {}, {}, {:.3f}); }}", c.r, c.g, c.b, c.a / 255.0);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The style context took its own reference, so the provider lives on with the window.
    g_object_unref(provider);
}

// The logo the tray shows too, as PNG bytes; null when it does not decode.
GdkPixbuf* decode_logo()
{
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader)
        return nullptr;
    const bool ok = gdk_pixbuf_loader_write(loader, tray_icon_png, tray_icon_png_size, nullptr) &&
                    gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    // The loader owns the pixbuf it returns. Without this extra reference the unref of the loader
    // below would free it. The caller must release the result.
    if (pixbuf)
        g_object_ref(pixbuf);
    g_object_unref(loader);
    return pixbuf;
}

// The drawn 16 x 16 icon and the logo at the sizes docks, switchers and title bars
// pick from; without the logo the small icon alone.
void set_icons(GtkWindow* window, const WindowIcon& icon)
{
    // Copies the pixels, and the pixbuf keeps the copy alive, so `icon` need not outlive the call.
    // A row is icon_side * 4 bytes, RGBA with 8 bits a channel: 64 bytes for 16 pixels.
    GBytes* bytes = g_bytes_new(icon.data(), icon.size());
    GList* list = g_list_append(nullptr, gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon_side,
                                                                   icon_side, icon_side * 4));
    g_bytes_unref(bytes);
    if (GdkPixbuf* logo = decode_logo()) {
        for (int side : window_icon_sides)
            if (GdkPixbuf* scaled = gdk_pixbuf_scale_simple(logo, side, side, GDK_INTERP_HYPER))
                list = g_list_append(list, scaled);
        g_object_unref(logo);
    }
    gtk_window_set_icon_list(window, list);
    // GTK has taken its own references to the icons; this drops ours together with the list nodes.
    g_list_free_full(list, g_object_unref);
}

void emit(Notifier& n, std::string_view event, const Json& payload)
{
    n.events->emit_written(event, app::WrittenJson(payload));
}

// Turns one configure event into at most two notifications. GTK works in logical pixels, so each
// value is multiplied by the scale factor: a client area of 800 x 600 at scale 2 is reported as
// 1600 x 1200. The size is the client area's, while the position is that of the frame around it.
gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data)
{
    auto& n = *static_cast<Notifier*>(data);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    const int scale = gdk ? gdk_window_get_scale_factor(gdk) : 1;
    const int width = event->width * scale, height = event->height * scale;
    // Stands in for the frame when there is no GDK window to ask.
    GdkRectangle frame{event->x, event->y, event->width, event->height};
    if (gdk)
        gdk_window_get_frame_extents(gdk, &frame);
    const int x = frame.x * scale, y = frame.y * scale;
    if (width != n.width || height != n.height) {
        n.width = width;
        n.height = height;
        emit(n, texts::window_resized, {{"width", width}, {"height", height}});
    }
    if (x != n.x || y != n.y) {
        n.x = x;
        n.y = y;
        emit(n, texts::window_moved, {{"x", x}, {"y", y}});
    }
    // Lets GTK's own handling and the handlers connected later see the event too.
    return FALSE;
}

// What a held close knows: the view its hook runs in, weakly, the ways to the page in
// order, and whether the page was asked already.
struct CloseHold {
    // Weak, because the view can go before the window does. GLib tracks a GWeakRef by its address,
    // so the struct must stay where it was built; hence no copies.
    GWeakRef view;
    std::chrono::milliseconds ceiling;
    PageClose page;
    // Set by the first close request and not cleared again: a held close ends with the window
    // destroyed, so there is no way back to an open window.
    bool asked = false;

    CloseHold(WebKitWebView* v, std::chrono::milliseconds c, PageClose p) : ceiling(c), page(std::move(p))
    {
        g_weak_ref_init(&view, v);
    }
    ~CloseHold() { g_weak_ref_clear(&view); }
    CloseHold(const CloseHold&) = delete;
    CloseHold& operator=(const CloseHold&) = delete;
};

// One pending end of a held close, with the window held weakly: the page's answer and
// the ceiling each end the close, and whichever comes second finds the window gone.
struct CloseEnd {
    GWeakRef window;

    explicit CloseEnd(GtkWidget* w) { g_weak_ref_init(&window, w); }
    ~CloseEnd() { g_weak_ref_clear(&window); }
    CloseEnd(const CloseEnd&) = delete;
    CloseEnd& operator=(const CloseEnd&) = delete;

    void destroy_window()
    {
        // The weak reference yields a strong one or null. The strong one keeps the object valid
        // through the destroy and is given back afterwards.
        if (auto* w = static_cast<GtkWidget*>(g_weak_ref_get(&window))) {
            gtk_widget_destroy(w);
            g_object_unref(w);
        }
    }
};

// The guard makes a page without the hook a no-op, and the closing `true` gives the evaluation a
// plain value as its result, whatever the hook returns.
constexpr std::string_view before_close_script = "window.__tavrinBeforeClose && window.__tavrinBeforeClose(); true;";
constexpr std::string_view close_hold_data = "tavrin-close-hold";
constexpr guint due_poll_ms = 10;

// Runs the page's hook, after the events queued for it when the page has an ordered
// way, and ends the close when it has run or when the ceiling has passed.
void ask_page(GtkWidget* window, CloseHold& hold)
{
    // The ceiling counts from here, not from the close request. It is armed before the page is
    // asked, so a page that hangs or never calls back cannot keep the window open. Each end owns
    // its own CloseEnd; the timer's is freed when its source is removed.
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(hold.ceiling.count()),
        +[](gpointer end) -> gboolean {
            static_cast<CloseEnd*>(end)->destroy_window();
            return G_SOURCE_REMOVE;
        },
        new CloseEnd(window), +[](gpointer end) { delete static_cast<CloseEnd*>(end); });
    if (hold.page.run_in_order) {
        // Shared, because a std::function needs a copyable callable and CloseEnd cannot be copied.
        auto end = std::make_shared<CloseEnd>(window);
        hold.page.run_in_order(std::string(before_close_script), [end] { end->destroy_window(); });
        return;
    }
    auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&hold.view));
    // With neither an ordered way nor a view there is nobody to ask, so the close ends at once
    // instead of at the ceiling.
    if (!view) {
        CloseEnd(window).destroy_window();
        return;
    }
    webkit_web_view_evaluate_javascript(
        view, before_close_script.data(), static_cast<gssize>(before_close_script.size()), nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            // This callback is the sole owner of its CloseEnd and must delete it on success and on
            // failure alike.
            auto* end = static_cast<CloseEnd*>(data);
            // A page that threw or has no hook has nothing to wait for either.
            if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr))
                g_object_unref(value);
            end->destroy_window();
            delete end;
        },
        new CloseEnd(window));
    g_object_unref(view);
}

// A close that waits for a finished turn's "done" to be sent, so the page never stores
// as stopped what the back end has finished; past its ceiling the page is asked anyway.
struct DueWait {
    GWeakRef window;
    std::chrono::steady_clock::time_point until;

    DueWait(GtkWidget* w, std::chrono::steady_clock::time_point u) : until(u) { g_weak_ref_init(&window, w); }
    ~DueWait() { g_weak_ref_clear(&window); }
    DueWait(const DueWait&) = delete;
    DueWait& operator=(const DueWait&) = delete;
};

// Runs every due_poll_ms until no "done" is due or `until` has passed, then asks the page and
// stops. With the default ceilings a close can take about 12 seconds at worst: 10 of polling here,
// then 2 in ask_page.
gboolean poll_due(gpointer data)
{
    auto* wait = static_cast<DueWait*>(data);
    // A strong reference for the length of one tick; each return below this check has to give it
    // back.
    auto* window = static_cast<GtkWidget*>(g_weak_ref_get(&wait->window));
    if (!window)
        return G_SOURCE_REMOVE;
    // Looked up afresh on each tick, because the hold belongs to the window and must not be kept
    // past it.
    auto* hold = static_cast<CloseHold*>(g_object_get_data(G_OBJECT(window), close_hold_data.data()));
    const bool due = hold && hold->page.done_due && hold->page.done_due();
    if (due && std::chrono::steady_clock::now() < wait->until) {
        g_object_unref(window);
        return G_SOURCE_CONTINUE;
    }
    if (hold)
        ask_page(window, *hold);
    g_object_unref(window);
    return G_SOURCE_REMOVE;
}

// Answers TRUE to keep GTK from destroying the window, which ask_page or its timer does later. It
// answers FALSE only when the view is gone: nothing can be saved then, and GTK's default closes
// the window.
gboolean on_close_requested(GtkWidget* window, GdkEvent*, gpointer data)
{
    auto* hold = static_cast<CloseHold*>(data);
    if (hold->asked)
        return TRUE;
    auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&hold->view));
    if (!view)
        return FALSE;
    g_object_unref(view);
    // Set before any waiting starts, so a second click on the close button cannot start a second
    // poll or run the hook twice.
    hold->asked = true;
    log::get(texts::log_target)->info("window close held: the page stores what it shows first");
    if (hold->page.done_due && hold->page.done_due()) {
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, due_poll_ms, poll_due,
            new DueWait(window, std::chrono::steady_clock::now() + done_due_ceiling),
            +[](gpointer wait) { delete static_cast<DueWait*>(wait); });
        return TRUE;
    }
    ask_page(window, *hold);
    return TRUE;
}

} // namespace

// Applies the definition before the window is ever shown, so the window manager sees the final
// hints at the first map. GTK owns the toplevel; the returned pointer carries no reference for the
// caller to release.
GtkWidget* create_main_window(const WindowConfig& config, const WindowIcon& icon)
{
    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(widget);
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, static_cast<int>(config.width), static_cast<int>(config.height));
    GdkGeometry geometry{};
    int hints = 0;
    // One given side is enough to set the hint, and the other gets a value that does not bind: 0
    // for a minimum, 32767 for a maximum. A minimum width of 800 alone gives 800 x 0.
    if (config.min_width || config.min_height) {
        geometry.min_width = static_cast<int>(config.min_width.value_or(0));
        geometry.min_height = static_cast<int>(config.min_height.value_or(0));
        hints |= GDK_HINT_MIN_SIZE;
    }
    if (config.max_width || config.max_height) {
        geometry.max_width = static_cast<int>(config.max_width.value_or(G_MAXINT16));
        geometry.max_height = static_cast<int>(config.max_height.value_or(G_MAXINT16));
        hints |= GDK_HINT_MAX_SIZE;
    }
    if (hints)
        gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
    // A position needs both coordinates. With only one of them given, the window is centred if the
    // definition says so, else placed by the window manager.
    if (config.x && config.y)
        gtk_window_move(window, static_cast<int>(*config.x), static_cast<int>(*config.y));
    else if (config.center)
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(window, config.resizable);
    gtk_window_set_decorated(window, config.decorations);
    gtk_window_set_deletable(window, config.closable);
    gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
    gtk_window_set_keep_above(window, config.always_on_top);
    gtk_window_set_keep_below(window, config.always_on_bottom);
    gtk_window_set_accept_focus(window, config.focusable);
    gtk_window_set_focus_on_map(window, config.focus);
    if (config.visible_on_all_workspaces)
        gtk_window_stick(window);
    if (config.maximized)
        gtk_window_maximize(window);
    if (config.fullscreen)
        gtk_window_fullscreen(window);
    if (config.background_color)
        set_background(widget, *config.background_color);
    set_icons(window, icon);
    return widget;
}

// Call it once per window: setting the same data key again would free the notifier that the
// earlier handlers still point to.
void connect_window_notifications(GtkWidget* window, std::shared_ptr<app::EventSink> events)
{
    // Owned by the window: freed with it, after its handlers are gone.
    auto* notifier = new Notifier{std::move(events)};
    g_object_set_data_full(G_OBJECT(window), "tavrin-window-notifier", notifier,
                           [](gpointer data) { delete static_cast<Notifier*>(data); });
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), notifier);
    // FALSE passes the request on to the next handler, which may hold the close; without one, GTK
    // destroys the window.
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         emit(*static_cast<Notifier*>(data), texts::window_close_requested, Json::object());
                         return FALSE;
                     }),
                     notifier);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         emit(*static_cast<Notifier*>(data), texts::window_focus, {{"focused", true}});
                         return FALSE;
                     }),
                     notifier);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         emit(*static_cast<Notifier*>(data), texts::window_focus, {{"focused", false}});
                         return FALSE;
                     }),
                     notifier);
}

// The handler it connects answers TRUE, which ends the signal's emission. Connected before the
// notifications, it would keep their close report from being sent. Call it once per window, since
// a second hold under the same key frees the first while its handler is still connected.
void hold_close_for_page(GtkWidget* window, WebKitWebView* view, PageClose page, std::chrono::milliseconds ceiling)
{
    // Owned by the window, as the notifier is.
    auto* hold = new CloseHold(view, ceiling, std::move(page));
    g_object_set_data_full(G_OBJECT(window), close_hold_data.data(), hold,
                           [](gpointer data) { delete static_cast<CloseHold*>(data); });
    g_signal_connect(window, "delete-event", G_CALLBACK(on_close_requested), hold);
}

} // namespace tavrin::shell
