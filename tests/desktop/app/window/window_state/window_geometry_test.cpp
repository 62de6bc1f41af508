// The compact overlay, saving and restoring over a scripted window: the order of the
// window operations, what the slot holds, and which failures are answered.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app/dispatch/texts.hpp"
#include "app/window/window_geometry.hpp"
#include "app/window/window_texts.hpp"
#include "base/log.hpp"
#include "fake_window.hpp"
#include "testing/temp_dir.hpp"

namespace tavrin::app {
namespace {

using test::FakeWindow;
using ::testing::ElementsAre;
using Ops = std::vector<std::string>;

// Members are initialised in the order they are declared, so dir must come before state_file, and
// slot before the geometry that is built with it.
class Geometry : public ::testing::Test {
protected:
    std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
    bool has_window = true;
    testing::TempDir dir;
    std::filesystem::path state_file = dir.path() / "window-state.json";
    CompactSlot slot;
    // The window and the path are handed over as functions, so a test can swap window, has_window
    // or state_file after construction and the next call sees the new value.
    MainWindowGeometry geometry{[this] { return has_window ? window : nullptr; }, [this] { return state_file; }, slot};

    // Copies the record out of the slot. An empty optional means no record; a record with default
    // fields is still a record, and the tests tell the two apart.
    std::optional<WindowStateSnapshot> kept()
    {
        return slot.with([](std::optional<WindowStateSnapshot>& s) { return s; }).value();
    }
    // An exception that leaves the function run by with() reaches the caller and marks the slot as
    // poisoned for later uses.
    void poison()
    {
        EXPECT_THROW((void)slot.with([](auto&) -> int { throw std::runtime_error("inside"); }), std::runtime_error);
    }
    // Empties the log as it reads it, so the next check sees only the operations that come after.
    Ops take_ops() { return std::exchange(window->ops, {}); }
};

TEST_F(Geometry, EnteringAndLeavingCompactModeInOrder)
{
    log::Capture capture(log::Level::info);
    ASSERT_TRUE(geometry.set_compact_mode(true));
    // The unmaximize is sent although this window is not maximized. The place is 16 pixels in from
    // the bottom right of the whole monitor: 1920 - 420 - 16 = 1484 and 1080 - 64 - 16 = 1000.
    EXPECT_THAT(take_ops(), ElementsAre("on top on", "resizable off", "skip taskbar on", "decorations off",
                                        "unmaximize", "minimum size off", "move 1484,1000", "size 420x64"));
    // The record holds the geometry from before the move and the resize, not the overlay's own.
    EXPECT_EQ(kept(), (WindowStateSnapshot{1200, 800, 100, 50, false}));

    ASSERT_TRUE(geometry.set_compact_mode(false));
    // Coming back uses the outer size, matching the outer_size query the record was filled from.
    EXPECT_THAT(take_ops(), ElementsAre("on top off", "resizable on", "skip taskbar off", "decorations on",
                                        "minimum size on", "outer size 1200x800", "move 100,50"));
    EXPECT_EQ(kept(), std::nullopt);

    std::vector<std::string> logged;
    for (const auto& line : capture.lines()) {
        EXPECT_EQ(line.target, texts::commands_target);
        EXPECT_EQ(line.level, log::Level::info);
        logged.push_back(line.message);
    }
    EXPECT_THAT(logged, ElementsAre(std::string(texts::compact_enabled), std::string(texts::compact_disabled)));
}

TEST_F(Geometry, RecordKeptOnEntering)
{
    struct Case {
        const char* name;
        bool maximized;
        std::set<std::string> failing;
        WindowStateSnapshot expected;
    };
    // A maximized window is recorded by that flag alone, without size or place. If either the size
    // or the position cannot be read, the record is left at its defaults, not half filled.
    const std::vector<Case> cases{
        {"maximized", true, {}, {.maximized = true}},
        {"maximized query fails: not maximized", true, {"is_maximized"}, {1200, 800, 100, 50, false}},
        {"size query fails", false, {"outer_size"}, {}},
        {"position query fails", false, {"outer_position"}, {}},
    };
    // The slot is emptied for each case because entering keeps a record that is already there.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window = std::make_shared<FakeWindow>();
        window->maximized = c.maximized;
        window->failing = c.failing;
        (void)slot.with([](std::optional<WindowStateSnapshot>& s) { s.reset(); });
        ASSERT_TRUE(geometry.set_compact_mode(true));
        // An empty optional never equals a snapshot, so the cases that expect default fields also
        // prove that a record was stored.
        EXPECT_EQ(kept(), c.expected);
    }
    // From the overlay (a page loaded again enters once more), the normal geometry
    // recorded first is kept, and leaving comes back to it.
    window = std::make_shared<FakeWindow>();
    // The last case left a default record in the slot. Leaving takes it out, so the first entry
    // below records the new window's geometry.
    ASSERT_TRUE(geometry.set_compact_mode(false));
    ASSERT_TRUE(geometry.set_compact_mode(true));
    // By now the window is 420x64 at 1484,1000; recording it again would lose the normal geometry.
    ASSERT_TRUE(geometry.set_compact_mode(true));
    EXPECT_EQ(kept(), (WindowStateSnapshot{1200, 800, 100, 50, false}));
    take_ops();
    ASSERT_TRUE(geometry.set_compact_mode(false));
    EXPECT_EQ(window->position, (Point{100, 50}));
    EXPECT_EQ(kept(), std::nullopt);
}

TEST_F(Geometry, OverlayMonitorFollowsTheCursor)
{
    const Monitor second{{1920, 0, 2560, 1440}, {1920, 0, 2560, 1400}, false};
    window->screens.push_back(second);
    window->cursor = Point{2500, 700};
    ASSERT_TRUE(geometry.set_compact_mode(true));
    // The whole monitor counts, not its work area: 1920 + 2560 - 420 - 16 = 4044 and 1440 - 64 -
    // 16 = 1360. The work area's 1400 rows would have given 1320.
    EXPECT_EQ(window->position, (Point{4044, 1360}));

    for (const std::string failing : {"cursor_position", "monitors"}) {
        SCOPED_TRACE(failing);
        window->failing = {failing};
        // The window is already compact here, yet entering again still places the overlay anew.
        ASSERT_TRUE(geometry.set_compact_mode(true));
        // Without the cursor the primary monitor; without any monitor the origin.
        const Point expected = failing == "monitors" ? Point{0, 0} : Point{1484, 1000};
        EXPECT_EQ(window->position, expected);
    }
}

TEST_F(Geometry, EnteringFailures)
{
    struct Case {
        std::string failing;
        size_t ops_done; // 0: every step ran
    };
    // The first three flags stop the entry with an error. A failure from the decorations onward is
    // passed over and the remaining steps still run.
    const std::vector<Case> cases{
        {"set_always_on_top", 1}, {"set_resizable", 2}, {"set_skip_taskbar", 3}, {"set_decorations", 0},
        {"unmaximize", 0},        {"move_to", 0},       {"set_size", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        window = std::make_shared<FakeWindow>();
        window->failing = {c.failing};
        auto entered = geometry.set_compact_mode(true);
        if (c.ops_done) {
            ASSERT_FALSE(entered);
            EXPECT_EQ(entered.error().message, c.failing + " failed");
            // The count includes the failed operation itself, which the fake logs before it fails:
            // set_resizable is the second step, so 2.
            EXPECT_EQ(window->ops.size(), c.ops_done);
        } else {
            EXPECT_TRUE(entered);
            EXPECT_EQ(window->ops.size(), 8u);
        }
        // The slot is set before the steps that may fail.
        EXPECT_EQ(kept(), (WindowStateSnapshot{1200, 800, 100, 50, false}));
    }
}

TEST_F(Geometry, PoisonedSlot)
{
    poison();
    // Entering goes on without a record; leaving refuses and touches nothing.
    EXPECT_TRUE(geometry.set_compact_mode(true));
    EXPECT_EQ(take_ops().size(), 8u);
    auto left = geometry.set_compact_mode(false);
    ASSERT_FALSE(left);
    EXPECT_EQ(left.error().message, poisoned_lock_text);
    // The slot is consulted before the first window operation, so a refusal leaves the overlay
    // exactly as it was.
    EXPECT_TRUE(window->ops.empty());
    auto saved = geometry.save_window_state(false);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, poisoned_lock_text);
    // Saving needs the slot to know whether the window is compact, so it answers the error before
    // any file is created.
    EXPECT_FALSE(std::filesystem::exists(state_file));
}

TEST_F(Geometry, LeavingWithoutANormalGeometry)
{
    // Never entered: the normal size, centred in the work area of the window's monitor.
    ASSERT_TRUE(geometry.set_compact_mode(false));
    // Here the size goes through set_size, not set_outer_size as for a recorded geometry. The
    // centre is (1920 - 1120) / 2 = 400 and (1040 - 740) / 2 = 150.
    EXPECT_THAT(take_ops(), ElementsAre("on top off", "resizable on", "skip taskbar off", "decorations on",
                                        "minimum size on", "size 1120x740", "centre in 0,0 1920x1040"));
    EXPECT_EQ(window->position, (Point{400, 150}));

    window->scale = 2;
    ASSERT_TRUE(geometry.set_compact_mode(false));
    // Index 5 is the size, after the five flag operations; at scale 2 the 1120x740 logical size
    // doubles.
    EXPECT_EQ(take_ops().at(5), "size 2240x1480");

    // Entered maximized: the normal size first, so that un-maximizing comes back to it.
    window->maximized = true;
    window->scale = 1;
    ASSERT_TRUE(geometry.set_compact_mode(true));
    EXPECT_FALSE(window->maximized);
    take_ops();
    ASSERT_TRUE(geometry.set_compact_mode(false));
    // No centring on this path: the record says maximized, so the window is maximized right after
    // the size.
    EXPECT_THAT(take_ops(), ElementsAre("on top off", "resizable on", "skip taskbar off", "decorations on",
                                        "minimum size on", "size 1120x740", "maximize"));
    EXPECT_TRUE(window->maximized);

    // Entered while the geometry could not be read: the overlay keeps its size and place.
    window->maximized = false;
    window->failing = {"outer_size"};
    ASSERT_TRUE(geometry.set_compact_mode(true));
    // The query works again before leaving, so what follows comes from the default record and not
    // from a failure on the way out.
    window->failing = {};
    take_ops();
    ASSERT_TRUE(geometry.set_compact_mode(false));
    // A record without a size or a place gives nothing to apply, and it does not lead to the
    // centred normal size either; that is for an empty slot.
    EXPECT_THAT(take_ops(),
                ElementsAre("on top off", "resizable on", "skip taskbar off", "decorations on", "minimum size on"));
    EXPECT_EQ(window->position, (Point{1484, 1000}));
}

TEST_F(Geometry, LeavingFailures)
{
    struct Case {
        std::string failing;
        bool entered; // a record is there to restore
        bool answered_error;
    };
    // With a record, only the first three flags answer an error; a failed resize or move back is
    // passed over. Without one, the steps of the centred fallback answer theirs, except the scale
    // factor, whose failure is tolerated.
    const std::vector<Case> cases{
        {"set_always_on_top", true, true}, {"set_resizable", true, true},   {"set_skip_taskbar", true, true},
        {"set_decorations", true, false},  {"set_outer_size", true, false}, {"move_to", true, false},
        {"set_size", false, true},         {"outer_position", false, true}, {"monitors", false, true},
        {"centre_in", false, true},        {"scale_factor", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        window = std::make_shared<FakeWindow>();
        if (c.entered) {
            ASSERT_TRUE(geometry.set_compact_mode(true));
        }
        // Set after entering, so the failure hits only the way out.
        window->failing = {c.failing};
        auto left = geometry.set_compact_mode(false);
        EXPECT_EQ(left.has_value(), !c.answered_error);
        if (!left) {
            EXPECT_EQ(left.error().message, c.failing + " failed");
        }
        // The record is taken out whatever happens next.
        EXPECT_EQ(kept(), std::nullopt);
    }
}

TEST_F(Geometry, NoMainWindow)
{
    has_window = false;
    // All four calls run before the loop body starts, since the list is built first.
    for (auto result : {geometry.set_compact_mode(true), geometry.set_compact_mode(false),
                        geometry.snap_compact_window(), geometry.save_window_state(false)}) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, texts::main_window_not_found);
    }
    // A usable record is on disk, so the missing window is the only reason that nothing is
    // restored.
    state_file = dir.write("window-state.json", R"({"width":1000,"height":700})");
    geometry.restore_saved_geometry(); // nothing to do, nothing fails
}

