#pragma once
// The theme the page last showed, kept beside window-state.json as window-theme.json
// ({"dark":true}), so that a start paints the window and its view in it before the page
// can (the reveal without the page included). Written only when it changes.
//
// Thread rules: any thread.

#include <filesystem>
#include <optional>

#include "base/error.hpp"

namespace tavrin::app {

// The folder of config.toml (".", when it has none) / "window-theme.json".
std::filesystem::path window_theme_path();

// Whether the stored theme is dark; nothing when the file is missing or invalid.
std::optional<bool> read_window_theme(const std::filesystem::path& path);

// Replaces the file. The error is the system's text.
Result<void> write_window_theme(const std::filesystem::path& path, bool dark);

} // namespace tavrin::app
