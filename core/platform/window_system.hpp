#pragma once
// The desktop's top-level windows: listing them, reading what the window tools show,
// and asking the window manager to act on them.
//
// The queries answer for a window that is gone as for one that has nothing to say
// (empty title, no owner, a zero rectangle, false); the actions are requests that the
// window manager or the application may refuse, so they answer nothing.
//
// Threads: a WindowSystem is used by one thread at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace tavrin::platform {

using WindowId = std::uint64_t;

struct WindowRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const WindowRect&) const = default;
};

class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    // Every top-level window, topmost first.
    virtual std::vector<WindowId> top_level_windows() = 0;

    // Shown on the desktop: managed and mapped, or minimised.
    virtual bool is_visible(WindowId window) = 0;
    // UTF-8; empty when the window has none.
    virtual std::string title(WindowId window) = 0;
    virtual std::string class_name(WindowId window) = 0;
    // Frame included, in root coordinates.
    virtual WindowRect rect(WindowId window) = 0;
    // The window it is a dialog of.
    virtual std::optional<WindowId> owner(WindowId window) = 0;
    // The process that says it owns the window.
    virtual std::optional<std::int64_t> process_id(WindowId window) = 0;
    // Still there and still managed.
    virtual bool exists(WindowId window) = 0;
    virtual bool is_iconic(WindowId window) = 0;

    virtual void minimize(WindowId window) = 0;
    virtual void maximize(WindowId window) = 0;
    // A minimised window comes back as it was before; otherwise a maximised one
    // goes back to its normal size.
    virtual void restore(WindowId window) = 0;
    // Brings the window to the front with the keyboard focus.
    virtual void activate(WindowId window) = 0;
    // Asks the application to close the window; nothing is sent to one that does not
    // take such requests (it is never killed).
    virtual void request_close(WindowId window) = 0;
};

// The windows of the display named by DISPLAY, on a connection of their own.
// Error: "X display unavailable".
Result<std::unique_ptr<WindowSystem>> open_x11_windows();

} // namespace tavrin::platform
