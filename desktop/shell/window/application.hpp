#pragma once
// The running application's windows by label, and `main_window`, the lookup with which
// every window operation of the shell starts. A window leaves the table when it is
// destroyed.
//
// Thread rules: the UI thread only.

#include <map>
#include <optional>
#include <string>
#include <string_view>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace tavrin::shell {

struct AppWindow {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr; // the window's web view, when it has one
};

class Application {
public:
    Application() = default;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;
    ~Application();

    void add_window(std::string label, AppWindow window);
    [[nodiscard]] std::optional<AppWindow> window(std::string_view label) const;

private:
    struct Entry;
    std::map<std::string, Entry*, std::less<>> m_windows;
};

inline constexpr std::string_view main_window_label = "main";

// The web-view window labelled "main", or nothing.
std::optional<AppWindow> main_window(const Application& app);

} // namespace tavrin::shell
