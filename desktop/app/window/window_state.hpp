#pragma once
// The saved geometry of the main window and its file, window-state.json beside
// config.toml: one compact JSON object {"width","height","x","y","maximized"}.
//
// Reading is strict: one object, known names matched exactly (others skipped), a name
// given twice, a fraction, an exponent, a string or an out-of-range number makes the
// whole text invalid; x and y may be null (absent). Writing replaces the file
// atomically, mode 0600, and never creates the folder.
//
// Plain data and files; any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tavrin::app {

// Geometry of the window's outer rectangle in physical pixels of the virtual screen.
// Width or height 0: no size; x or y absent: no position.
struct WindowStateSnapshot {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::optional<std::int32_t> x;
    std::optional<std::int32_t> y;
    bool maximized = false;

    [[nodiscard]] bool has_size() const { return width != 0 && height != 0; }
    [[nodiscard]] bool has_position() const { return x.has_value() && y.has_value(); }
    bool operator==(const WindowStateSnapshot&) const = default;
};

// The record the text holds, or nothing when the text is invalid.
std::optional<WindowStateSnapshot> parse_window_state(std::string_view text);

// The compact text, members in the file's order.
std::string serialize_window_state(const WindowStateSnapshot& state);

// The folder of config.toml (".", when it has none) / "window-state.json", computed
// afresh at each call.
std::filesystem::path window_state_path();
std::filesystem::path window_state_path(const std::filesystem::path& config_file);

// The record of the file at `path`, or nothing when it is missing, unreadable (not a
// regular file, past the size bound, any read error), not UTF-8 or invalid. Never
// waits; touches nothing.
std::optional<WindowStateSnapshot> read_window_state(const std::filesystem::path& path);

// Replaces the file with `text`. A file there that cannot be read is left as it is:
// "PATH could not be read, so it is not written over: REASON". Otherwise the error is
// the system's text (a missing folder is not created).
Result<void> write_window_state(const std::filesystem::path& path, std::string_view text);

} // namespace tavrin::app
