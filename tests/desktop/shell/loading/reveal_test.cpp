// finish_startup and the auto-show thread race for the one reveal of the hidden main
// window; exactly one of them colours and shows it.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/log.hpp"
#include "shell/loading/loading_texts.hpp"
#include "shell/loading/reveal.hpp"
#include "shell/window/application.hpp"
#include "shell/window/shell_window_ops.hpp"
#include "shell_host.hpp"
#include "x_harness.hpp"

namespace tavrin::shell {
namespace {

using namespace std::chrono_literals;
using testing::shell::run_for;
using testing::shell::run_until;
using testing::shell::ShellHost;

std::array<int, 4> view_background(WebKitWebView* view)
{
    GdkRGBA c{};
    webkit_web_view_get_background_color(view, &c);
    return {int(c.red * 255 + 0.5), int(c.green * 255 + 0.5), int(c.blue * 255 + 0.5), int(c.alpha * 255 + 0.5)};
}

size_t lines_with(const log::Capture& capture, std::string_view text)
{
    size_t n = 0;
    for (const auto& line : capture.lines())
        n += line.message == text;
    return n;
}

class Reveal : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto display = tavrin::testing::x11::use_test_display();
        ASSERT_TRUE(display) << display.error().message;
        if (!*display)
            GTEST_SKIP() << "no X display";
        auto started = ShellHost::start({.show = false});
        ASSERT_TRUE(started) << started.error().message;
        host = std::move(*started);
        // This thread runs the main loop, as the program's UI thread does.
        g_main_context_acquire(nullptr);
        app.add_window(std::string(main_window_label), {host->window(), host->view()});
        ops = std::make_unique<ShellWindowOps>(app, startup);
    }

    void TearDown() override
    {
        if (host)
            g_main_context_release(nullptr);
    }

    bool visible() const { return gtk_widget_get_visible(host->window()); }

    std::unique_ptr<ShellHost> host;
    Application app;
    StartupState startup;
    std::unique_ptr<ShellWindowOps> ops;
    log::Capture capture;
};

TEST_F(Reveal, FinishStartupRevealsOnceInTheThemeItWasGiven)
{
    ASSERT_FALSE(visible());
    auto first = ops->finish_startup(true);
    ASSERT_TRUE(first) << first.error().message;
    // Shown before the command answers.
    EXPECT_TRUE(visible());
    EXPECT_TRUE(startup.loading_done->load());
    EXPECT_TRUE(startup.window_shown->load());
    EXPECT_EQ(view_background(host->view()), (std::array{15, 23, 42, 255}));
    EXPECT_EQ(lines_with(capture, texts::already_shown), 0u);

    // A later call changes nothing and says so.
    gtk_widget_hide(host->window());
    EXPECT_TRUE(ops->finish_startup(false));
    EXPECT_FALSE(visible());
    EXPECT_EQ(view_background(host->view()), (std::array{15, 23, 42, 255}));
    EXPECT_EQ(lines_with(capture, texts::already_shown), 1u);
}

TEST_F(Reveal, WithoutFinishStartupTheThreadRevealsLightAfterItsDelay)
{
    auto thread = start_auto_show_thread(app, startup, 2s);
    run_for(150ms);
    EXPECT_FALSE(visible());
    EXPECT_FALSE(startup.loading_done->load());
    ASSERT_TRUE(run_until([&] { return lines_with(capture, texts::auto_show_done) == 1; }, 30s));
    EXPECT_TRUE(visible());
    EXPECT_TRUE(startup.loading_done->load());
    EXPECT_EQ(view_background(host->view()), (std::array{255, 255, 255, 255}));
    thread.join();

    // finish_startup arriving late only logs.
    EXPECT_TRUE(ops->finish_startup(true));
    EXPECT_EQ(view_background(host->view()), (std::array{255, 255, 255, 255}));
    EXPECT_EQ(lines_with(capture, texts::already_shown), 1u);
    EXPECT_EQ(lines_with(capture, texts::auto_show_done), 1u);
}

TEST_F(Reveal, WithoutFinishStartupTheThreadRevealsInTheThemeThePageLastShowed)
{
    startup.dark = true;
    auto thread = start_auto_show_thread(app, startup, 200ms);
    ASSERT_TRUE(run_until([&] { return lines_with(capture, texts::auto_show_done) == 1; }, 30s));
    EXPECT_TRUE(visible());
    EXPECT_EQ(view_background(host->view()), (std::array{15, 23, 42, 255}));
    thread.join();
}

TEST_F(Reveal, FinishStartupFirstLeavesTheThreadNothingToDo)
{
    // A delay no loaded machine reaches before the call below.
    auto thread = start_auto_show_thread(app, startup, 3s);
    run_for(50ms);
    ASSERT_TRUE(ops->finish_startup(true));
    run_for(600ms);
    thread.join();
    EXPECT_EQ(lines_with(capture, texts::auto_show_done), 0u);
    EXPECT_EQ(lines_with(capture, texts::already_shown), 0u);
    EXPECT_EQ(view_background(host->view()), (std::array{15, 23, 42, 255}));
}

TEST_F(Reveal, RacingCallersRevealExactlyOnce)
{
    // Both come at the same moment: one reveals, the other logs.
    auto thread = start_auto_show_thread(app, startup, 0ms);
    auto shown = ops->finish_startup(true);
    ASSERT_TRUE(shown);
    run_for(500ms);
    thread.join();
    EXPECT_TRUE(visible());
    // The thread either found the window shown and ended quietly, or revealed it and
    // finish_startup was the one that logged.
    const size_t already = lines_with(capture, texts::already_shown);
    const size_t fallback = lines_with(capture, texts::auto_show_done);
    EXPECT_LE(already, 1u);
    EXPECT_EQ(fallback, already);
}

TEST_F(Reveal, MainWindowLookupFollowsTheWindowsLife)
{
    ASSERT_TRUE(main_window(app));
    EXPECT_EQ(main_window(app)->view, host->view());
    EXPECT_FALSE(app.window("other"));

    Application other;
    StartupState state;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    other.add_window(std::string(main_window_label), {window, nullptr});
    ASSERT_TRUE(main_window(other));
    gtk_widget_destroy(window);
    EXPECT_FALSE(main_window(other));
    // Nothing to reveal: the call still succeeds, and the reveal is used up.
    EXPECT_TRUE(show_main_window_once(other, false, *state.window_shown));
    EXPECT_TRUE(state.window_shown->load());
}

} // namespace
} // namespace tavrin::shell
