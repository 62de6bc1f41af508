#pragma once
// Where the main window goes: the compact overlay's corner, the side edge it snaps
// to, centring, the monitor under the cursor or nearest to the window, and whether a
// saved rectangle is still on some screen. Physical pixels of the virtual screen
// throughout; monitor rectangles in, positions out.
//
// Pure functions; any thread.

#include <cstdint>
#include <optional>
#include <vector>

namespace tavrin::app {

struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Rect&) const = default;
};

struct Monitor {
    Rect bounds;    // the whole monitor
    Rect work_area; // less panels and docks
    bool primary = false;
    bool operator==(const Monitor&) const = default;
};

// The overlay: its size, its gap to the right and bottom edges, the gap to a side
// edge after snapping, and the window's logical size when no geometry is known.
inline constexpr Size overlay_size{420, 64};
inline constexpr std::uint32_t overlay_edge_gap = 16;
inline constexpr std::uint32_t snap_edge_gap = 8;
inline constexpr Size normal_logical_size{1120, 740};

// The overlay's top-left corner in the bottom-right of `monitor`'s full rectangle, or
// (0, 0) without a monitor. A monitor too small for it gets the overlay at its edge.
Point compact_overlay_position(const std::optional<Monitor>& monitor);

// The monitor containing `cursor`; else the primary one; else nothing.
std::optional<Monitor> cursor_monitor(const std::vector<Monitor>& monitors, std::optional<Point> cursor);

// The monitor `window` overlaps most; when it overlaps none, the one closest to it.
std::optional<Monitor> nearest_monitor(const std::vector<Monitor>& monitors, const Rect& window);

// The new left edge of a window at `position` with width `width`, against the nearer
// side edge of `monitor`'s full rectangle (a centre exactly in the middle goes right).
std::int32_t snapped_x(Point position, std::uint32_t width, const Monitor& monitor);

// The top-left corner that centres `size` in `area` (its top-left when it is larger).
Point centred_in(const Rect& area, Size size);

// Whether `window` shares at least one pixel with some monitor's work area.
bool overlaps_some_work_area(const Rect& window, const std::vector<Monitor>& monitors);

// Logical to physical pixels, to the nearest whole pixel.
Size to_physical(Size logical, double scale);

} // namespace tavrin::app