TEST_F(Geometry, SnapToTheNearerSideEdge)
{
    window->size = {420, 64};
    window->position = {300, 900};
    ASSERT_TRUE(geometry.snap_compact_window());
    // The centre is 300 + 210 = 510, left of the middle at 960, so x becomes the left edge plus 8.
    // The height on screen, 900, is kept.
    EXPECT_THAT(take_ops(), ElementsAre("move 8,900"));
    window->position = {750, 10}; // centre exactly on the middle line
    ASSERT_TRUE(geometry.snap_compact_window());
    // The centre is 750 + 210 = 960, and a tie goes right: 1920 - 420 - 8 = 1492.
    EXPECT_THAT(take_ops(), ElementsAre("move 1492,10"));

    // Without any one of these three no target can be worked out, so the error is answered and no
    // move is tried.
    for (const std::string failing : {"outer_position", "outer_size", "monitors"}) {
        window->failing = {failing};
        auto snapped = geometry.snap_compact_window();
        ASSERT_FALSE(snapped);
        EXPECT_EQ(snapped.error().message, failing + " failed");
        EXPECT_TRUE(window->ops.empty());
    }
    window->failing = {"move_to"};
    // A failed move is not answered as an error, unlike the failed queries above.
    EXPECT_TRUE(geometry.snap_compact_window());
    window->failing = {};
    // An empty list is not a failed query: the snap succeeds and leaves the window where it is.
    window->screens.clear();
    take_ops();
    EXPECT_TRUE(geometry.snap_compact_window());
    EXPECT_TRUE(window->ops.empty());
}

