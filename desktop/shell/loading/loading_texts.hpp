#pragma once
// Log targets of the shell, and the texts of the reveal of the main window once the
// interface has loaded.

#include <string_view>

namespace tavrin::shell::texts {

inline constexpr std::string_view desktop_target = "tavrin_desktop";
inline constexpr std::string_view platform_target = "tavrin_desktop::platform";
inline constexpr std::string_view titlebar_target = "tavrin_desktop::platform::titlebar";
inline constexpr std::string_view titlebar_synced = "title bar + background synced";

inline constexpr std::string_view already_shown = "finish_startup: window already shown (timeout path)";
inline constexpr std::string_view auto_show_failed = "safety timeout show failed: ";
inline constexpr std::string_view auto_show_done = "auto-show timeout: window revealed (JS-independent fallback)";

} // namespace tavrin::shell::texts
