// The start-up feedback around the reveal: the title spinner, the taskbar progress and
// the window's theme.
#include <mutex>

#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/log.hpp"
#include "shell/loading/loading_texts.hpp"
#include "shell/loading/reveal.hpp"
#include "shell/loading/taskbar_progress.hpp"
#include "shell/loading/title_spinner.hpp"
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

constexpr std::string_view full_title = "Tavrin — Orbelwright Agent";

class RecordingProgress final : public TaskbarProgress {
public:
    void set(int value) override
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back(value);
    }
    void reset() override
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back(-1);
    }
    std::vector<int> events()
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    std::mutex m_mutex;
    std::vector<int> m_events; // values, -1 for a reset
};

class Feedback : public ::testing::Test {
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
        g_main_context_acquire(nullptr);
        gtk_widget_realize(host->window());
        app.add_window(std::string(main_window_label), {host->window(), host->view()});
        ops = std::make_unique<ShellWindowOps>(app, startup, progress);
    }
    void TearDown() override
    {
        if (host)
            g_main_context_release(nullptr);
    }

    std::string title() const { return gtk_window_get_title(GTK_WINDOW(host->window())); }
    size_t lines_with(std::string_view text) const
    {
        size_t n = 0;
        for (const auto& line : capture.lines())
            n += line.message == text;
        return n;
    }

    std::unique_ptr<ShellHost> host;
    Application app;
    StartupState startup;
    std::shared_ptr<RecordingProgress> progress = std::make_shared<RecordingProgress>();
    std::unique_ptr<ShellWindowOps> ops;
    log::Capture capture;
};

TEST(SpinnerTitle, TenFramesAfterTheTitleAndTwoSpaces)
{
    EXPECT_EQ(spinner_title(0), "Tavrin — Orbelwright Agent  ⠋");
    EXPECT_EQ(spinner_title(9), "Tavrin — Orbelwright Agent  ⠏");
    EXPECT_EQ(spinner_title(10), spinner_title(0));
}

TEST_F(Feedback, FinishStartupStopsTheSpinnerAndTheProgressButLeavesTheIndicator)
{
    auto spinner = start_title_spinner_thread(app, startup.loading_done, 30ms);
    auto filling = start_taskbar_progress_thread(progress, startup.window_shown, 5ms);
    // Far past the frames below, even on a loaded machine.
    auto fallback = start_auto_show_thread(app, startup, 10s, progress);

    // The frames come in their order.
    std::vector<std::string> seen;
    run_until(
        [&] {
        if (seen.empty() || seen.back() != title())
            seen.push_back(title());
        return seen.size() >= 4;
        },
        8s);
    ASSERT_GE(seen.size(), 4u);
    // Each title a frame, the frames moving forward (a busy loop may show two at once).
    int last = -1;
    for (const auto& t : seen) {
        if (t == full_title && last < 0)
            continue; // before the first frame
        int k = 0;
        while (k < 10 && spinner_title(k) != t)
            ++k;
        ASSERT_LT(k, 10) << t;
        EXPECT_GT(k, last) << t;
        last = k;
    }

    ASSERT_TRUE(ops->finish_startup(false));
    // The spinner stops within a period and leaves the plain title.
    EXPECT_TRUE(run_until([&] { return title() == full_title; }, 30s)) << title();
    const auto at_reveal = progress->events();
    run_for(800ms); // past the fallback's delay
    fallback.join();
    spinner.join();
    filling.join();
    EXPECT_EQ(lines_with(texts::auto_show_done), 0u);
    EXPECT_EQ(title(), full_title);
    // The progress stopped at the reveal and stays until it is cleared.
    const auto after = progress->events();
    EXPECT_LE(after.size(), at_reveal.size() + 1);
    ASSERT_FALSE(after.empty());
    EXPECT_GE(after.back(), 0);
    EXPECT_LT(after.back(), progress_last_value);
    ops->clear_taskbar_progress();
    EXPECT_EQ(progress->events().back(), -1);
}

TEST_F(Feedback, WithoutFinishStartupTheFallbackClearsTheProgress)
{
    auto filling = start_taskbar_progress_thread(progress, startup.window_shown, 1ms);
    auto spinner = start_title_spinner_thread(app, startup.loading_done, 30ms);
    auto fallback = start_auto_show_thread(app, startup, 400ms, progress);
    ASSERT_TRUE(run_until([&] { return lines_with(texts::auto_show_done) == 1; }, 30s));
    fallback.join();
    spinner.join();
    filling.join();
    EXPECT_TRUE(gtk_widget_get_visible(host->window()));
    EXPECT_TRUE(run_until([&] { return title() == full_title; }, 30s)) << title();
    const auto events = progress->events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front(), 0);
    EXPECT_EQ(events.back(), -1);
    // 0, 1, 2, … up to 90 at most, in order, before the reset.
    for (size_t i = 0; i + 1 < events.size(); ++i)
        EXPECT_EQ(events[i], static_cast<int>(i));
    EXPECT_LE(events[events.size() - 2], progress_last_value);
}

TEST_F(Feedback, ProgressEndsAtNinety)
{
    auto filling = start_taskbar_progress_thread(progress, startup.window_shown, 1ms);
    filling.join();
    const auto events = progress->events();
    ASSERT_EQ(events.size(), 91u);
    EXPECT_EQ(events.back(), 90);
}

TEST_F(Feedback, ThemeColoursTheWindowAndTheViewAndSaysSo)
{
    ops->set_titlebar_theme(true);
    GdkRGBA c{};
    webkit_web_view_get_background_color(host->view(), &c);
    EXPECT_EQ(std::tuple(c.red, c.green, c.blue, c.alpha), std::tuple(0.0, 0.0, 0.0, 1.0));
    gboolean prefer_dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark, nullptr);
    EXPECT_TRUE(prefer_dark);
    ops->set_titlebar_theme(false);
    webkit_web_view_get_background_color(host->view(), &c);
    EXPECT_EQ(std::tuple(c.red, c.green, c.blue, c.alpha), std::tuple(1.0, 1.0, 1.0, 1.0));
    EXPECT_EQ(lines_with("title bar + background synced dark=true"), 1u);
    EXPECT_EQ(lines_with("title bar + background synced dark=false"), 1u);

    EXPECT_TRUE(ops->set_title("报告 — Tavrin"));
    EXPECT_EQ(title(), "报告 — Tavrin");
}

} // namespace
} // namespace tavrin::shell
