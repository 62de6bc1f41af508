// The main window as the definition makes it, its notifications to the page, what it
// paints, and that no inspector server comes up.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gmock/gmock.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/gtk/folder_picker.hpp"
#include "testing/loopback.hpp"
#include "testing/temp_dir.hpp"
#include "view_fixture.hpp"

namespace tavrin::shell {
namespace {

std::pair<int, int> size_of(GtkWidget* window)
{
    GdkWindow* gdk = gtk_widget_get_window(window);
    return gdk ? std::pair{gdk_window_get_width(gdk), gdk_window_get_height(gdk)} : std::pair{0, 0};
}

TEST_F(ShellView, WindowKeepsItsMinimumAndTellsThePageOfResizes)
{
    ASSERT_TRUE(run_until(
        [&] {
        return size_of(host->window()) == std::pair{1120, 740};
        },
        60s))
        << size_of(host->window()).first << "x" << size_of(host->window()).second;
    ASSERT_EQ(value(R"(
        window.__events = [];
        for (const name of ['window-resized', 'window-moved', 'window-focus', 'window-close-requested'])
            await window.__TAVRIN_BRIDGE__.listen(name, (p) => window.__events.push([name, p]));
        return true;)"),
              true);
    auto events_named = [&](const std::string& name) {
        Json out = Json::array();
        for (const auto& e : value("return window.__events;"))
            if (e[0] == name)
                out.push_back(e[1]);
        return out;
    };

    gtk_window_resize(GTK_WINDOW(host->window()), 1000, 700);
    ASSERT_TRUE(run_until([&] { return events_named("window-resized").size() >= 1; }, 60s));
    EXPECT_EQ(events_named("window-resized").back(), (Json{{"width", 1000}, {"height", 700}}));

    // Below the minimum the window stops at 960 x 640.
    gtk_window_resize(GTK_WINDOW(host->window()), 500, 300);
    ASSERT_TRUE(run_until([&] { return events_named("window-resized").size() >= 2; }, 60s));
    EXPECT_EQ(events_named("window-resized").back(), (Json{{"width", 960}, {"height", 640}}));

    gtk_window_move(GTK_WINDOW(host->window()), 100, 80);
    ASSERT_TRUE(run_until(
        [&] {
        return !events_named("window-moved").empty() &&
               events_named("window-moved").back() == Json{{"x", 100}, {"y", 80}};
        },
        5s))
        << events_named("window-moved");

    // The close request is reported; what closing does is the window owner's choice.
    g_signal_connect(host->window(), "delete-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean { return TRUE; }), nullptr);
    gtk_window_close(GTK_WINDOW(host->window()));
    ASSERT_TRUE(run_until([&] { return !events_named("window-close-requested").empty(); }, 60s));
    EXPECT_EQ(events_named("window-close-requested")[0], Json::object());
}

// The logo: navy pixels of a square in the middle of the splash, above its centre line.
int logo_pixels(const testing::shell::Picture& picture)
{
    if (picture.width < 640 || picture.height < 370)
        return 0;
    int navy = 0;
    for (int y = 200; y < 370; ++y) {
        for (int x = 480; x < 640; ++x) {
            const auto [r, g, b] = picture.at(x, y);
            navy += r < 90 && g < 100 && b > r && b < 140;
        }
    }
    return navy;
}

// The interface takes the splash away as soon as it has started, so the picture is
// taken while it still waits for its work directory: get_work_dir's body keeps the main
// loop running (the window painting) until the splash's entrance animations are over,
// takes the picture and only then answers. (The settings are read from the boot page's
// head, before anything is painted, so holding that read would show no splash.)
class ShellViewHeldStart : public ShellView {
protected:
    std::shared_ptr<const app::CommandTable> table() override
    {
        auto held = test_table(reached, false);
        held->bind("get_work_dir", [this](app::AppContext&, const app::ArgValues&) -> Result<Json> {
            if (!picture_taken) {
                picture_taken = true;
                take_picture();
            }
            return Json("/from/test");
        });
        return held;
    }

    void take_picture()
    {
        // The splash's logo keeps pulsing; every other animation ends.
        entrance_over = run_until(
            [&] {
            auto over = run_js(host->view(), R"(return document.getAnimations()
                    .filter((a) => a.effect && a.effect.getTiming().iterations !== Infinity)
                    .every((a) => a.playState === 'finished');)");
            return over && *over == true;
            },
            5s);
        // The animations are over in the page before their last frame reaches the X
        // server; under load the screen can still show the white background without
        // the stage that fades in over it.
        run_until(
            [&] {
            picture = testing::shell::window_picture(host->window());
            return picture && picture->width > 20 && logo_pixels(*picture) > 400;
            },
            5s);
        const std::filesystem::path artefacts = TAVRIN_SHELL_ARTEFACTS;
        std::filesystem::create_directories(artefacts);
        saved = testing::shell::save_window_picture(host->window(), artefacts / "boot-page.png");
    }

    bool picture_taken = false;
    bool entrance_over = false;
    Result<void> saved = fail("no picture taken");
    Result<testing::shell::Picture> picture = fail("no picture taken");
};

// The boot page as the X server shows it: the light splash with its navy logo. The
// picture is kept in the build folder for people to look at.
TEST_F(ShellViewHeldStart, PaintsTheBootPage)
{
    ASSERT_TRUE(run_until([&] { return picture_taken; }, 60s)) << "the page never asked for its work directory";
    EXPECT_TRUE(entrance_over);
    ASSERT_TRUE(saved) << saved.error().message;
    ASSERT_TRUE(picture) << picture.error().message;
    ASSERT_EQ(picture->width, 1120);
    EXPECT_EQ(picture->at(20, 20), (std::array<int, 3>{255, 255, 255})) << "the splash's white background";
    EXPECT_GT(logo_pixels(*picture), 400) << "no logo painted";
}

// The folder dialog (GTK's own without a portal): its title, and what accepting or
// cancelling gives. The test answers it from a timer of the dialog's own loop.
TEST_F(ShellView, FolderPickerGivesTheChosenFolderOrNothing)
{
    struct Answer {
        std::string folder; // empty: cancel
        std::string title_seen;
        bool folder_set = false;
    };
    auto pick = [&](Answer& answer) {
        g_timeout_add(
            100,
            [](gpointer data) -> gboolean {
                auto& a = *static_cast<Answer*>(data);
                GList* windows = gtk_window_list_toplevels();
                for (GList* w = windows; w; w = w->next) {
                    if (!GTK_IS_FILE_CHOOSER_DIALOG(w->data) || !gtk_widget_get_visible(GTK_WIDGET(w->data)))
                        continue;
                    a.title_seen = gtk_window_get_title(GTK_WINDOW(w->data));
                    auto* chooser = GTK_FILE_CHOOSER(w->data);
                    if (a.folder.empty()) {
                        gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_CANCEL);
                    } else if (!a.folder_set) {
                        a.folder_set = gtk_file_chooser_set_current_folder(chooser, a.folder.c_str());
                    } else if (char* current = gtk_file_chooser_get_current_folder(chooser)) {
                        // The folder loads in the background; answer once it is shown.
                        if (a.folder == current)
                            gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_ACCEPT);
                        g_free(current);
                    }
                }
                g_list_free(windows);
                return G_SOURCE_CONTINUE;
            },
            &answer);
        auto picked = GtkFolderPicker().pick_folder("选择项目工作目录");
        g_source_remove_by_user_data(&answer);
        return picked;
    };
    Answer accept{host->folder().string(), ""};
    EXPECT_EQ(pick(accept), host->folder());
    EXPECT_EQ(accept.title_seen, "选择项目工作目录");
    Answer cancel{"", ""};
    EXPECT_EQ(pick(cancel), std::nullopt);
    EXPECT_EQ(cancel.title_seen, "选择项目工作目录");
}

// The page's storage outlives the view: the next start paints the stored theme from
// its first script on.
TEST(ShellStorage, LocalStorageSurvivesARestart)
{
    auto display = testing::x11::use_test_display();
    ASSERT_TRUE(display) << display.error().message;
    if (!*display)
        GTEST_SKIP() << "no X display";
    testing::TempDir folder;
    {
        auto first = ShellHost::start({.view_folder = folder.path()});
        ASSERT_TRUE(first) << first.error().message;
        ASSERT_TRUE((*first)->wait_for_app());
        auto stored = run_js((*first)->view(), "localStorage.setItem('tavrin-theme', 'dark'); return true;");
        EXPECT_EQ(stored.value_or(nullptr), true);
    }
    auto second = ShellHost::start({.view_folder = folder.path()});
    ASSERT_TRUE(second) << second.error().message;
    ASSERT_TRUE((*second)->wait_for_app());
    auto theme = run_js((*second)->view(), "return document.documentElement.getAttribute('data-theme');");
    EXPECT_EQ(theme.value_or(nullptr), "dark");
}

bool something_listens(int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return connected;
}

TEST(ShellInspector, InheritedInspectorServerVariablesOpenNoPort)
{
    auto display = testing::x11::use_test_display();
    ASSERT_TRUE(display) << display.error().message;
    if (!*display)
        GTEST_SKIP() << "no X display";
    const int http_port = testing::unused_loopback_port();
    const int inspector_port = testing::unused_loopback_port();
    ASSERT_TRUE(http_port && inspector_port);
    ::setenv("WEBKIT_INSPECTOR_HTTP_SERVER", fmt::format("127.0.0.1:{}", http_port).c_str(), 1);
    ::setenv("WEBKIT_INSPECTOR_SERVER", fmt::format("127.0.0.1:{}", inspector_port).c_str(), 1);
    auto host = ShellHost::start({});
    ASSERT_TRUE(host) << host.error().message;
    ASSERT_TRUE((*host)->wait_for_app());
    EXPECT_EQ(std::getenv("WEBKIT_INSPECTOR_HTTP_SERVER"), nullptr);
    EXPECT_EQ(std::getenv("WEBKIT_INSPECTOR_SERVER"), nullptr);
    EXPECT_FALSE(something_listens(http_port));
    EXPECT_FALSE(something_listens(inspector_port));
    EXPECT_EQ(run_js((*host)->view(), "return typeof window.__TAVRIN_BRIDGE__;").value_or(nullptr), "object");
}

} // namespace
} // namespace tavrin::shell
