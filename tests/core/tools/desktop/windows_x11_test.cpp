// The window tools on the X test server (openbox), against X peers and real xev.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "process/capture.hpp"
#include "process/child.hpp"
#include "testing/temp_dir.hpp"
#include "tools/desktop/desktop_windows.hpp"
#include "tools/registry/tool_table.hpp"
#include "x_harness.hpp"

namespace tavrin::tools {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::x11::eventually;
using testing::x11::net_wm_state;
using testing::x11::OwnWindow;
using testing::x11::XPeer;
using Clock = std::chrono::steady_clock;

class X11Windows : public ::testing::Test {
protected:
    // An error while setting up the display is a failure, no display at all is a skip. Both leave
    // SetUp early, and GoogleTest then does not run the test body.
    void SetUp() override
    {
        auto display = testing::x11::use_test_display();
        ASSERT_TRUE(display) << display.error().message;
        if (!*display)
            GTEST_SKIP() << "no X display";
    }

    // A fatal assertion can only be used in a function returning void, and here a peer has to be
    // returned. The exception ends the test, and GoogleTest reports it as a failure.
    XPeer peer(const std::string& title, std::vector<std::string> options = {})
    {
        auto started = XPeer::start(title, options);
        EXPECT_TRUE(started) << started.error().message;
        if (!started)
            throw std::runtime_error("no peer");
        return std::move(*started);
    }

    // Goes through the tool table's own entry, so the handling of the JSON arguments is tested
    // along with the window code.
    Result<ToolResult> tool(ToolKind kind, const Json& args) { return tool_record(kind).arm(args, ToolContext{}); }
    Result<ToolResult> action(const std::string& title, const std::string& what)
    {
        return tool(ToolKind::desktop_window_action, Json{{"title", title}, {"action", what}});
    }

    // Opens the window system anew on each call, so a caller that polls sees the desktop as it is
    // now.
    std::vector<WindowInfo> windows()
    {
        auto system = platform::open_x11_windows();
        EXPECT_TRUE(system);
        auto list = collect_windows(**system);
        EXPECT_TRUE(list);
        return list ? *list : std::vector<WindowInfo>{};
    }
    // Compares the whole title exactly, unlike the actions, which look for a part of it without
    // regard to case.
    std::optional<WindowInfo> listed(const std::string& title)
    {
        for (auto& w : windows())
            if (w.title == title)
                return w;
        return std::nullopt;
    }
};

TEST_F(X11Windows, ListShowsClientWindowsWithFrameInclusiveRectangles)
{
    // Started in an order that is neither the sorted one nor its reverse, so the expected B, a, b
    // can only come from sorting.
    auto b = peer("b");
    auto upper = peer("B");
    auto a = peer("a");
    auto r = tool(ToolKind::desktop_window_list, Json::object());
    ASSERT_TRUE(r) << r.error().message;
    const auto& text = r->output;
    // The quotes are part of the search, so "a" finds the title and not a letter in some other
    // word.
    auto at = [&](const std::string& title) { return text.find("\"" + title + "\""); };
    ASSERT_NE(at("a"), std::string::npos) << text;
    EXPECT_LT(at("B"), at("a"));
    EXPECT_LT(at("a"), at("b"));
    EXPECT_TRUE(text.starts_with("Visible windows:\n  [")) << text;

    auto info = listed("a");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->class_name, "TavrinXPeer");
    // The id is that of the program's own window, although the rectangle includes the frame the
    // window manager puts around it.
    EXPECT_EQ(info->handle, a.window());
    // The frame (title bar, borders) lies around the 400×300 client area.
    int x = a.ready()["x"], y = a.ready()["y"];
    // Side borders may be zero pixels wide, so x and width allow equality. The title bar has a
    // height, so y and height must differ strictly.
    EXPECT_LE(info->x, x);
    EXPECT_LT(info->y, y);
    EXPECT_GE(info->width, 400);
    EXPECT_GT(info->height, 300);
    EXPECT_GE(info->x + info->width, x + 400);
    EXPECT_GE(info->y + info->height, y + 300);
    EXPECT_THAT(text, HasSubstr(fmt::format("  [TavrinXPeer] \"a\" id={} pos=({},{}) size={}×{}\n", a.window(), info->x,
                                            info->y, info->width, info->height)));
}

