/*
 * Shows a small undecorated window that a timer repaints, and keeps it in one atomic pointer.
 * create_splash builds the window, its masks and the timer; each tick raises a counter and queues
 * a redraw, and on_draw turns the counter into a frame. wait_for_splash_paint runs the loop until
 * on_draw has set the painted flag. Whoever takes the pointer out of the slot must destroy the
 * widget, whose destroy handler stops the timer.
 */
#include "shell/loading/splash.hpp"

#include <atomic>

#include <gtk/gtk.h>

#include "shell/loading/splash_paint.hpp"

namespace tavrin::shell {

namespace {

std::atomic<GtkWidget*> g_splash{nullptr};
std::atomic<std::uint64_t> g_tick{0};
std::atomic<bool> g_painted{false};
constexpr guint tick_ms = 200;

// The frame as an image; with `transparent` the key colour becomes fully transparent.
cairo_surface_t* frame_surface(std::uint64_t t, bool transparent)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, splash_width, splash_height);
    cairo_t* cr = cairo_create(surface);
    paint_splash_frame(cr, splash_width, splash_height, t);
    cairo_destroy(cr);
    if (transparent) {
        cairo_surface_flush(surface);
        unsigned char* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        for (int y = 0; y < splash_height; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(data + y * stride);
            // The mask drops the alpha byte: the opaque pixel 0xFFFF00FF compares as 0xFF00FF and
            // becomes 0, which is fully transparent.
            for (int x = 0; x < splash_width; ++x)
                if ((row[x] & 0xFFFFFF) == splash_key_colour)
                    row[x] = 0;
        }
        cairo_surface_mark_dirty(surface);
    }
    return surface;
}

// Where the splash draws: everything but the key colour. The drawn parts do not move
// from frame to frame (only their colours change), so one mask serves every frame.
cairo_region_t* drawn_region()
{
    cairo_surface_t* frame = frame_surface(0, true);
    cairo_region_t* region = gdk_cairo_region_create_from_surface(frame);
    cairo_surface_destroy(frame);
    return region;
}

gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer)
{
    g_painted.store(true);
    const bool composited = gdk_screen_is_composited(gtk_widget_get_screen(widget));
    cairo_surface_t* frame = frame_surface(g_tick.load(), composited);
    // SOURCE replaces the window's pixels, alpha included; the default OVER would keep what lies
    // beneath the frame's transparent pixels.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, frame, 0, 0);
    cairo_paint(cr);
    cairo_surface_destroy(frame);
    return TRUE;
}

} // namespace

void create_splash()
{
    if (g_splash.load())
        return;
    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(widget);
    gtk_window_set_title(window, "");
    gtk_window_set_role(window, "splash");
    gtk_window_set_decorated(window, FALSE);
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_SPLASHSCREEN);
    gtk_window_set_skip_taskbar_hint(window, TRUE);
    gtk_window_set_skip_pager_hint(window, TRUE);
    gtk_window_set_keep_above(window, TRUE);
    gtk_window_set_accept_focus(window, FALSE);
    gtk_window_set_focus_on_map(window, FALSE);
    gtk_window_set_resizable(window, FALSE);
    gtk_widget_set_size_request(widget, splash_width, splash_height);
    gtk_widget_set_app_paintable(widget, TRUE);

    GdkScreen* screen = gtk_widget_get_screen(widget);
    // The visual must be set before the window is realized, which happens at the latest in
    // gtk_widget_show below.
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen); rgba && gdk_screen_is_composited(screen))
        gtk_widget_set_visual(widget, rgba);

    // The primary monitor's rectangle (the first one when none is marked primary).
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor)
        monitor = gdk_display_get_monitor(display, 0);
    GdkRectangle area{0, 0, 0, 0};
    if (monitor)
        gdk_monitor_get_geometry(monitor, &area);
    // Centres the window: on a 1920 × 1080 monitor at 0, 0 this gives x = (1920 − 220) / 2 = 850
    // and y = (1080 − 250) / 2 = 415.
    gtk_window_move(window, area.x + (area.width - splash_width) / 2, area.y + (area.height - splash_height) / 2);

    g_signal_connect(widget, "draw", G_CALLBACK(on_draw), nullptr);
    cairo_region_t* region = drawn_region();
    // Without a compositor pixels cannot be transparent, so the window itself is cut to the drawn
    // region. The input shape is set in both cases and lets clicks outside the drawing pass.
    if (!gdk_screen_is_composited(screen))
        gtk_widget_shape_combine_region(widget, region);
    gtk_widget_input_shape_combine_region(widget, region);
    cairo_region_destroy(region);

    const guint timer = g_timeout_add(
        tick_ms,
        [](gpointer data) -> gboolean {
            ++g_tick;
            gtk_widget_queue_draw(static_cast<GtkWidget*>(data));
            return G_SOURCE_CONTINUE;
        },
        widget);
    g_signal_connect(widget, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer timer) {
                         g_source_remove(GPOINTER_TO_UINT(timer));
                         // A copy, because compare_exchange_strong overwrites its first argument
                         // on a mismatch. The slot is cleared only if it still holds this widget.
                         GtkWidget* self = w;
                         g_splash.compare_exchange_strong(self, nullptr);
                     }),
                     GUINT_TO_POINTER(timer));
    g_splash.exchange(widget);
    gtk_widget_show(widget);
}

void wait_for_splash_paint(std::chrono::milliseconds limit)
{
    if (!g_splash.load())
        return;
    bool late = false;
    // The guard timer also wakes the blocking iteration below, so the wait ends even if no draw
    // event comes.
    const guint guard = g_timeout_add(
        static_cast<guint>(limit.count()),
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &late);
    while (!g_painted.load() && !late)
        gtk_main_iteration_do(TRUE);
    // A guard that has fired has removed itself; one still pending must go, because it points at
    // the local variable.
    if (!late)
        g_source_remove(guard);
    gdk_display_flush(gdk_display_get_default());
}

GtkWidget* splash_window()
{
    return g_splash.load();
}

GtkWidget* take_splash()
{
    return g_splash.exchange(nullptr);
}

std::uint64_t splash_tick()
{
    return g_tick.load();
}

} // namespace tavrin::shell
