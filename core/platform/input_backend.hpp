#pragma once
// Injecting mouse and keyboard input into the desktop, one event at a time, into
// whatever window has the focus. The desktop tools build their clicks, key
// combinations and typing from these events; the pauses between events are theirs.
//
// Keys are named by the virtual-key codes of key_names.hpp; each backend maps them to
// its own key symbols. Coordinates are absolute pixels of the primary screen.
//
// Threads: an InputBackend is used by one thread at a time. Two backends may live on
// different threads at once; their events interleave in the one input queue.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"

namespace tavrin::platform {

enum class MouseButton { left, middle, right };
enum class KeyDirection { down, up };

struct ScreenPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const ScreenPoint&) const = default;
};

// One connection to the desktop's input. Every injecting call answers whether the
// event went in; false means this event was not injected (nothing is retried).
class InputBackend {
public:
    virtual ~InputBackend() = default;

    // Moves the cursor. The desktop may put it elsewhere (a point off the screen ends
    // on its edge); cursor_position tells where it went.
    virtual bool move_cursor(std::int32_t x, std::int32_t y) = 0;
    // Where the cursor is, or nothing when it cannot be read.
    virtual std::optional<ScreenPoint> cursor_position() = 0;

    virtual bool button(MouseButton button, KeyDirection direction) = 0;
    // `vk` is a code that key_name_to_vk gives.
    virtual bool key(std::uint16_t vk, KeyDirection direction) = 0;
    // Turns the wheel at the cursor by |notches| notches: down (towards the user) for
    // a positive count, up for a negative one.
    virtual bool wheel(std::int32_t notches) = 0;
    // One Unicode character (any code point, the keyboard layout notwithstanding).
    virtual bool character(char32_t c, KeyDirection direction) = 0;

    // The title of the window that has the focus, as the window gives it (UTF-8, may
    // be empty); nothing when no window has the focus.
    virtual std::optional<std::string> foreground_window_title() = 0;
};

inline constexpr const char* display_unavailable_text = "X display unavailable";

// A backend on its own connection to the X display named by DISPLAY (XTest events).
// Whatever it changed in the keyboard mapping to type characters that the layout
// lacks is put back when it is destroyed. Errors: "X display unavailable" (no DISPLAY,
// or no connection), "XTest extension unavailable".
Result<std::unique_ptr<InputBackend>> open_x11_input();

} // namespace tavrin::platform
