// The splash: its frames as pixels, its window on the screen, and its end at the reveal.
#include <chrono>

#include <gtest/gtest.h>

#include <cairo.h>
#include <gtk/gtk.h>

#include "shell/loading/reveal.hpp"
#include "shell/loading/splash.hpp"
#include "shell/loading/splash_paint.hpp"
#include "shell/window/application.hpp"
#include "shell_host.hpp"
#include "x_harness.hpp"

namespace tavrin::shell {
namespace {

using namespace std::chrono_literals;
using testing::shell::run_for;
using testing::shell::run_until;
using testing::shell::ShellHost;

// Paints the splash for one tick into an image in memory, so a test can read pixels without a
// window or a display. The surface belongs to the object and is freed with it.
class Frame {
public:
    explicit Frame(std::uint64_t t)
        : m_surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, splash_width, splash_height))
    {
        cairo_t* cr = cairo_create(m_surface);
        paint_splash_frame(cr, splash_width, splash_height, t);
        // The context is needed for painting only. The flush afterwards makes cairo finish pending
        // drawing before at() reads the memory directly.
        cairo_destroy(cr);
        cairo_surface_flush(m_surface);
    }
    ~Frame() { cairo_surface_destroy(m_surface); }
    std::uint32_t at(int x, int y) const
    {
        // The stride is in bytes and may be wider than the pixels need, so the row is found in
        // bytes before the cast. The mask drops the top byte, which RGB24 leaves unused. x and y
        // must lie inside the splash.
        const auto* row = cairo_image_surface_get_data(m_surface) + y * cairo_image_surface_get_stride(m_surface);
        return reinterpret_cast<const std::uint32_t*>(row)[x] & 0xFFFFFF;
    }
    std::uint32_t at(SplashPoint p) const { return at(p.x, p.y); }

private:
    cairo_surface_t* m_surface;
};

TEST(SplashPaint, DotsOnTheirReferencePositions)
{
    // Dot 0 is at the top and the order is clockwise, 15 degrees a step, on radius 92 around (110,
    // 125). Coordinates are cut, not rounded: dot 1 has x = 110 + 23.8 = 133.8, kept as 133. The
    // table is not quite symmetric (dot 14 has x 64, dot 22 has 63), so it cannot be mirrored from
    // one half.
    const SplashPoint reference[24] = {
        {110, 33},  {133, 36},  {156, 45},  {175, 59},  {189, 79},  {198, 101}, {202, 125}, {198, 148},
        {189, 171}, {175, 190}, {156, 204}, {133, 213}, {110, 217}, {86, 213},  {64, 204},  {44, 190},
        {30, 171},  {21, 148},  {18, 125},  {21, 101},  {30, 79},   {44, 59},   {63, 45},   {86, 36},
    };
    Frame frame(0);
    for (int i = 0; i < 24; ++i) {
        const SplashPoint p = splash_dot_position(i, splash_width, splash_height);
        EXPECT_EQ(p.x, reference[i].x) << i;
        EXPECT_EQ(p.y, reference[i].y) << i;
        // At t = 0 the comet covers 0..7; the rest are white.
        if (i >= 8) {
            EXPECT_EQ(frame.at(p), 0xFFFFFFu) << i;
        }
    }
}

TEST(SplashPaint, CometHeadMovesClockwiseWithTheTick)
{
    // k counts clockwise from dot t % 24, which has the brightest colour; the others fade from
    // there.
    const std::uint32_t colours[8] = {0x4D9FFF, 0x4690E7, 0x3F81D0, 0x3873B8, 0x3064A0, 0x295589, 0x224671, 0x1B3859};
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(splash_comet_colour(k), colours[k]) << k;
    // Tick 25 covers the wrap: 25 % 24 = 1, so the comet lies on dots 1 to 8, and dots 9 and 0
    // must be white.
    for (std::uint64_t t : {0u, 25u}) {
        Frame frame(t);
        const int head = static_cast<int>(t % 24);
        for (int k = 0; k < 8; ++k)
            EXPECT_EQ(frame.at(splash_dot_position((head + k) % 24, splash_width, splash_height)), colours[k])
                << "t " << t << " k " << k;
        EXPECT_EQ(frame.at(splash_dot_position((head + 8) % 24, splash_width, splash_height)), 0xFFFFFFu);
        // With the head on dot 0, head - 1 would be -1, which is no dot.
        if (head > 0) {
            EXPECT_EQ(frame.at(splash_dot_position(head - 1, splash_width, splash_height)), 0xFFFFFFu);
        }
    }
}

