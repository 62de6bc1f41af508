// The main window as the window manager shows it: entering and leaving the compact
// overlay, snapping, saving, and the saved geometry applied at the next start. The
// commands go through the page's bridge and the real command table; the geometry is
// read from outside the process.
#include <cstdio>
#include <fstream>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "app/dispatch/bind_commands.hpp"
#include "app/window/window_geometry.hpp"
#include "geometry_ops.hpp"
#include "shell/window/native_window_gtk.hpp"
#include "shell_host.hpp"
#include "testing/temp_dir.hpp"
#include "x_harness.hpp"

namespace tavrin::shell {
namespace {

using namespace std::chrono_literals;
using testing::shell::run_for;
using testing::shell::run_js;
using testing::shell::run_until;
using testing::shell::ShellHost;

using app::test::GeometryOps;

std::string run_tool(const std::string& command)
{
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
            out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

int field(const std::string& text, const std::string& name)
{
    std::smatch m;
    const std::regex re(name + ":\\s*(-?[0-9]+)");
    return std::regex_search(text, m, re) ? std::stoi(m[1]) : INT32_MIN;
}

// What xwininfo and xprop report of the window.
struct Seen {
    int x = 0, y = 0, width = 0, height = 0; // the outer rectangle, frame included
    int frame_left = 0, frame_right = 0, frame_top = 0, frame_bottom = 0;
    std::string state;   // _NET_WM_STATE
    std::string actions; // _NET_WM_ALLOWED_ACTIONS

    [[nodiscard]] bool framed() const { return frame_left + frame_right + frame_top + frame_bottom > 0; }
    [[nodiscard]] bool has(std::string_view atom) const { return lists(state, atom); }
    [[nodiscard]] bool resizable() const { return lists(actions, "_NET_WM_ACTION_RESIZE"); }
    static bool lists(const std::string& list, std::string_view atom)
    {
        return std::regex_search(list, std::regex(std::string(atom) + "(,|\\s|$)"));
    }
    bool operator==(const std::tuple<int, int, int, int>& r) const { return std::tie(x, y, width, height) == r; }
};

std::ostream& operator<<(std::ostream& os, const Seen& s)
{
    return os << s.width << "x" << s.height << " at " << s.x << "," << s.y << " frame " << s.frame_left << ","
              << s.frame_right << "," << s.frame_top << "," << s.frame_bottom << " state [" << s.state << "]";
}

Seen seen(GtkWidget* window)
{
    Seen s;
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (!gdk)
        return s;
    const auto xid = std::to_string(gdk_x11_window_get_xid(gdk));
    const std::string info = run_tool("xwininfo -id " + xid + " 2>/dev/null");
    const std::string extents = run_tool("xprop -id " + xid + " _NET_FRAME_EXTENTS 2>/dev/null");
    s.state = run_tool("xprop -id " + xid + " _NET_WM_STATE 2>/dev/null");
    s.actions = run_tool("xprop -id " + xid + " _NET_WM_ALLOWED_ACTIONS 2>/dev/null");
    std::smatch m;
    if (std::regex_search(extents, m, std::regex("= ([0-9]+), ([0-9]+), ([0-9]+), ([0-9]+)"))) {
        s.frame_left = std::stoi(m[1]);
        s.frame_right = std::stoi(m[2]);
        s.frame_top = std::stoi(m[3]);
        s.frame_bottom = std::stoi(m[4]);
    }
    s.x = field(info, "Absolute upper-left X") - s.frame_left;
    s.y = field(info, "Absolute upper-left Y") - s.frame_top;
    s.width = field(info, "Width") + s.frame_left + s.frame_right;
    s.height = field(info, "Height") + s.frame_top + s.frame_bottom;
    return s;
}

const Json null_answer = Json{{"ok", nullptr}};

class WindowStateView : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto display = testing::x11::use_test_display();
        ASSERT_TRUE(display) << display.error().message;
        if (!*display)
            GTEST_SKIP() << "no X display";
        ASSERT_FALSE(run_tool("command -v xwininfo xprop").empty()) << "xwininfo and xprop (x11-utils) are needed";
    }

    // A hosted shell whose window is shown after `before_show` (given the geometry).
    void start(const std::function<void(app::MainWindowGeometry&)>& before_show = {})
    {
        ShellHost::Options options{app::build_command_table()};
        options.window_ops = [this](GtkWidget* window, const WindowConfig& config) {
            auto native = gtk_native_window(window, SizeLimits::of(config));
            geometry = std::make_shared<app::MainWindowGeometry>([native] { return native; },
                                                                 app::MainWindowGeometry::default_state_path, slot);
            return std::make_shared<GeometryOps>(geometry);
        };
        options.before_show = [&] {
            if (before_show)
                before_show(*geometry);
        };
        auto started = ShellHost::start(options);
        ASSERT_TRUE(started) << started.error().message;
        host = std::move(*started);
        ASSERT_TRUE(host->wait_for_app());
        ASSERT_TRUE(settle([](const Seen& s) { return s.framed() && s.width > 0; })) << now();
    }

