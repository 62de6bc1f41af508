#pragma once
// The window operations the geometry code needs of the toolkit, in physical pixels of
// the virtual screen. Errors carry the toolkit's text.
//
// Thread rules: any thread. The shell's implementation runs each call on the UI thread
// (posting it there and waiting, bounded, when called from elsewhere).

#include <optional>
#include <vector>

#include "app/window/window_placement.hpp"
#include "base/error.hpp"

namespace tavrin::app {

class NativeWindow {
public:
    virtual ~NativeWindow() = default;

    virtual Result<bool> is_minimized() = 0;
    virtual Result<bool> is_maximized() = 0;
    // The outer rectangle: frame and title bar included.
    virtual Result<Size> outer_size() = 0;
    virtual Result<Point> outer_position() = 0;

    // The client area; a decorated window gets its frame around it.
    virtual Result<void> set_size(Size size) = 0;
    // The outer rectangle, frame included.
    virtual Result<void> set_outer_size(Size size) = 0;
    // Puts the outer top-left corner at `position`.
    virtual Result<void> move_to(Point position) = 0;
    // Centres the outer rectangle, at the size last asked for, in `area`.
    virtual Result<void> centre_in(const Rect& area) = 0;
    virtual Result<void> maximize() = 0;
    virtual Result<void> unmaximize() = 0;

    virtual Result<void> set_always_on_top(bool on_top) = 0;
    virtual Result<void> set_resizable(bool resizable) = 0;
    // Taskbar button (and pager entry) hidden or shown.
    virtual Result<void> set_skip_taskbar(bool skip) = 0;
    virtual Result<void> set_decorations(bool decorated) = 0;
    // Off while the window is smaller than its normal minimum size allows.
    virtual Result<void> set_minimum_size_kept(bool kept) = 0;

    virtual Result<double> scale_factor() = 0;
    // Nothing when the pointer is not on this screen.
    virtual Result<std::optional<Point>> cursor_position() = 0;
    virtual Result<std::vector<Monitor>> monitors() = 0;
};

} // namespace tavrin::app