TEST(SplashPaint, LogoPulsesAndTheRestIsTheKeyColour)
{
    struct Case {
        std::uint64_t t;
        int grey;
        std::uint32_t accent;
    };
    // The accent follows the grey: blue equals it and green is 123 scaled by grey / 255. At grey
    // 223 that is 107.6, rounded to 108 (0x6C); at 191 it is 92 (0x5C).
    for (const auto& c : {Case{0, 223, 0x006CDF}, Case{4, 255, 0x007BFF}, Case{11, 191, 0x005CBF}}) {
        EXPECT_EQ(splash_pulse(c.t).grey, c.grey) << c.t;
        Frame frame(c.t);
        const std::uint32_t grey = (c.grey << 16) | (c.grey << 8) | c.grey;
        // Logo origin (25, 40): the three strokes, then the triangle's inside.
        EXPECT_EQ(frame.at(25 + 60, 40 + 58), grey) << c.t;
        EXPECT_EQ(frame.at(25 + 60, 40 + 85), grey) << c.t;
        EXPECT_EQ(frame.at(25 + 55, 40 + 111), grey) << c.t;
        EXPECT_EQ(frame.at(25 + 120, 40 + 116), c.accent) << c.t;
        // Two opposite corners and three points inside the ring, which neither the strokes, the
        // triangle nor the comet may touch.
        for (auto [x, y] : {std::pair{0, 0}, {219, 249}, {110, 80}, {110, 125 + 40}, {25 + 110, 40 + 85}})
            EXPECT_EQ(frame.at(x, y), splash_key_colour) << x << "," << y;
    }
}

TEST(SplashWindow, CentredOnThePrimaryMonitorUntilTheReveal)
{
    auto display = tavrin::testing::x11::use_test_display();
    ASSERT_TRUE(display) << display.error().message;
    // An error fails the test above; a successful but empty answer means there is no display, and
    // only skips it.
    if (!*display)
        GTEST_SKIP() << "no X display";
    // The window starts hidden, so its becoming visible later can only come from the reveal.
    auto host = ShellHost::start({.show = false});
    ASSERT_TRUE(host) << host.error().message;
    // Held by this thread until the release on the last line; GLib counts ownership, so loop runs
    // in between can take it again.
    g_main_context_acquire(nullptr);
    Application app;
    app.add_window("main", {(*host)->window(), (*host)->view()});

    create_splash();
    GtkWidget* splash = splash_window();
    ASSERT_NE(splash, nullptr);
    ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(splash); }, 60s));
    GdkRectangle monitor{};
    gdk_monitor_get_geometry(gdk_display_get_primary_monitor(gdk_display_get_default())
                                 ?: gdk_display_get_monitor(gdk_display_get_default(), 0),
                             &monitor);
    int x = 0, y = 0;
    // The window manager may still move the window after it is mapped, so the position is polled.
    // On a 1920x1080 monitor at (0, 0) the target is (850, 415).
    ASSERT_TRUE(run_until(
        [&] {
        gdk_window_get_origin(gtk_widget_get_window(splash), &x, &y);
        return x == monitor.x + (monitor.width - 220) / 2 && y == monitor.y + (monitor.height - 250) / 2;
        },
        60s))
        << x << "," << y;
    EXPECT_EQ(gdk_window_get_width(gtk_widget_get_window(splash)), 220);
    EXPECT_EQ(gdk_window_get_height(gtk_widget_get_window(splash)), 250);
    EXPECT_EQ(gtk_window_get_type_hint(GTK_WINDOW(splash)), GDK_WINDOW_TYPE_HINT_SPLASHSCREEN);
    EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(GTK_WINDOW(splash)));
    // The animation runs: two more frames (a loaded machine may take long to give them).
    const auto tick = splash_tick();
    EXPECT_TRUE(run_until([&] { return splash_tick() >= tick + 2; }, 30s)) << splash_tick();

    // The reveal: the splash goes first (hidden at once without a compositor), the window
    // is shown 350 ms later.
    StartupState startup;
    // Taken before the call, so the measured time includes the whole delay.
    const auto begun = std::chrono::steady_clock::now();
    ASSERT_TRUE(show_main_window_once(app, false, *startup.window_shown));
    // The call returns before the window is shown; the wait below runs the loop that shows it.
    EXPECT_FALSE(gtk_widget_get_visible((*host)->window()));
    ASSERT_TRUE(run_until([&] { return gtk_widget_get_visible((*host)->window()); }, 60s));
    // 10 ms under the delay leaves room for timer rounding. Only showing too early fails here.
    EXPECT_GE(std::chrono::steady_clock::now() - begun, 340ms);
    EXPECT_EQ(splash_window(), nullptr);
    // A frame timer left running after the splash is gone would raise the count during this wait.
    const auto after = splash_tick();
    run_for(450ms);
    EXPECT_EQ(splash_tick(), after);
    g_main_context_release(nullptr);
}

} // namespace
} // namespace tavrin::shell
