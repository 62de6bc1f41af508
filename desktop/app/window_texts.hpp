#pragma once
// The texts of the main window's geometry commands.

#include <string_view>

namespace tavrin::app::texts {

inline constexpr std::string_view main_window_not_found = "main window not found";
inline constexpr std::string_view compact_enabled = "Compact mode enabled (420x64 overlay, instant)";
inline constexpr std::string_view compact_disabled = "Compact mode disabled (geometry restored)";

} // namespace tavrin::app::texts