TEST_F(X11Windows, MinimiseAndRestoreAreReadBackFromTheWindowState)
{
    auto p = peer("Untitled - Notepad");
    // Asks the server again at each call, which is what lets the checks below wait for a change.
    auto state = [&] { return net_wm_state(p.window()); };
    auto r = action("NOTEPAD", "minimize");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->output, "Minimized 'NOTEPAD'");
    // The tool only sends a request and the window manager carries it out in its own time, so the
    // state is polled. Waiting here also makes sure the restore below starts from a window that
    // really is minimised.
    ASSERT_TRUE(eventually([&] { return std::ranges::count(state(), "_NET_WM_STATE_HIDDEN") == 1; }));
    // A minimised window is still there to be restored.
    EXPECT_TRUE(listed("Untitled - Notepad"));

    r = action("notepad", "restore");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->output, "Restored 'notepad'");
    EXPECT_TRUE(eventually([&] { return std::ranges::count(state(), "_NET_WM_STATE_HIDDEN") == 0; }));

    ASSERT_EQ(action("Notepad", "maximize")->output, "Maximized 'Notepad'");
    EXPECT_TRUE(eventually([&] {
        // Read once, so both directions are judged from the same moment.
        auto s = state();
        return std::ranges::count(s, "_NET_WM_STATE_MAXIMIZED_VERT") == 1 &&
               std::ranges::count(s, "_NET_WM_STATE_MAXIMIZED_HORZ") == 1;
    })) << ::testing::PrintToString(state());
    // The same action undoes either state: earlier it brought back a minimised window, here it
    // ends a maximised one.
    ASSERT_TRUE(action("Notepad", "restore"));
    EXPECT_TRUE(eventually([&] { return std::ranges::count(state(), "_NET_WM_STATE_MAXIMIZED_VERT") == 0; }));

    // Focus brings a minimised window back as well.
    ASSERT_TRUE(action("Notepad", "minimize"));
    ASSERT_TRUE(eventually([&] { return std::ranges::count(state(), "_NET_WM_STATE_HIDDEN") == 1; }));
    ASSERT_EQ(action("Notepad", "focus")->output, "Focused 'Notepad'");
    EXPECT_TRUE(eventually([&] { return std::ranges::count(state(), "_NET_WM_STATE_HIDDEN") == 0; }));

    EXPECT_EQ(action("Notepad", "Close")->output, "Unknown action: Close");
    // The unknown action must not have been taken for a close.
    EXPECT_FALSE(p.exited());
}

TEST_F(X11Windows, CloseOfAWindowThatClosesCountsIt)
{
    auto p = peer("Closing peer");
    auto started = Clock::now();
    auto r = action("closing PEER", "close");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->output, "Closed 1 window(s) matching 'closing PEER'");
    EXPECT_TRUE(r->success);
    // Less than the two seconds of a full wait, so the checks must have ended early once the
    // window was gone.
    EXPECT_LT(Clock::now() - started, 1500ms);
    // The peer reports having received WM_DELETE_WINDOW, so it was asked to close through the
    // protocol and not cut off from the server. Events without a protocol field read as an empty
    // string and are passed over.
    auto lines = p.read_until([](const Json& e) { return e.value("protocol", "") == "WM_DELETE_WINDOW"; }, 2s);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().value("protocol", ""), "WM_DELETE_WINDOW");
}

TEST_F(X11Windows, CloseOfAWindowThatIgnoresItWaitsTwoSeconds)
{
    auto p = peer("Ignoring peer", {"--on-close", "ignore"});
    auto started = Clock::now();
    auto r = action("Ignoring", "close");
    // Taken before any assertion, so only the close itself is measured.
    auto took = Clock::now() - started;
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->output, "Closed 0 window(s); 1 still open (可能被模态对话框拦截): Ignoring peer");
    EXPECT_FALSE(r->success);
    // Eight checks 250 ms apart make 2000 ms; the upper limit leaves room for a slow machine.
    EXPECT_GE(took, 2000ms);
    EXPECT_LT(took, 4000ms);
    EXPECT_FALSE(p.exited());
}

