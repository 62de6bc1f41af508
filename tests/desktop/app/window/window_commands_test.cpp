/*
 * Calls the window commands by name with JSON arguments and checks what comes out at the other
 * end: calls on a recording window, links passed to a recording opener, or captured log lines. The
 * commands do their trimming, checking and escaping before that point, so the tests compare exact
 * strings there. Refused input is also checked to have caused no call.
 */
#include <gtest/gtest.h>

#include "app/window/window_texts.hpp"
#include "app_test_support.hpp"
#include "base/log.hpp"

namespace tavrin::app {
namespace {

using test::TestApp;

// Stands in for the real window and keeps the calls in order. Only the theme, title and progress
// calls are recorded; the others just report success, so a test cannot see them in `calls`.
class RecordingWindow final : public WindowOps {
public:
    std::vector<std::string> calls;
    // When set, set_title fails with this text.
    std::optional<std::string> title_failure;

    void set_titlebar_theme(bool dark) override { calls.push_back(dark ? "theme dark" : "theme light"); }
    Result<void> set_title(const std::string& title) override
    {
        // Recorded before the failure is returned, so a failed attempt also shows up in `calls`.
        calls.push_back("title " + title);
        if (title_failure)
            return fail(*title_failure);
        return {};
    }
    Result<void> finish_startup(bool) override { return {}; }
    void clear_taskbar_progress() override { calls.push_back("clear progress"); }
    Result<void> set_compact_mode(bool) override { return {}; }
    Result<void> snap_compact_window() override { return {}; }
    Result<void> save_window_state(bool) override { return {}; }
};

// A test application with the recording window plugged in. The window is shared with the context,
// so the test can read the calls after a command has run.
struct WindowApp : TestApp {
    std::shared_ptr<RecordingWindow> window = std::make_shared<RecordingWindow>();
    // The TestApp base is built before this body runs, so its context already exists.
    WindowApp() { context->window = window; }
};

// A title that is blank after trimming gives the product's own title instead of a dangling dash.
// Blanks inside the text stay.
TEST(WindowCommands, TitleIsTrimmedAndCarriesTheProductName)
{
    struct Case {
        const char* title;
        const char* set;
    };
    const Case cases[] = {
        {"  报告  ", "报告 — Tavrin"},
        {"   ", "Tavrin — Orbelwright Agent"},
        {"", "Tavrin — Orbelwright Agent"},
        {"\u3000任务\t\n", "任务 — Tavrin"}, // Unicode white space too
        {"a b", "a b — Tavrin"},
    };
    for (const auto& c : cases) {
        WindowApp app;
        auto answer = app("set_window_title", Json{{"title", c.title}}.dump());
        EXPECT_TRUE(answer.ok) << c.title;
        // Success carries no data: the value is JSON null.
        EXPECT_EQ(answer.value, Json());
        EXPECT_EQ(app.window->calls, std::vector<std::string>{std::string("title ") + c.set}) << c.title;
    }
}

TEST(WindowCommands, TitleFailureAndBadArgumentsAreAnswered)
{
    WindowApp app;
    app.window->title_failure = "no window";
    auto failed = app("set_window_title", R"({"title":"x"})");
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.value, "设置窗口标题失败: no window");

    auto missing = app("set_window_title", R"({})");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(
        missing.value,
        "invalid args `title` for command `set_window_title`: command set_window_title missing required key title");
    // "yes" is a string where a boolean is needed, so the command is refused before it reaches the
    // window.
    auto mistyped = app("set_titlebar_theme", R"({"dark":"yes"})");
    EXPECT_FALSE(mistyped.ok);
    EXPECT_EQ(app.window->calls.size(), 1u); // only the failed title
}

TEST(WindowCommands, ThemeAndProgressGoToTheWindow)
{
    WindowApp app;
    EXPECT_TRUE(app("set_titlebar_theme", R"({"dark":true})").ok);
    EXPECT_TRUE(app("set_titlebar_theme", R"({"dark":false})").ok);
    EXPECT_TRUE(app("clear_taskbar_progress").ok);
    EXPECT_EQ(app.window->calls, (std::vector<std::string>{"theme dark", "theme light", "clear progress"}));
}

// A level is matched exactly. "WARN", "warning" and " error" are no known levels and are logged as
// info instead of being refused, so no message from the page is lost.
TEST(WindowCommands, FrontendLogLevelsAreExactAndControlCharactersEscaped)
{
    struct Case {
        const char* level;
        log::Level logged;
    };
    const Case cases[] = {
        {"error", log::Level::error},  {"warn", log::Level::warn}, {"WARN", log::Level::info},
        {"warning", log::Level::info}, {"", log::Level::info},     {" error", log::Level::info},
        {"info", log::Level::info},
    };
    for (const auto& c : cases) {
        WindowApp app;
        // Opened after the application is built, so that the count of one line below concerns the
        // command alone.
        log::Capture capture;
        EXPECT_TRUE(app("frontend_log", Json{{"level", c.level}, {"message", "page says"}}.dump()).ok);
        auto lines = capture.lines();
        ASSERT_EQ(lines.size(), 1u) << c.level;
        EXPECT_EQ(lines[0].target, "tavrin_ui");
        EXPECT_EQ(lines[0].level, c.logged) << c.level;
        EXPECT_EQ(lines[0].message, "page says");
    }

    WindowApp app;
    log::Capture capture;
    EXPECT_TRUE(
        app("frontend_log", Json{{"level", "info"}, {"message", "a\x1b[31mred\nnext\tx\u0085\x7f中"}}.dump()).ok);
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].message, "a\\u{1b}[31mred\\nnext\\tx\\u{85}\\u{7f}中");
}

TEST(WindowCommands, OnlyHttpLinksOpenTrimmedAndOnce)
{
    struct Case {
        const char* url;
        const char* opened; // nullptr: refused
    };
    const Case cases[] = {
        {" https://example.invalid/x ", "https://example.invalid/x"},
        {"http://", "http://"},
        {"\thttp://a/b?c=d e\n", "http://a/b?c=d e"},
        {"HTTPS://a", nullptr},
        {"Http://a", nullptr},
        {"mailto:a@b", nullptr},
        {"file:///etc/passwd", nullptr},
        {"javascript:alert(1)", nullptr},
        {"", nullptr},
        {" https:/x", nullptr},
    };
    for (const auto& c : cases) {
        WindowApp app;
        auto answer = app("open_external_url", Json{{"url", c.url}}.dump());
        if (c.opened) {
            EXPECT_TRUE(answer.ok) << c.url;
            // Comparing the whole list also proves that the link was opened just once.
            EXPECT_EQ(app.opener->opened, std::vector<std::string>{c.opened}) << c.url;
        } else {
            EXPECT_FALSE(answer.ok) << c.url;
            EXPECT_EQ(answer.value, "仅支持 http(s) 链接") << c.url;
            EXPECT_TRUE(app.opener->opened.empty()) << c.url;
        }
    }

    WindowApp app;
    // Makes the opener fail with this text, which the answer must carry behind its own message.
    app.opener->failure = "xdg-open: not found";
    auto failed = app("open_external_url", R"({"url":"https://a"})");
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.value, "无法打开链接: xdg-open: not found");
}

} // namespace
} // namespace tavrin::app