TEST_F(Geometry, SaveWritesTheOuterGeometryUnlessMinimizedOrCompact)
{
    window->position = {-1920, 0};
    window->screens.push_back({{-1920, 0, 1920, 1080}, {-1920, 0, 1920, 1080}, false});
    ASSERT_TRUE(geometry.save_window_state(true));
    const std::string saved = testing::read_text(state_file);
    // The maximized flag comes from the argument; the fake window itself is not maximized.
    // Negative coordinates are written as they are.
    EXPECT_EQ(saved, R"({"width":1200,"height":800,"x":-1920,"y":0,"maximized":true})");
    EXPECT_EQ(testing::mode_of(state_file), 0600u);

    struct Case {
        const char* name;
        std::set<std::string> failing;
        bool minimized, compact;
        std::optional<std::string> error;
    };
    // Only a failing is_minimized is answered as an error. The other cases succeed without
    // writing, so the earlier file survives.
    const std::vector<Case> cases{
        {"minimized", {}, true, false, std::nullopt},
        {"minimized query fails", {"is_minimized"}, false, false, "is_minimized failed"},
        {"compact", {}, false, true, std::nullopt},
        {"size query fails", {"outer_size"}, false, false, std::nullopt},
        {"position query fails", {"outer_position"}, false, false, std::nullopt},
    };
    // Differs from the saved position, so any write in the cases below would change the file's
    // text.
    window->position = {5, 6};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window->failing = c.failing;
        window->minimized = c.minimized;
        (void)slot.with([&](std::optional<WindowStateSnapshot>& s) {
            // Any record in the slot means compact, even one with default fields.
            s = c.compact ? std::optional(WindowStateSnapshot{}) : std::nullopt;
        });
        auto result = geometry.save_window_state(false);
        EXPECT_EQ(result ? std::nullopt : std::optional(result.error().message), c.error);
        EXPECT_EQ(testing::read_text(state_file), saved);
    }
    EXPECT_TRUE(window->ops.empty());

    // The parent folder does not exist; saving answers the system's error and does not create it.
    state_file = dir.path() / "gone" / "window-state.json";
    window->failing = {};
    window->minimized = false;
    (void)slot.with([](std::optional<WindowStateSnapshot>& s) { s.reset(); });
    auto missing = geometry.save_window_state(false);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "gone"));
}

