#pragma once
// The texts of the window commands and the main window's geometry commands, shared by
// the code and its tests.

#include <string>
#include <string_view>

namespace tavrin::app::texts {

inline constexpr std::string_view full_title = "Tavrin — Orbelwright Agent";
inline constexpr std::string_view title_suffix = " — Tavrin";
inline constexpr std::string_view set_title_failed = "设置窗口标题失败: ";
inline constexpr std::string_view http_only = "仅支持 http(s) 链接";
inline constexpr std::string_view ui_log_target = "tavrin_ui";

inline constexpr std::string_view main_window_not_found = "main window not found";
inline constexpr std::string_view compact_enabled = "Compact mode enabled (420x64 overlay, instant)";
inline constexpr std::string_view compact_disabled = "Compact mode disabled (geometry restored)";

} // namespace tavrin::app::texts
