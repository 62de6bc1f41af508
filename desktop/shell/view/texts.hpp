#pragma once
// The texts of the shell's web view and page bridge, shared by the code and its tests.

#include <string_view>

namespace tavrin::shell::texts {

inline constexpr std::string_view scheme = "tavrin";
// The application's origin; the bridge and navigation accept only pages under it.
inline constexpr std::string_view app_origin = "tavrin://app/";
// Where the page is loaded again after its web process ended; the page tells the
// user and drops the query.
inline constexpr std::string_view app_restored = "tavrin://app/?restored=1";
inline constexpr std::string_view handler_name = "tavrin";

// Answers of framework and plugin commands ("{}" is the whole command name).
inline constexpr std::string_view not_allowed = "{} not allowed";
inline constexpr std::string_view not_supported = "{} not supported";
inline constexpr std::string_view main_window_missing = "main window not found";
// With the program file and the reason.
inline constexpr std::string_view restart_no_program = "cannot restart: the program file {} is not usable: {}";
// A restart is only for an update this process installed, never during an install.
inline constexpr std::string_view restart_not_installed = "cannot restart: no update has been installed";
inline constexpr std::string_view restart_installing = "cannot restart: an update is being installed";
inline constexpr std::string_view open_scheme_refused = "only http, https, mailto and tel links can be opened: {}";
inline constexpr std::string_view open_path_missing =
    "invalid args `path` for command `plugin:shell|open`: a string is required";
inline constexpr std::string_view popup_command = "plugin:menu|popup";
inline constexpr std::string_view listen_command = "plugin:event|listen";
inline constexpr std::string_view popup_bad_items =
    "invalid args `items` for command `plugin:menu|popup`: a list of at most 64 items is required";
inline constexpr std::string_view popup_bad_item =
    "invalid args `items` for command `plugin:menu|popup`: each item needs an id, a separator flag or a predefined name";
// A message the bridge does not take (wrong page or token, malformed).
inline constexpr std::string_view message_refused = "bridge refused the message";

// Window notifications as the page listens for them.
inline constexpr std::string_view window_resized = "window-resized";
inline constexpr std::string_view window_moved = "window-moved";
inline constexpr std::string_view window_close_requested = "window-close-requested";
inline constexpr std::string_view window_focus = "window-focus";

inline constexpr std::string_view data_folder = "tavrin/webview";
inline constexpr std::string_view log_target = "tavrin::shell";

} // namespace tavrin::shell::texts
