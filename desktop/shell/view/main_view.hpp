#pragma once
// The main web view: its own web context with a persistent website data manager (the
// page's local storage survives restarts), the "tavrin" scheme served from the
// embedded assets (secure, CORS-enabled), the page bridge, and navigation locked to
// the application's origin:
//   - a navigation or new-window request to any other address is ignored;
//   - "create" (window.open, target "_blank") makes no view, so window.open gives null;
//   - developer extras are off, and the inspector-server variables a parent process
//     may have set are removed before the context exists, so no remote inspector
//     listens; automation is not allowed.
// Only ViewControl::automation (the test mode) keeps those variables, allows
// automation, makes the view controlled by automation and hands it to the driver's
// session as its browsing context.
//
// Thread rules: the UI thread only. The application context and the services must
// outlive the view.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "base/error.hpp"
#include "page/context/generated_context.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace tavrin::app {
class Dispatcher;
class Opener;
} // namespace tavrin::app

namespace tavrin::shell {

class Bridge;
class WebEventSink;

struct ViewFolders {
    std::filesystem::path data;  // $XDG_DATA_HOME/tavrin/webview
    std::filesystem::path cache; // $XDG_CACHE_HOME/tavrin/webview
};

// The folders of the XDG base directories (created 0700 by MainView::create).
Result<ViewFolders> default_view_folders();

enum class ViewControl { user, automation };

struct ViewServices {
    std::shared_ptr<app::Dispatcher> dispatcher;
    std::shared_ptr<WebEventSink> events;
    std::shared_ptr<app::Opener> opener;
    // The page has begun to listen to "agent-event" and is to get the running
    // generation (app::RunningTurnSink::replay). Empty: it gets nothing of it.
    std::function<void()> agent_listen;
};

// How long the view's end waits for WebKit to put the page's storage on disk.
inline constexpr std::chrono::milliseconds storage_close_ceiling{1000};

class MainView {
public:
    // A view for the window `window_label` of `context`; nothing loaded yet.
    static Result<std::unique_ptr<MainView>> create(const ApplicationContext& context, std::string window_label,
                                                    ViewServices services,
                                                    std::optional<ViewFolders> folders = std::nullopt,
                                                    ViewControl control = ViewControl::user);
    ~MainView();
    MainView(const MainView&) = delete;
    MainView& operator=(const MainView&) = delete;

    [[nodiscard]] WebKitWebView* web_view() const { return m_view; }
    [[nodiscard]] GtkWidget* widget() const;

    // Loads the application's page at the origin's root.
    void load();

private:
    MainView() = default;

    WebKitWebView* m_view = nullptr;
    void* m_web_context = nullptr; // WebKitWebContext*
    std::unique_ptr<Bridge> m_bridge;
    ViewServices m_services;
};

} // namespace tavrin::shell
