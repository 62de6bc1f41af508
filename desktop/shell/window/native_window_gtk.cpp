/*
 * Carries out window operations on a GTK window for callers on any thread. A call made off the UI
 * thread is posted there and waited for, and the work is done on one Tracked record that only the
 * UI thread reads or changes. Callers speak physical pixels and GTK logical ones, so values are
 * converted at this border. Resizes, moves and maximizing are answered by the window manager
 * later; the record keeps what was asked for, and the configure-event handler finishes or repeats
 * the request when the answer comes. The record is released on the UI thread, after the tasks
 * queued before.
 */
#include "shell/window/native_window_gtk.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <gtk/gtk.h>

#include "app/window/window_texts.hpp"
#include "shell/gtk/ui_thread.hpp"

namespace tavrin::shell {

namespace {

using app::Point;
using app::Size;

// How long a caller on another thread waits. A timeout does not cancel the operation: the posted
// task can still run afterwards.
constexpr auto ui_wait = std::chrono::seconds(2);
constexpr std::string_view timed_out_text = "window operation timed out";

// What the shell knows of the window beyond what GTK reports. UI thread only.
struct Tracked {
    // Keeps the widget's memory valid after the window is destroyed, so handlers and the release
    // can still use the pointer; `destroyed` tells whether it is still a window.
    GtkWidget* widget = nullptr; // a reference of ours
    std::thread::id ui;
    SizeLimits limits;
    bool destroyed = false;
    bool on_top = false;                 // GDK never reports "above"
    bool fixed = false;                  // not resizable (see set_resizable)
    bool limits_kept = true;             // the definition's minimum and maximum apply
    std::optional<Size> border;          // frame around the client area, logical
    std::optional<Size> pending_outer;   // an outer size waiting for the frame to be known
    // Preferred to the size GTK reports, which can still be the old one while a resize is on its
    // way.
    std::optional<Size> requested;       // the client size last asked for, logical
    std::optional<GdkPoint> move_target; // the frame position last asked for, logical
    gint64 move_deadline = 0;            // monotonic microseconds
    int move_retries = 0;
    bool maximize_pending = false; // until the window has the size asked for
    guint maximize_timer = 0;
    gulong destroy_handler = 0, configure_handler = 0;
};

constexpr guint maximize_wait_ms = 10000; // a loaded machine can take seconds to answer a resize
constexpr gint64 move_settle_us = 1'000'000;
constexpr int move_retries_max = 3;

// Moves the frame's top-left corner, in logical pixels, and starts a fresh settling period. A
// newer move replaces the target and gets its full number of retries.
void move_frame(Tracked& t, int x, int y)
{
    t.move_target = GdkPoint{x, y};
    t.move_deadline = g_get_monotonic_time() + move_settle_us;
    t.move_retries = 0;
    gtk_window_move(GTK_WINDOW(t.widget), x, y);
}

// A move asked for while the frame or the maximized state is still changing can be
// placed by the window manager for the old frame (and pushed back on screen for it);
// for a short while after the request the position is asked for again.
void keep_move_target(Tracked& t, const GdkRectangle& frame)
{
    // No target means no request is settling, so a window the user drags is left alone.
    if (!t.move_target)
        return;
    // Reached, so the target is dropped at once and later movement is not fought.
    if (frame.x == t.move_target->x && frame.y == t.move_target->y) {
        t.move_target.reset();
        return;
    }
    // Gives up after one second or three retries, or when the window is maximized and its position
    // is no longer its own. For a target of 100, 100 and a frame found at 100, 63, the move is
    // asked for again at most three times.
    if (g_get_monotonic_time() > t.move_deadline || t.move_retries >= move_retries_max ||
        gtk_window_is_maximized(GTK_WINDOW(t.widget))) {
        t.move_target.reset();
        return;
    }
    ++t.move_retries;
    gtk_window_move(GTK_WINDOW(t.widget), t.move_target->x, t.move_target->y);
}

// Reached from maximize, from the configure handler and from the timer. Whichever comes first
// clears the flag and the timer, so a waiting maximize happens once.
void maximize_now(Tracked& t)
{
    t.maximize_pending = false;
    if (t.maximize_timer)
        g_source_remove(std::exchange(t.maximize_timer, 0));
    gtk_window_maximize(GTK_WINDOW(t.widget));
}

// Rounds to the nearest, halves away from zero: 1001 physical pixels at scale 2 become 501 logical
// ones, and -1001 become -501.
int to_logical(std::int64_t physical, int scale)
{
    return static_cast<int>(std::lround(static_cast<double>(physical) / std::max(scale, 1)));
}

int scale_of(GtkWidget* widget)
{
    return std::max(gtk_widget_get_scale_factor(widget), 1);
}

// The size hints the window manager gets: fixed at the asked size while not resizable,
// else the definition's limits unless they are dropped.
void update_hints(Tracked& t)
{
    GdkGeometry geometry{};
    int hints = 0;
    if (t.fixed) {
        int w = 0, h = 0;
        gtk_window_get_size(GTK_WINDOW(t.widget), &w, &h);
        // The requested size goes first, because GTK may still report the size from before a
        // pending resize, and fixing that one would block the resize.
        const Size size = t.requested.value_or(Size{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)});
        // An equal minimum and maximum leave the window manager a single size to allow.
        geometry.min_width = geometry.max_width = static_cast<int>(size.width);
        geometry.min_height = geometry.max_height = static_cast<int>(size.height);
        hints = GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE;
    } else if (t.limits_kept) {
        if (t.limits.minimum) {
            geometry.min_width = static_cast<int>(t.limits.minimum->width);
            geometry.min_height = static_cast<int>(t.limits.minimum->height);
            hints |= GDK_HINT_MIN_SIZE;
        }
        if (t.limits.maximum) {
            geometry.max_width = static_cast<int>(t.limits.maximum->width);
            geometry.max_height = static_cast<int>(t.limits.maximum->height);
            hints |= GDK_HINT_MAX_SIZE;
        }
    }
    // Also called with no hints set, which clears the ones from before; that is how dropped limits
    // stop applying.
    gtk_window_set_geometry_hints(GTK_WINDOW(t.widget), nullptr, &geometry, static_cast<GdkWindowHints>(hints));
    // GTK passes them on with its next configure request; a maximize asked for in the
    // meantime would meet the old ones (a fixed size cannot be maximized).
    if (GdkWindow* gdk = gtk_widget_get_window(t.widget))
        gdk_window_set_geometry_hints(gdk, &geometry, static_cast<GdkWindowHints>(hints));
}

// The one path for client sizes, in logical pixels. GTK refuses a size of 0, so each side is at
// least 1.
void resize_client(Tracked& t, Size logical)
{
    const Size size{std::max(logical.width, 1u), std::max(logical.height, 1u)};
    // Stored before update_hints reads it. For a fixed window the hints must allow the new size
    // before the resize is asked for, or the window manager would hold it at the old one.
    t.requested = size;
    if (t.fixed)
        update_hints(t);
    gtk_window_resize(GTK_WINDOW(t.widget), static_cast<int>(size.width), static_cast<int>(size.height));
}

// The frame rectangle in logical pixels; the client's when the window has no GDK window.
GdkRectangle frame_of(GtkWidget* widget)
{
    GdkRectangle frame{};
    if (GdkWindow* gdk = gtk_widget_get_window(widget)) {
        gdk_window_get_frame_extents(gdk, &frame);
        return frame;
    }
    gtk_window_get_position(GTK_WINDOW(widget), &frame.x, &frame.y);
    gtk_window_get_size(GTK_WINDOW(widget), &frame.width, &frame.height);
    return frame;
}

// Handles what was waiting for the window manager: a maximize held back for a resize, a move still
// settling, and an outer size that needs the frame's thickness. FALSE on all paths lets the other
// handlers run.
gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data)
{
    auto& t = *static_cast<Tracked*>(data);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (!gdk)
        return FALSE;
    // The resize has arrived, so the size remembered for un-maximizing is now the one asked for.
    if (t.maximize_pending && t.requested && gdk_window_get_width(gdk) == int(t.requested->width) &&
        gdk_window_get_height(gdk) == int(t.requested->height))
        maximize_now(t);
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    keep_move_target(t, frame);
    // Without decorations there is no frame to measure. A border learned earlier is kept for when
    // they are switched on again.
    if (!gtk_window_get_decorated(GTK_WINDOW(widget)))
        return FALSE;
    const int width = gdk_window_get_width(gdk), height = gdk_window_get_height(gdk);
    if (frame.width <= width && frame.height <= height)
        return FALSE; // the window manager has not framed it (yet)
    // The whole frame less the client area: a frame of 1210 x 840 around a client of 1200 x 800
    // gives 10 x 40.
    t.border = Size{static_cast<std::uint32_t>(frame.width - width), static_cast<std::uint32_t>(frame.height - height)};
    // Taken out before the resize, so it is applied once and the configure event that the resize
    // causes does not repeat it. A pending 1300 x 900 with a border of 10 x 40 makes the client
    // 1290 x 860.
    if (auto outer = std::exchange(t.pending_outer, std::nullopt)) {
        resize_client(t, {outer->width > t.border->width ? outer->width - t.border->width : 1,
                          outer->height > t.border->height ? outer->height - t.border->height : 1});
    }
    return FALSE;
}

