/*
 * Does the arithmetic behind window placement: choosing a monitor for the cursor or for a window,
 * then computing corners for the overlay, for snapping and for centring. These functions touch no
 * window and keep no state; callers pass in the monitors and rectangles they have read. Edges and
 * sums are worked out in 64 bits and clamped back to 32 at the end, so extreme coordinates do not
 * wrap.
 */
#include "app/window/window_placement.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavrin::app {

namespace {

std::int32_t clamp_i32(std::int64_t v)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// The right edge is exclusive and needs 64 bits: x 2147483000 plus width 1920 is already past the
// 32-bit maximum.
std::int64_t right(const Rect& r)
{
    return std::int64_t{r.x} + r.width;
}
std::int64_t bottom(const Rect& r)
{
    return std::int64_t{r.y} + r.height;
}

std::int64_t overlap_area(const Rect& a, const Rect& b)
{
    const std::int64_t w = std::min(right(a), right(b)) - std::max<std::int64_t>(a.x, b.x);
    const std::int64_t h = std::min(bottom(a), bottom(b)) - std::max<std::int64_t>(a.y, b.y);
    // Both sides are tested before multiplying, since two negative sides would give a positive
    // area. Rectangles that merely touch have a side of 0 and so no overlap.
    return w > 0 && h > 0 ? w * h : 0;
}

// Squared distance between the closest points of two rectangles that do not overlap.
double gap_squared(const Rect& a, const Rect& b)
{
    // At most one of the two differences is positive for non-empty rectangles; where the spans
    // overlap on this axis, 0 wins. Doubles are used because the square of a very large gap would
    // not fit 64 bits.
    const double dx = std::max<double>({0.0, double(b.x) - double(right(a)), double(a.x) - double(right(b))});
    const double dy = std::max<double>({0.0, double(b.y) - double(bottom(a)), double(a.y) - double(bottom(b))});
    return dx * dx + dy * dy;
}

bool contains(const Rect& r, Point p)
{
    // Half-open on both axes, so with monitors side by side at 0 and 1920, x 1920 belongs only to
    // the second.
    return p.x >= r.x && p.x < right(r) && p.y >= r.y && p.y < bottom(r);
}

} // namespace

Point compact_overlay_position(const std::optional<Monitor>& monitor)
{
    if (!monitor)
        return {0, 0};
    const Rect& m = monitor->bounds;
    // Widened to signed so that a monitor smaller than the overlay gives a negative number, not a
    // huge one. The 0 floor below then puts the overlay at the monitor's own top-left corner.
    const std::int64_t free_w = std::int64_t{m.width} - overlay_size.width - overlay_edge_gap;
    const std::int64_t free_h = std::int64_t{m.height} - overlay_size.height - overlay_edge_gap;
    return {clamp_i32(m.x + std::max<std::int64_t>(0, free_w)), clamp_i32(m.y + std::max<std::int64_t>(0, free_h))};
}

std::optional<Monitor> cursor_monitor(const std::vector<Monitor>& monitors, std::optional<Point> cursor)
{
    if (cursor) {
        for (const auto& m : monitors)
            if (contains(m.bounds, *cursor))
                return m;
    }
    // Reached when the cursor is unknown or lies outside every monitor.
    for (const auto& m : monitors)
        if (m.primary)
            return m;
    return std::nullopt;
}

std::optional<Monitor> nearest_monitor(const std::vector<Monitor>& monitors, const Rect& window)
{
    const Monitor* best = nullptr;
    std::int64_t best_area = 0;
    for (const auto& m : monitors) {
        const std::int64_t area = overlap_area(window, m.bounds);
        // Strictly greater, so the earlier monitor wins a tie, and one with no overlap leaves
        // `best` null for the distance pass.
        if (area > best_area) {
            best = &m;
            best_area = area;
        }
    }
    if (!best) {
        double best_gap = std::numeric_limits<double>::infinity();
        for (const auto& m : monitors) {
            // A window starting at x 2000 beside a monitor ending at 1920, level with it, has a
            // gap of 80, hence 6400.
            const double gap = gap_squared(window, m.bounds);
            if (gap < best_gap) {
                best = &m;
                best_gap = gap;
            }
        }
    }
    return best ? std::optional<Monitor>(*best) : std::nullopt;
}

std::int32_t snapped_x(Point position, std::uint32_t width, const Monitor& monitor)
{
    const Rect& m = monitor.bounds;
    const double centre = double(position.x) + double(width) / 2.0;
    const double middle = double(m.x) + double(m.width) / 2.0;
    // On a monitor from 0 to 1920 the middle is 960. A window 420 wide at x 700 has its centre at
    // 910 and goes left; at x 750 the centre is exactly 960 and it goes right.
    if (centre < middle)
        return clamp_i32(std::int64_t{m.x} + snap_edge_gap);
    return clamp_i32(right(m) - width - snap_edge_gap);
}

Point centred_in(const Rect& area, Size size)
{
    // Width 420 in an area of 1920 leaves 1500, so dx is 750. A window larger than the area starts
    // at the area's corner instead of before it.
    const std::int64_t dx = std::max<std::int64_t>(0, (std::int64_t{area.width} - size.width) / 2);
    const std::int64_t dy = std::max<std::int64_t>(0, (std::int64_t{area.height} - size.height) / 2);
    return {clamp_i32(area.x + dx), clamp_i32(area.y + dy)};
}

bool overlaps_some_work_area(const Rect& window, const std::vector<Monitor>& monitors)
{
    // The work area is tested, not the full bounds, so a window lying wholly under a taskbar
    // counts as off screen. An empty list gives false.
    return std::any_of(monitors.begin(), monitors.end(),
                       [&](const Monitor& m) { return overlap_area(window, m.work_area) > 0; });
}

Size to_physical(Size logical, double scale)
{
    // Rounds to the nearest pixel, halves upwards for sizes: 65 at scale 1.5 is 97.5 and becomes
    // 98.
    return {static_cast<std::uint32_t>(std::lround(logical.width * scale)),
            static_cast<std::uint32_t>(std::lround(logical.height * scale))};
}

} // namespace tavrin::app