    Json invoke(std::string_view command, std::string_view args)
    {
        auto answer = run_js(host->view(), fmt::format(R"(
            try {{ return {{ ok: await window.__TAVRIN_BRIDGE__.invoke('{}', {}) }}; }}
            catch (e) {{ return {{ err: String(e) }}; }})",
                                                       command, args));
        return answer ? *answer : Json("page: " + answer.error().message);
    }

    Seen now() { return seen(host->window()); }

    // Until what the window manager shows satisfies `ok` and stays so for a moment.
    // Reading takes a few tool runs; the loop runs in between, so that its idle work
    // (GTK's resizing among it) is not starved by a busy check.
    bool settle(const std::function<bool(const Seen&)>& ok, std::chrono::milliseconds timeout = 30s)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!ok(now())) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            run_for(50ms);
        }
        run_for(150ms);
        return ok(now());
    }

    // Maximized, then the overlay.
    void maximize_then_compact()
    {
        gtk_window_maximize(GTK_WINDOW(host->window()));
        ASSERT_TRUE(settle([](const Seen& s) { return s.has("_NET_WM_STATE_MAXIMIZED_HORZ"); })) << now();
        ASSERT_EQ(invoke("set_compact_mode", R"({"compact":true})"), null_answer);
        ASSERT_TRUE(settle([](const Seen& s) {
            return s == std::tuple{1484, 1000, 420, 64} && !s.has("_NET_WM_STATE_MAXIMIZED_HORZ");
        })) << now();
    }

    // Un-maximized, it has the normal size (the state can change before the size does).
    void unmaximized_has_the_normal_size()
    {
        gtk_window_unmaximize(GTK_WINDOW(host->window()));
        ASSERT_TRUE(settle([](const Seen& s) {
            return !s.has("_NET_WM_STATE_MAXIMIZED_HORZ") && s.width - s.frame_left - s.frame_right == 1120 &&
                   s.height - s.frame_top - s.frame_bottom == 740;
        })) << now();
    }

    testing::TempDir config;
    testing::ScopedEnv config_env{"TAVRIN_CONFIG_DIR", config.path().string()};
    std::filesystem::path state_file = config.path() / "window-state.json";
    app::CompactSlot slot;
    std::shared_ptr<app::MainWindowGeometry> geometry;
    std::unique_ptr<ShellHost> host;
};

TEST_F(WindowStateView, CompactOverlayComesAndGoes)
{
    start();
    gtk_window_move(GTK_WINDOW(host->window()), 150, 120);
    ASSERT_TRUE(settle([](const Seen& s) { return s.x == 150 && s.y == 120; })) << now();
    const Seen normal = now();
    ASSERT_EQ(invoke("save_window_state", R"({"maximized":false})"), null_answer);
    const std::string saved = testing::read_text(state_file);
    EXPECT_EQ(saved, fmt::format(R"({{"width":{},"height":{},"x":150,"y":120,"maximized":false}})", normal.width,
                                 normal.height));

    ASSERT_EQ(invoke("set_compact_mode", R"({"compact":true})"), null_answer);
    ASSERT_TRUE(settle([](const Seen& s) { return s == std::tuple{1484, 1000, 420, 64}; })) << now();
    const Seen overlay = now();
    EXPECT_FALSE(overlay.framed()) << overlay;
    EXPECT_TRUE(overlay.has("_NET_WM_STATE_ABOVE")) << overlay;
    EXPECT_TRUE(overlay.has("_NET_WM_STATE_SKIP_TASKBAR")) << overlay;
    EXPECT_FALSE(overlay.resizable()) << overlay.actions;
    // The overlay as the screen shows it, kept in the build folder for people to look at.
    const std::filesystem::path artefacts = TAVRIN_SHELL_ARTEFACTS;
    std::filesystem::create_directories(artefacts);
    EXPECT_TRUE(testing::shell::save_window_picture(host->window(), artefacts / "compact-overlay.png"));

    // While compact a save writes nothing.
    ASSERT_EQ(invoke("save_window_state", R"({"maximized":false})"), null_answer);
    EXPECT_EQ(testing::read_text(state_file), saved);

    // Dragged towards the left, it snaps to the left edge, its top kept.
    gtk_window_move(GTK_WINDOW(host->window()), 600, 900);
    ASSERT_TRUE(settle([](const Seen& s) { return s.x == 600 && s.y == 900; })) << now();
    ASSERT_EQ(invoke("snap_compact_window", "{}"), null_answer);
    ASSERT_TRUE(settle([](const Seen& s) { return s == std::tuple{8, 900, 420, 64}; })) << now();

    ASSERT_EQ(invoke("set_compact_mode", R"({"compact":false})"), null_answer);
    ASSERT_TRUE(settle([&](const Seen& s) {
        return s == std::tuple{normal.x, normal.y, normal.width, normal.height} && s.framed();
    })) << now()
        << " expected " << normal;
    const Seen back = now();
    EXPECT_FALSE(back.has("_NET_WM_STATE_ABOVE")) << back;
    EXPECT_FALSE(back.has("_NET_WM_STATE_SKIP_TASKBAR")) << back;
    EXPECT_TRUE(back.resizable()) << back.actions;
}