// The object may be destroyed on any thread while its tasks are still queued, so its state lives
// in a separate Tracked that the tasks point to directly.
class GtkNativeWindow final : public app::NativeWindow {
public:
    GtkNativeWindow(GtkWidget* widget, SizeLimits limits) : m(new Tracked)
    {
        m->widget = GTK_WIDGET(g_object_ref(widget));
        // The constructing thread is taken to be the UI thread: later calls from it run directly,
        // others are posted. So construct it there.
        m->ui = std::this_thread::get_id();
        m->limits = limits;
        m->destroy_handler = g_signal_connect(widget, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                                                  static_cast<Tracked*>(data)->destroyed = true;
                                              }),
                                              m);
        m->configure_handler = g_signal_connect(widget, "configure-event", G_CALLBACK(on_configure), m);
    }

    ~GtkNativeWindow() override
    {
        // Captures the record and not `this`, which no longer exists when a posted release runs.
        // The timer and the handlers hold the same pointer, so they go before the record is
        // deleted.
        auto release = [t = m] {
            if (t->maximize_timer)
                g_source_remove(t->maximize_timer);
            // Destroying the window has disconnected them already.
            for (gulong handler : {t->destroy_handler, t->configure_handler})
                if (g_signal_handler_is_connected(t->widget, handler))
                    g_signal_handler_disconnect(t->widget, handler);
            g_object_unref(t->widget);
            delete t;
        };
        if (std::this_thread::get_id() == m->ui)
            release();
        else
            post_to_ui(release);
    }

    Result<bool> is_minimized() override
    {
        return run<bool>([](Tracked& t) -> Result<bool> {
            GdkWindow* gdk = gtk_widget_get_window(t.widget);
            // A window not yet realized has no GDK window and counts as not minimized.
            return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
        });
    }

    Result<bool> is_maximized() override
    {
        return run<bool>([](Tracked& t) -> Result<bool> { return gtk_window_is_maximized(GTK_WINDOW(t.widget)) != 0; });
    }

    Result<Size> outer_size() override
    {
        return run<Size>([](Tracked& t) -> Result<Size> {
            const GdkRectangle frame = frame_of(t.widget);
            const int scale = scale_of(t.widget);
            // Negative sides are raised to 0 before the cast, which would otherwise turn them into
            // huge numbers. A frame of 1210 x 840 at scale 2 is 2420 x 1680.
            return Size{static_cast<std::uint32_t>(std::max(frame.width, 0) * scale),
                        static_cast<std::uint32_t>(std::max(frame.height, 0) * scale)};
        });
    }

    Result<Point> outer_position() override
    {
        return run<Point>([](Tracked& t) -> Result<Point> {
            const GdkRectangle frame = frame_of(t.widget);
            const int scale = scale_of(t.widget);
            // Not clamped: coordinates may be negative.
            return Point{frame.x * scale, frame.y * scale};
        });
    }

    Result<void> set_size(Size size) override
    {
        return run<void>([size](Tracked& t) -> Result<void> {
            const int scale = scale_of(t.widget);
            // The newer request wins. A waiting outer size would otherwise replace this one as
            // soon as the frame appears.
            t.pending_outer.reset();
            resize_client(t, {static_cast<std::uint32_t>(to_logical(size.width, scale)),
                              static_cast<std::uint32_t>(to_logical(size.height, scale))});
            return {};
        });
    }

    // Sizes the window with its frame, whose thickness GTK does not count in a resize. Three
    // cases: undecorated, the client takes the whole size; border known, it is subtracted; border
    // unknown, the subtraction is left to on_configure.
    Result<void> set_outer_size(Size size) override
    {
        return run<void>([size](Tracked& t) -> Result<void> {
            const int scale = scale_of(t.widget);
            const Size outer{static_cast<std::uint32_t>(to_logical(size.width, scale)),
                             static_cast<std::uint32_t>(to_logical(size.height, scale))};
            const bool framed = gtk_window_get_decorated(GTK_WINDOW(t.widget));
            if (!framed) {
                t.pending_outer.reset();
                resize_client(t, outer);
            } else if (t.border) {
                t.pending_outer.reset();
                // The sizes are unsigned, so a plain subtraction would wrap when the border is the
                // larger. Such a side becomes 1: an outer height of 30 with a border of 40 gives
                // 1, not about four billion.
                resize_client(t, {outer.width > t.border->width ? outer.width - t.border->width : 1,
                                  outer.height > t.border->height ? outer.height - t.border->height : 1});
            } else {
                // Not framed yet (hidden at start): the client size now, the frame taken
                // off once the window manager has put it around.
                resize_client(t, outer);
                t.pending_outer = outer;
            }
            return {};
        });
    }

    // `position` is the physical top-left corner of the frame, not of the client area.
    Result<void> move_to(Point position) override
    {
        return run<void>([position](Tracked& t) -> Result<void> {
            const int scale = scale_of(t.widget);
            move_frame(t, to_logical(position.x, scale), to_logical(position.y, scale));
            return {};
        });
    }

    // Centres the size the window is going to have, not the one it has now, so it can follow a
    // resize directly without waiting for it. It only moves the window.
    Result<void> centre_in(const app::Rect& area) override
    {
        return run<void>([area](Tracked& t) -> Result<void> {
            const int scale = scale_of(t.widget);
            Size client = t.requested.value_or(Size{});
            if (!t.requested) {
                int w = 0, h = 0;
                gtk_window_get_size(GTK_WINDOW(t.widget), &w, &h);
                client = {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
            }
            // The frame counts as 0 x 0 while undecorated or not yet measured.
            const Size border = gtk_window_get_decorated(GTK_WINDOW(t.widget)) ? t.border.value_or(Size{}) : Size{};
            const Size outer{(client.width + border.width) * scale, (client.height + border.height) * scale};
            const Point at = app::centred_in(area, outer);
            move_frame(t, to_logical(at.x, scale), to_logical(at.y, scale));
            return {};
        });
    }

    Result<void> maximize() override
    {
        // The window manager remembers the size from before maximizing: a resize still
        // on its way must arrive first (bounded), or un-maximizing would go back to the
        // size the window had when asked. GTK sends its resize from its next frame,
        // which a busy web view can hold back for seconds, so it is sent now.
        return run<void>([](Tracked& t) -> Result<void> {
            GdkWindow* gdk = gtk_widget_get_window(t.widget);
            // True when the window is mapped and its size differs from the one last asked for. If
            // the client is 800 x 600 and 1200 x 800 was asked for, maximizing waits; hidden
            // windows and those with no size request are maximized at once.
            const bool resizing = gdk && gtk_widget_get_mapped(t.widget) && t.requested &&
                                  (gdk_window_get_width(gdk) != int(t.requested->width) ||
                                   gdk_window_get_height(gdk) != int(t.requested->height));
            if (!resizing) {
                maximize_now(t);
                return {};
            }
            gdk_window_resize(gdk, int(t.requested->width), int(t.requested->height));
            // From here the configure event with the requested size triggers the maximize, or the
            // timer does after maximize_wait_ms if that size never comes, for instance because the
            // window manager chose another.
            t.maximize_pending = true;
            // A second call while one is pending keeps the running timer, so repeated calls do not
            // push the deadline back.
            if (!t.maximize_timer)
                t.maximize_timer = g_timeout_add(
                    maximize_wait_ms,
                    [](gpointer data) -> gboolean {
                        auto& tracked = *static_cast<Tracked*>(data);
                        // The source ends itself through its return value. Its id is cleared first
                        // so that maximize_now does not remove it as well.
                        tracked.maximize_timer = 0;
                        maximize_now(tracked);
                        return G_SOURCE_REMOVE;
                    },
                    &t);
            return {};
        });
    }

    Result<void> unmaximize() override
    {
        return run<void>([](Tracked& t) -> Result<void> {
            // Cancels a maximize still waiting for its resize; otherwise the late configure event
            // or the timer would maximize the window again after this call.
            t.maximize_pending = false;
            if (t.maximize_timer)
                g_source_remove(std::exchange(t.maximize_timer, 0));
            gtk_window_unmaximize(GTK_WINDOW(t.widget));
            return {};
        });
    }

    Result<void> set_always_on_top(bool on_top) override
    {
        return run<void>([on_top](Tracked& t) -> Result<void> {
            gtk_window_set_keep_above(GTK_WINDOW(t.widget), on_top);
            t.on_top = on_top;
            return {};
        });
    }

    Result<void> set_resizable(bool resizable) override
    {
        // GTK's own non-resizable mode holds the window at its default size and at
        // least its content's request (200 pixels high for the web view), too tall for
        // the overlay; fixed size hints tell the window manager the same.
        return run<void>([resizable](Tracked& t) -> Result<void> {
            // Only the change from resizable to fixed takes over the current size. A repeated call
            // keeps the requested size, which may still be on its way. A later resize of a fixed
            // window goes through resize_client, which moves the hints along.
            if (!resizable && !t.fixed) {
                int w = 0, h = 0;
                gtk_window_get_size(GTK_WINDOW(t.widget), &w, &h);
                t.requested = Size{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
            }
            t.fixed = !resizable;
            // After `fixed` has its new value, because that picks the hints: one exact size, or
            // the definition's limits again.
            update_hints(t);
            return {};
        });
    }

    Result<void> set_skip_taskbar(bool skip) override
    {
        return run<void>([skip](Tracked& t) -> Result<void> {
            gtk_window_set_skip_taskbar_hint(GTK_WINDOW(t.widget), skip);
            // Workspace switchers follow the same flag as the taskbar.
            gtk_window_set_skip_pager_hint(GTK_WINDOW(t.widget), skip);
            return {};
        });
    }

    // Does not touch the known border: set_outer_size and centre_in check the decorated flag
    // first, and on_configure measures again once a frame is back.
    Result<void> set_decorations(bool decorated) override
    {
        return run<void>([decorated](Tracked& t) -> Result<void> {
            gtk_window_set_decorated(GTK_WINDOW(t.widget), decorated);
            return {};
        });
    }

    // Covers the maximum as well as the minimum. While the window is fixed the choice is only
    // remembered, and it takes effect when the window becomes resizable again.
    Result<void> set_minimum_size_kept(bool kept) override
    {
        return run<void>([kept](Tracked& t) -> Result<void> {
            t.limits_kept = kept;
            update_hints(t);
            return {};
        });
    }

    Result<double> scale_factor() override
    {
        return run<double>([](Tracked& t) -> Result<double> { return static_cast<double>(scale_of(t.widget)); });
    }

    Result<std::optional<Point>> cursor_position() override
    {
        return run<std::optional<Point>>([](Tracked& t) -> Result<std::optional<Point>> {
            GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(t.widget));
            GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
            // No pointer device is an empty answer, not an error.
            if (!pointer)
                return std::optional<Point>{};
            int x = 0, y = 0;
            gdk_device_get_position(pointer, nullptr, &x, &y);
            const int scale = scale_of(t.widget);
            return std::optional<Point>(Point{x * scale, y * scale});
        });
    }

    // Lists the monitors with bounds and work area in physical pixels, each converted with its own
    // scale factor and not the window's. A monitor at x 1920, 1280 wide, with scale 2 is listed at
    // x 3840 and 2560 wide.
    Result<std::vector<app::Monitor>> monitors() override
    {
        return run<std::vector<app::Monitor>>([](Tracked& t) -> Result<std::vector<app::Monitor>> {
            GdkDisplay* display = gtk_widget_get_display(t.widget);
            GdkMonitor* primary = gdk_display_get_primary_monitor(display);
            std::vector<app::Monitor> out;
            const int n = gdk_display_get_n_monitors(display);
            for (int i = 0; i < n; ++i) {
                GdkMonitor* monitor = gdk_display_get_monitor(display, i);
                const int scale = std::max(gdk_monitor_get_scale_factor(monitor), 1);
                GdkRectangle bounds{}, work{};
                gdk_monitor_get_geometry(monitor, &bounds);
                gdk_monitor_get_workarea(monitor, &work);
                auto physical = [scale](const GdkRectangle& r) {
                    return app::Rect{r.x * scale, r.y * scale, static_cast<std::uint32_t>(std::max(r.width, 0) * scale),
                                     static_cast<std::uint32_t>(std::max(r.height, 0) * scale)};
                };
                // When the display names no primary monitor the first one is marked, so a list
                // that is not empty has a primary.
                out.push_back({physical(bounds), physical(work), monitor == primary || (!primary && i == 0)});
            }
            return out;
        });
    }

private:
    // Brings an operation to the UI thread and its result back. Operations can therefore use GTK
    // and the record without locks.
    template<class T>
    Result<T> run(std::function<Result<T>(Tracked&)> op)
    {
        // Posting and then waiting here would block the very thread that has to run the task,
        // until the timeout.
        if (std::this_thread::get_id() == m->ui)
            return call(*m, op);
        struct Wait {
            std::mutex mutex;
            std::condition_variable cv;
            std::optional<Result<T>> result;
        };
        // Shared with the task, because the caller may time out and leave first; a late task then
        // still has a valid place for its result.
        auto wait = std::make_shared<Wait>();
        // The window's data stays alive until after this task: its release is posted later.
        post_to_ui([wait, t = m, op = std::move(op)] {
            // Run before the lock is taken, so the mutex guards only the handing over of the
            // result.
            Result<T> r = call(*t, op);
            std::lock_guard lock(wait->mutex);
            wait->result = std::move(r);
            wait->cv.notify_all();
        });
        std::unique_lock lock(wait->mutex);
        // The predicate covers a result stored before the wait began as well as wake-ups without
        // one.
        if (!wait->cv.wait_for(lock, ui_wait, [&] { return wait->result.has_value(); }))
            return fail(std::string(timed_out_text), error_code::timed_out);
        return std::move(*wait->result);
    }

    // The check for a destroyed window sits here, right before the operation and on the UI thread.
    // The destroy signal arrives on that thread too, so the window cannot go between check and use
    // by another thread's doing.
    template<class T>
    static Result<T> call(Tracked& t, const std::function<Result<T>(Tracked&)>& op)
    {
        if (t.destroyed)
            return fail(std::string(app::texts::main_window_not_found));
        return op(t);
    }

    // Freed by the release that the destructor runs or posts, so a queued task never finds it
    // deleted.
    Tracked* m;
};

} // namespace

