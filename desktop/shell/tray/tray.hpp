#pragma once
// The tray icon (a StatusNotifier item through Ayatana AppIndicator) with its menu:
// "显示 Tavrin" (show), "隐藏到托盘" (hide), a separator, "退出" (quit); title and
// tooltip "Tavrin — Orbelwright Agent"; the icon is the embedded 512 × 512 PNG,
// decoded at every start (a failure to decode is fatal). Without a tray host or a
// session bus there is simply no tray.
//
// StatusNotifier hosts open the menu on a left click and send the program no click,
// so tray_icon_action is there for hosts that do deliver one.
//
// Thread rules: the UI thread only; the Application must outlive the tray.

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "base/error.hpp"

typedef struct _GtkWidget GtkWidget;

namespace tavrin::shell {

class Application;

struct TrayMenuEntry {
    std::string_view id; // empty: the separator
    std::string_view label;
};
inline constexpr std::array<TrayMenuEntry, 4> tray_menu_entries{{
    {"show", "显示 Tavrin"},
    {"hide", "隐藏到托盘"},
    {"", ""},
    {"quit", "退出"},
}};
inline constexpr std::string_view tray_tooltip = "Tavrin — Orbelwright Agent";

// Writes the icon as "tavrin-tray.png" into `folder` (made 0700 when missing), 0600 and
// atomically. A folder that is a link, not ours or open to others is refused: under the
// shared temporary folder anyone could have made it first.
Result<void> write_tray_icon(const std::filesystem::path& folder, std::string_view png);

// "show", "hide" or "quit" (which calls `quit`); any other id does nothing.
void tray_menu_handler(Application& app, std::string_view id, const std::function<void()>& quit);

// Ends the main loop (exit code 0) and ends the process with 0 800 ms later whatever
// still runs (a modal dialog, a long task). A realized `main` window is closed the way
// the window system closes it (its page saves first, its end ends the loop).
void quit_with_watchdog(GtkWidget* main = nullptr);
void quit_with_watchdog(const Application& app);

class Tray {
public:
    // The menu and the icon; `quit` runs for the menu's "quit". `shown` hears, on the UI
    // thread, whether a tray host shows the icon: false at first, then at every change
    // (a host that comes or goes).
    static Result<std::unique_ptr<Tray>> create(Application& app, std::function<void()> quit,
                                                std::function<void(bool)> shown = {});
    ~Tray();

    struct State;

private:
    explicit Tray(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

} // namespace tavrin::shell
