// The placement arithmetic on one and two monitors.
#include <gtest/gtest.h>

#include "app/window/window_placement.hpp"

namespace tavrin::app {
namespace {

const Monitor full_hd{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, true};
// Starts at x 1920, exactly where full_hd ends, so the two share an edge but no pixel.
const Monitor right_qhd{{1920, 0, 2560, 1440}, {1920, 0, 2560, 1400}, false};
const Monitor left_hd{{-1920, 0, 1920, 1080}, {-1920, 0, 1920, 1080}, false};

TEST(WindowPlacement, OverlayGoesToTheBottomRightOfTheCursorsMonitor)
{
    const std::vector<Monitor> two{full_hd, right_qhd};
    struct Case {
        const char* name;
        std::vector<Monitor> monitors;
        std::optional<Point> cursor;
        Point expected;
    };
    // Column 1920 belongs to the second monitor: left edges are inside, right edges are not. On
    // the narrow monitor 100 + 430 - 420 - 16 = 94 would fall left of it, so x is held at 100; on
    // the tiny one y would be 30 and is held at 50. A monitor that is not primary is not used as a
    // fallback, hence 0,0 in the last case.
    const std::vector<Case> cases{
        {"cursor on the primary", two, Point{500, 500}, {1484, 1000}},
        {"cursor on the second", two, Point{3000, 10}, {4044, 1360}},
        {"cursor on the second's top-left pixel", two, Point{1920, 0}, {4044, 1360}},
        {"cursor off every monitor: primary", two, Point{-5, 2000}, {1484, 1000}},
        {"no cursor: primary", two, std::nullopt, {1484, 1000}},
        {"narrow monitor: its left edge", {{{100, 50, 430, 300}, {100, 50, 430, 300}, true}}, Point{0, 0}, {100, 270}},
        {"tiny monitor: its corner", {{{100, 50, 400, 60}, {100, 50, 400, 60}, true}}, Point{0, 0}, {100, 50}},
        {"no monitor at all", {}, Point{0, 0}, {0, 0}},
        {"no primary, cursor elsewhere", {right_qhd}, Point{0, 0}, {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(compact_overlay_position(cursor_monitor(c.monitors, c.cursor)), c.expected);
    }
    // Far out in the virtual screen the corner stays in range.
    const Monitor far{{INT32_MAX - 100, 0, 4000, 1000}, {}, true};
    // The corner would be INT32_MAX - 100 + 4000 - 420 - 16, which is 3464 past the largest value;
    // it is held at the limit instead of wrapping to a negative x.
    EXPECT_EQ(compact_overlay_position(far).x, INT32_MAX);
}

TEST(WindowPlacement, SnapGoesToTheNearerSideEdgeKeepingTies)
{
    struct Case {
        const char* name;
        Monitor monitor;
        Point position;
        std::uint32_t width;
        std::int32_t expected;
    };
    // The window's centre is compared with the monitor's middle without dropping the half pixel:
    // 749 + 210.5 = 959.5 goes left, 750 + 210.5 = 960.5 goes right. The gap is 8 pixels on both
    // sides, so on the monitor left of the primary the right edge gives 0 - 420 - 8 = -428.
    const std::vector<Case> cases{
        {"centre on the middle line: right", full_hd, {750, 300}, 420, 1492},
        {"half a pixel left of it: left", full_hd, {749, 300}, 421, 8},
        {"left half", full_hd, {100, 300}, 420, 8},
        {"odd width, centre at 960.5: right", full_hd, {750, 0}, 421, 1491},
        {"second monitor, left half", right_qhd, {2000, 0}, 420, 1928},
        {"second monitor, right half", right_qhd, {3300, 0}, 420, 4052},
        {"monitor left of the primary", left_hd, {-1000, 0}, 420, -428},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(snapped_x(c.position, c.width, c.monitor), c.expected);
    }
}

TEST(WindowPlacement, NearestMonitorIsTheMostOverlappedElseTheClosest)
{
    const std::vector<Monitor> two{full_hd, right_qhd};
    EXPECT_EQ(nearest_monitor(two, {1800, 100, 420, 64}), right_qhd); // 300 of 420 pixels on the second
    // Columns 1600 to 1919 are 320 pixels on the first monitor, against 100 on the second.
    EXPECT_EQ(nearest_monitor(two, {1600, 100, 420, 64}), full_hd);
    EXPECT_EQ(nearest_monitor(two, {100, 1200, 420, 64}), full_hd);   // below the primary
    EXPECT_EQ(nearest_monitor(two, {5000, 100, 420, 64}), right_qhd); // right of everything
    EXPECT_EQ(nearest_monitor({}, {0, 0, 10, 10}), std::nullopt);
}

TEST(WindowPlacement, CentringAndScale)
{
    EXPECT_EQ(centred_in(full_hd.work_area, {1120, 740}), (Point{400, 150}));
    // Halves are dropped: (2560 - 1121) / 2 = 719.5 gives 719, and (1400 - 741) / 2 = 329.5 gives
    // 329.
    EXPECT_EQ(centred_in(right_qhd.work_area, {1121, 741}), (Point{1920 + 719, 329}));
    // A window larger than the area starts at the area's corner, so its top left stays reachable.
    EXPECT_EQ(centred_in({10, 20, 800, 600}, {1120, 740}), (Point{10, 20}));
    EXPECT_EQ(to_physical(normal_logical_size, 1.0), (Size{1120, 740}));
    EXPECT_EQ(to_physical(normal_logical_size, 2.0), (Size{2240, 1480}));
    EXPECT_EQ(to_physical(normal_logical_size, 1.25), (Size{1400, 925}));
    // Scaling rounds halves up, where centring drops them: 4.5 becomes 5 and 7.5 becomes 8.
    EXPECT_EQ(to_physical({3, 5}, 1.5), (Size{5, 8}));
}

TEST(WindowPlacement, SavedRectangleMustTouchAWorkArea)
{
    const std::vector<Monitor> one{full_hd};
    EXPECT_TRUE(overlaps_some_work_area({-1180, 0, 1200, 800}, one));  // 20 columns still on screen
    EXPECT_FALSE(overlaps_some_work_area({-1920, 0, 1200, 800}, one)); // on a monitor that is gone
    // The right edge is at -1200 + 1200 = 0, so no column is shared with the work area.
    EXPECT_FALSE(overlaps_some_work_area({-1200, 0, 1200, 800}, one)); // touching the edge is not enough
    EXPECT_FALSE(overlaps_some_work_area({0, 1040, 1200, 800}, one));  // below the work area (on the panel)
    EXPECT_TRUE(overlaps_some_work_area({-1920, 0, 1200, 800}, {full_hd, left_hd}));
    EXPECT_FALSE(overlaps_some_work_area({0, 0, 10, 10}, {}));
}

} // namespace
} // namespace tavrin::app