// Fills a missing side as create_main_window does, so limits put back later equal the ones the
// window started with. A minimum width of 800 alone gives 800 x 0 and no maximum.
SizeLimits SizeLimits::of(const WindowConfig& config)
{
    SizeLimits limits;
    if (config.min_width || config.min_height)
        limits.minimum = Size{static_cast<std::uint32_t>(config.min_width.value_or(0)),
                              static_cast<std::uint32_t>(config.min_height.value_or(0))};
    if (config.max_width || config.max_height)
        limits.maximum = Size{static_cast<std::uint32_t>(config.max_width.value_or(G_MAXINT16)),
                              static_cast<std::uint32_t>(config.max_height.value_or(G_MAXINT16))};
    return limits;
}

// Call it on the UI thread: the constructor connects signals and records the calling thread.
std::shared_ptr<app::NativeWindow> gtk_native_window(GtkWidget* window, SizeLimits limits)
{
    return std::make_shared<GtkNativeWindow>(window, limits);
}

std::shared_ptr<app::MainWindowGeometry> main_window_geometry(GtkWidget* window, const WindowConfig& config)
{
    // Once the window is gone its operations answer "main window not found".
    auto native = gtk_native_window(window, SizeLimits::of(config));
    // The lambda holds a share of the native window, which therefore lives at least as long as the
    // geometry object does.
    return std::make_shared<app::MainWindowGeometry>([native] { return native; });
}

} // namespace tavrin::shell