TEST_F(WindowStateView, MaximizedComesBackMaximized)
{
    start();
    ASSERT_NO_FATAL_FAILURE(maximize_then_compact());
    ASSERT_EQ(invoke("set_compact_mode", R"({"compact":false})"), null_answer);
    ASSERT_TRUE(settle([](const Seen& s) {
        return s.has("_NET_WM_STATE_MAXIMIZED_HORZ") && s.has("_NET_WM_STATE_MAXIMIZED_VERT") && s.framed();
    })) << now();
    unmaximized_has_the_normal_size();
}

// GTK sends a resize from its next frame, which a busy web view can hold back for
// seconds; the window manager must still see the normal size before the maximize.
TEST_F(WindowStateView, MaximizedComesBackMaximizedWhileFramesAreHeldBack)
{
    start();
    ASSERT_NO_FATAL_FAILURE(maximize_then_compact());
    // Held back until the end: the size after un-maximizing is the window manager's own
    // record of the normal size, not a resize GTK sends late.
    GdkWindow* gdk = gtk_widget_get_window(host->window());
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_freeze_toplevel_updates_libgtk_only(gdk);
    G_GNUC_END_IGNORE_DEPRECATIONS
    const std::unique_ptr<GdkWindow, void (*)(GdkWindow*)> thaw(gdk, [](GdkWindow* w) {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gdk_window_thaw_toplevel_updates_libgtk_only(w);
        G_GNUC_END_IGNORE_DEPRECATIONS
    });
    ASSERT_TRUE(geometry->set_compact_mode(false));
    ASSERT_TRUE(settle([](const Seen& s) { return s.has("_NET_WM_STATE_MAXIMIZED_HORZ"); })) << now();
    unmaximized_has_the_normal_size();
}

TEST_F(WindowStateView, LeavingWithoutEnteringCentresTheNormalSize)
{
    start();
    gtk_window_resize(GTK_WINDOW(host->window()), 1000, 700);
    gtk_window_move(GTK_WINDOW(host->window()), 20, 30);
    ASSERT_TRUE(settle([](const Seen& s) { return s.x == 20 && s.y == 30; })) << now();
    ASSERT_EQ(invoke("set_compact_mode", R"({"compact":false})"), null_answer);
    ASSERT_TRUE(settle([](const Seen& s) {
        const int w = s.width - s.frame_left - s.frame_right, h = s.height - s.frame_top - s.frame_bottom;
        return w == 1120 && h == 740 && s.x == (1920 - s.width) / 2 && s.y == (1080 - s.height) / 2;
    })) << now();
}

TEST_F(WindowStateView, SavedGeometryIsAppliedAtTheNextStart)
{
    const std::string text = R"({"width":1000,"height":700,"x":200,"y":100,"maximized":false})";
    std::filesystem::create_directories(config.path());
    {
        std::ofstream(state_file) << text;
    }
    start([](app::MainWindowGeometry& g) { g.restore_saved_geometry(); });
    ASSERT_TRUE(settle([](const Seen& s) { return s == std::tuple{200, 100, 1000, 700}; })) << now();
    // Saved again unmoved, the file keeps its bytes.
    ASSERT_EQ(invoke("save_window_state", R"({"maximized":false})"), null_answer);
    EXPECT_EQ(testing::read_text(state_file), text);
}

TEST_F(WindowStateView, SavedPositionOffEveryMonitorKeepsTheCentredPlace)
{
    std::filesystem::create_directories(config.path());
    {
        std::ofstream(state_file) << R"({"width":1000,"height":700,"x":-1920,"y":0})";
    }
    start([](app::MainWindowGeometry& g) { g.restore_saved_geometry(); });
    ASSERT_TRUE(settle([](const Seen& s) {
        return s.width == 1000 && s.height == 700 && s.x == (1920 - 1000) / 2 && s.y == (1080 - 700) / 2;
    })) << now();
}

} // namespace
} // namespace tavrin::shell
