#pragma once
// The real shell in a test process: GTK on the X test server, the main window with the
// main view over the embedded front end, and a dispatcher over a command table the
// test binds. Also runs script in the page and waits on the main loop.
//
// Threads: the test's main thread is the GTK main thread; everything here runs on it.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch/services.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "page/context/generated_context.hpp"
#include "testing/temp_dir.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace tavrin::app {
class CommandTable;
class Dispatcher;
struct AppContext;
} // namespace tavrin::app

namespace tavrin::shell {
class MainView;
class WebEventSink;
} // namespace tavrin::shell

namespace tavrin::testing::shell {

using namespace std::chrono_literals;

// The process's GTK set-up for the X test server (no accessibility bus, settings in
// memory, no compositing); true once gtk_init succeeded. Call after the display is set.
bool init_gtk();

// Runs the main loop until `done` holds or `timeout` passes; gives `done`'s last value.
bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);
// Runs the main loop for `d`.
void run_for(std::chrono::milliseconds d);

// Runs `body` (the body of an async function: it may await and return a value) in the
// page's main world; the value as JSON, or the exception's text as the error.
Result<Json> run_js(WebKitWebView* view, std::string_view body, std::chrono::milliseconds timeout = 60s);

class RecordingOpener final : public app::Opener {
public:
    std::vector<std::string> opened;
    Result<void> open(const std::string& target) override
    {
        opened.push_back(target);
        return {};
    }
};

class ShellHost {
public:
    struct Options {
        std::shared_ptr<const app::CommandTable> table; // none: every command unbound
        bool show = true;
        // Where the view keeps its data and cache; none: a folder of the host's own.
        std::optional<std::filesystem::path> view_folder;
        // The window operations of the commands, made for the new (hidden) main window;
        // none: operations that do nothing.
        std::function<std::shared_ptr<app::WindowOps>(GtkWidget* window, const tavrin::shell::WindowConfig&)>
            window_ops;
        // Runs on the hidden main window before it is shown.
        std::function<void()> before_show;
    };

    // A window on screen with the view loading tavrin://app/; XDG data and cache
    // folders of the host's own.
    static Result<std::unique_ptr<ShellHost>> start(Options options);
    ~ShellHost();

    // Until the application's layout has mounted in the page.
    Result<void> wait_for_app(std::chrono::milliseconds timeout = 120s);

    [[nodiscard]] WebKitWebView* view() const;
    [[nodiscard]] GtkWidget* window() const { return m_window; }
    [[nodiscard]] std::string uri() const;
    [[nodiscard]] const std::filesystem::path& folder() const { return m_dir.path(); }

    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    std::shared_ptr<tavrin::shell::WebEventSink> events;

private:
    ShellHost() = default;

    TempDir m_dir;
    std::unique_ptr<tavrin::shell::ApplicationContext> m_context;
    std::shared_ptr<app::AppContext> m_app;
    std::shared_ptr<app::Dispatcher> m_dispatcher;
    std::unique_ptr<tavrin::shell::MainView> m_view;
    GtkWidget* m_window = nullptr;
};

// Saves the window with its frame as the screen shows it, as PNG.
Result<void> save_window_picture(GtkWidget* window, const std::filesystem::path& png);

// The window's pixels as the X server holds them.
struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb; // rows of width * 3 bytes
    [[nodiscard]] std::array<int, 3> at(int x, int y) const
    {
        const size_t i = (static_cast<size_t>(y) * width + x) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};
Result<Picture> window_picture(GtkWidget* window);

} // namespace tavrin::testing::shell