TEST_F(Geometry, RestoreAppliesTheSavedRecord)
{
    struct Case {
        const char* name;
        std::string file; // empty: no file
        Ops expected;
    };
    // A size with a zero side is ignored, while a position needs both x and y and must leave part
    // of the window on a work area: -1100 + 1200 = 100 columns show, -1920 + 1200 = -720 shows
    // none. A repeated key or bytes that are not UTF-8 void the whole record.
    const std::vector<Case> cases{
        {"size and position", R"({"width":1000,"height":700,"x":30,"y":40})", {"outer size 1000x700", "move 30,40"}},
        {"maximized only maximizes", R"({"width":1000,"height":700,"x":30,"y":40,"maximized":true})", {"maximize"}},
        {"no size, still moved", R"({"width":0,"height":700,"x":30,"y":40})", {"move 30,40"}},
        {"x without y: not moved", R"({"width":1000,"height":700,"x":30})", {"outer size 1000x700"}},
        {"on a monitor that is gone: size only",
         R"({"width":1200,"height":800,"x":-1920,"y":0})",
         {"outer size 1200x800"}},
        {"partly on screen: moved",
         R"({"width":1200,"height":800,"x":-1100,"y":0})",
         {"outer size 1200x800", "move -1100,0"}},
        {"no size, off screen with the current size", R"({"x":-1200,"y":0})", {}},
        {"empty object", "{}", {}},
        {"invalid", R"({"width":1000,"width":900})", {}},
        {"not UTF-8", "{\"width\":1000,\"\xff\":1}", {}},
        {"no file", "", {}},
    };
    // The window is kept from case to case, so the record without a size is measured with the
    // 1200x800 set by the case before it: -1200 + 1200 = 0, nothing on screen.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(state_file);
        if (!c.file.empty())
            dir.write("window-state.json", c.file);
        window->ops.clear();
        geometry.restore_saved_geometry();
        EXPECT_EQ(window->ops, c.expected);
        EXPECT_EQ(c.file.empty() ? "" : testing::read_text(state_file), c.file); // never rewritten
    }
    // A FIFO there (no writer) is passed over at once: the start never waits on it.
    std::filesystem::remove(state_file);
    // Opening a FIFO for reading normally blocks until a writer appears, so a plain open would
    // hang the test here.
    ASSERT_EQ(::mkfifo(state_file.c_str(), 0600), 0);
    window->ops.clear();
    geometry.restore_saved_geometry();
    EXPECT_TRUE(window->ops.empty());
    // The path must be free again, so that the next write makes a regular file.
    std::filesystem::remove(state_file);
    // Without the monitor list the position is applied as saved.
    window->failing = {"monitors"};
    window->ops.clear();
    dir.write("window-state.json", R"({"width":1200,"height":800,"x":-1920,"y":0})");
    geometry.restore_saved_geometry();
    // The same record was held back above as lying on a monitor that is gone; with no list to
    // check against, it is moved there.
    EXPECT_THAT(window->ops, ElementsAre("outer size 1200x800", "move -1920,0"));
}

} // namespace
} // namespace tavrin::app
