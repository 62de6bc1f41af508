#pragma once
// Mouse and keyboard operations of the desktop tools and the browser's keyboard
// actions, built from the events of an InputBackend with fixed pauses between them.
// All input goes to whatever window has the focus.
//
// Outcomes: a ToolResult (success false for refused requests: "No keys provided",
// "Text too long (max 500 characters for safety)"), or an Error with one of the fixed
// texts below for an event that did not go in, a name that is not a key, or
// coordinates out of range. Nothing is retried; a click or a text may stop half-way.
// A key pressed is always released, also when a later key of the combination fails.
//
// Threads: blocking; the pauses hold the calling thread. Two operations at once
// interleave their events.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "platform/input_backend.hpp"
#include "tools/registry/tool_result.hpp"

namespace tavrin::tools {

namespace desktop_texts {
inline constexpr const char* cursor_failed = "SetCursorPos failed";
inline constexpr const char* button_failed = "SendInput (button) failed";
inline constexpr const char* vk_failed = "SendInput (vk key) failed";
inline constexpr const char* wheel_failed = "SendInput (mouse wheel) failed";
inline constexpr const char* key_down_failed = "SendInput (key down) failed";
inline constexpr const char* key_up_failed = "SendInput (key up) failed";
inline constexpr const char* no_keys = "No keys provided";
inline constexpr const char* text_too_long = "Text too long (max 500 characters for safety)";
inline constexpr const char* no_foreground = "(no foreground window)";
inline constexpr const char* untitled = "(untitled)";
} // namespace desktop_texts

// The most characters desktop_type takes.
inline constexpr size_t max_typed_chars = 500;

// What an operation works through: the events and the pauses.
struct DesktopInput {
    platform::InputBackend& input;
    Sleeper& sleeper;
};

// The point, when both values fit in 32 signed bits; else the error
// "Coordinates out of range: ({}, {})" with the values as received. Every operation
// that takes a caller's coordinates checks them so, before anything moves.
Result<platform::ScreenPoint> screen_point(std::int64_t x, std::int64_t y);

// Moves the cursor: nothing, or "SetCursorPos failed".
Result<void> set_cursor(DesktopInput& in, std::int32_t x, std::int32_t y);

// Positions, waits 30 ms, reads the cursor back, presses, waits 20 ms, releases.
// "right" (exactly) is the right button, "middle" the middle one, any other text the
// left one. "Clicked ({}, {}) with {} button{}" with the values and the button text as
// received and " | actual cursor: ({}, {})" when the read-back succeeded; metrics
// "duration_ms" from the start.
Result<ToolResult> desktop_click(DesktopInput& in, std::int64_t x, std::int64_t y, std::string_view button);

// A plain left click for the browser actions: position, 50 ms, down, 30 ms, up.
Result<void> left_click_at(DesktopInput& in, std::int32_t x, std::int32_t y);

// A key combination: every name but the last is held (10 ms after each), the last is
// pressed for 20 ms, then the held ones are released in reverse (10 ms before each).
// Names are matched exactly (see key_names.hpp); "Unknown key: {}" before anything
// goes down. "Sent key combo: {} (foreground: {})" with the names joined by "+".
Result<ToolResult> desktop_key(DesktopInput& in, const std::vector<std::string>& names);

// desktop_key of the two names.
Result<ToolResult> press_combo(DesktopInput& in, std::string_view first, std::string_view second);

// One key pressed and released (20 ms apart): nothing, or "SendInput (vk key) failed".
Result<void> press_vk(DesktopInput& in, std::uint16_t vk);

// |amount| wheel notches at the cursor, down for a positive amount.
// "Scrolled {} by {} notch(es)".
Result<ToolResult> desktop_scroll(DesktopInput& in, std::int32_t amount);

// Types every character in order (5 ms after each), whatever the keyboard layout;
// nothing is interpreted (a line feed is the character). More than 500 characters are
// refused. "Typed {} characters (foreground: {})".
Result<ToolResult> desktop_type(DesktopInput& in, std::string_view text);

// The focused window's title cut to 255 UTF-16 units; "(no foreground window)" when
// no window has the focus, "(untitled)" for an empty title.
std::string foreground_window_title(platform::InputBackend& input);

} // namespace tavrin::tools