TEST_F(X11Windows, CloseOfAnEditorWithASavePromptNamesThePrompt)
{
    auto p = peer("Draft - Editor", {"--on-close", "dialog:Save changes to Draft?"});
    auto started = Clock::now();
    auto r = action("editor", "close");
    auto took = Clock::now() - started;
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(
        r->output,
        "Closed 0 window(s); 1 still open (可能被模态对话框拦截): Draft - Editor — 检测到模态对话框: Save "
        "changes to Draft?. 请先处置对话框（截图确认按钮，用 desktop_click/desktop_key 选「不保存」或按 Esc），再重试 "
        "close。");
    // It stopped at the second check.
    EXPECT_GE(took, 500ms);
    // Two pauses make the lower limit of 500 ms; staying under 1500 ms shows that the remaining
    // checks were dropped.
    EXPECT_LT(took, 1500ms);
    // The peer announces the prompt's window id itself, which lets the listed window be compared
    // by handle and not just by title.
    auto dialog = p.read_until([](const Json& e) { return e.value("event", "") == "dialog"; }, 1s);
    ASSERT_FALSE(dialog.empty());
    auto info = listed("Save changes to Draft?");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->handle, dialog.back()["window"].get<std::uint64_t>());
}

TEST_F(X11Windows, CloseNeverTouchesThisProcessesOwnWindow)
{
    auto own = OwnWindow::open("Tavrin workbench");
    ASSERT_TRUE(own) << own.error().message;
    // Without this wait the "no match" answer below could hold merely because the window was not
    // on the screen yet.
    ASSERT_TRUE(eventually([&] { return listed("Tavrin workbench").has_value(); }));
    auto r = action("tavrin workbench", "close");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->output, "No visible window with title containing 'tavrin workbench'");

    // Beside a window of another program that matches, only that one is asked.
    auto other = peer("Tavrin workbench notes");
    // The title is part of both windows' titles, so a count of one shows that ours was left out of
    // the total, not only spared.
    r = action("Tavrin workbench", "close");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->output, "Closed 1 window(s) matching 'Tavrin workbench'");
    // Still being listed is not enough, since a program may ignore a request to close; the window
    // itself must have received none.
    EXPECT_FALSE(own->was_asked_to_close());
    EXPECT_TRUE(own->managed());
    EXPECT_TRUE(listed("Tavrin workbench"));
}

TEST_F(X11Windows, ProbeClosesARealXev)
{
    auto xev = process::find_program("xev");
    ASSERT_TRUE(xev) << "xev (x11-utils) is not installed";
    process::Command command{xev->string(), {}};
    // xev prints every event it gets, so its output is discarded and not mixed into the test's
    // own.
    command.stdout_mode = process::Output::null;
    command.stderr_mode = process::Output::null;
    auto child = process::Child::spawn(command);
    ASSERT_TRUE(child) << child.error().message;
    // Spawning returns before xev has put up its window, and a close sent too early would find
    // nothing.
    ASSERT_TRUE(eventually([&] { return listed("Event Tester").has_value(); }));

    testing::TempDir work;
    // The probe runs as a process of its own and takes the arguments as JSON text, so this covers
    // the way from the command line to the X server. The timeout keeps a hanging probe from
    // blocking the test run.
    auto run = process::run(process::Command{TAVRIN_PROBE,
                                             {"tool", "desktop_window_action",
                                              R"({"title": "Event Tester", "action": "close"})", "--work-dir",
                                              work.path().string()}},
                            process::RunOptions{.timeout = 20s});
    ASSERT_TRUE(run) << run.error().message;
    ASSERT_TRUE(run->status.success()) << run->err;
    // Only the first line is parsed as the result. If there is no newline, find gives npos and
    // substr takes the whole output.
    auto line = parse_json(run->out.substr(0, run->out.find('\n')));
    ASSERT_TRUE(line) << run->out;
    EXPECT_EQ((*line)["output"], "Closed 1 window(s) matching 'Event Tester'");
    EXPECT_EQ((*line)["success"], true);
    // Waiting for the exit shows that the program ended and not just that its window vanished; a
    // successful status rules out that it was killed by a signal.
    auto status = child->wait_for(5s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success());
}

} // namespace
} // namespace tavrin::tools
