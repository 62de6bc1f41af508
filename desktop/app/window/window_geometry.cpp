/*
 * Switches the main window between its normal geometry and the compact overlay, and carries the
 * normal geometry from one run to the next through the state file. The slot ties the two together:
 * enter_compact fills it, leave_compact empties it, and save_window_state writes nothing while it
 * is full, which keeps the overlay's size out of the file. A record that is put back goes through
 * apply_window_state, except that leave_compact handles a maximized one itself. The window is
 * looked up again on each public call, and the coordinates come from the placement functions.
 */
#include "app/window/window_geometry.hpp"

#include "app/dispatch/texts.hpp"
#include "app/window/window_texts.hpp"
#include "base/log.hpp"

namespace tavrin::app {

CompactSlot COMPACT_SAVED_GEOMETRY;

namespace {

// Turns a failed query into an empty optional, dropping the error, for steps that can go on
// without the answer.
template<class T>
std::optional<T> ok_or_none(Result<T> r)
{
    return r ? std::optional<T>(std::move(*r)) : std::nullopt;
}

void log_info(std::string_view message)
{
    log::get(texts::commands_target)->info("{}", message);
}

// The normal geometry to keep while the overlay is shown.
WindowStateSnapshot geometry_to_keep(NativeWindow& window)
{
    // A failed query counts as not maximized, so the size and position are then tried.
    if (window.is_maximized().value_or(false))
        return {.maximized = true};
    // When the size or position cannot be read, the result is an empty record. It still fills the
    // slot in enter_compact, so compact mode counts as on.
    auto size = window.outer_size();
    if (!size)
        return {};
    auto position = window.outer_position();
    if (!position)
        return {};
    return {size->width, size->height, position->x, position->y, false};
}

} // namespace

void apply_window_state(NativeWindow& window, const WindowStateSnapshot& s)
{
    if (s.maximized) {
        (void)window.maximize();
        return;
    }
    // The size is applied before the position is judged, so it takes effect even when the move is
    // refused below.
    if (s.has_size())
        (void)window.set_outer_size({s.width, s.height});
    if (!s.has_position())
        return;
    // A position on a monitor that is gone would put the window off screen.
    Size size{s.width, s.height};
    // A record with a position but no size is tested with the window's present size, or as a
    // single pixel if that cannot be read either.
    if (!s.has_size())
        size = window.outer_size().value_or(Size{1, 1});
    // At least one pixel each way, because a zero side has no overlap area and would make every
    // position look off screen.
    const Rect saved{*s.x, *s.y, std::max(size.width, 1u), std::max(size.height, 1u)};
    auto monitors = window.monitors();
    // With one monitor spanning x 0 to 1920, a saved x of 2000 overlaps nothing and the window
    // stays where it is. If the monitors cannot be listed, the check is skipped and the move goes
    // ahead.
    if (monitors && !monitors->empty() && !overlaps_some_work_area(saved, *monitors))
        return;
    (void)window.move_to({*s.x, *s.y});
}

// The slot is held by reference and must outlive this object.
MainWindowGeometry::MainWindowGeometry(MainWindowLookup main_window, PathSource state_path, CompactSlot& slot)
    : m_main_window(std::move(main_window)), m_state_path(std::move(state_path)), m_slot(slot)
{
}

Result<void> MainWindowGeometry::set_compact_mode(bool compact)
{
    auto window = m_main_window();
    if (!window)
        return fail(std::string(texts::main_window_not_found));
    return compact ? enter_compact(*window) : leave_compact(*window);
}

Result<void> MainWindowGeometry::enter_compact(NativeWindow& window)
{
    // Read before any change below, since those calls alter the very size, position and maximized
    // state being kept.
    const WindowStateSnapshot kept = geometry_to_keep(window);
    // A poisoned slot only loses the record; the overlay still comes up. Entering
    // from the overlay (a page loaded again enters once more) keeps the normal
    // geometry recorded first: the overlay's own would put the window back there.
    (void)m_slot.with([&](std::optional<WindowStateSnapshot>& slot) {
        if (!slot)
            slot = kept;
    });

    // A failure in these three steps ends the switch and is reported; the steps after them are
    // best effort.
    TRY(window.set_always_on_top(true));
    TRY(window.set_resizable(false));
    TRY(window.set_skip_taskbar(true));
    (void)window.set_decorations(false);
    (void)window.unmaximize();
    (void)window.set_minimum_size_kept(false);

    // The query gives a result around an optional; this flattens both, so a failed query and a
    // pointer off this screen look the same.
    const std::optional<Point> cursor = ok_or_none(window.cursor_position()).value_or(std::nullopt);
    const auto monitors = window.monitors().value_or(std::vector<Monitor>{});
    (void)window.move_to(compact_overlay_position(cursor_monitor(monitors, cursor)));
    (void)window.set_size(overlay_size);
    log_info(texts::compact_enabled);
    return {};
}

Result<void> MainWindowGeometry::leave_compact(NativeWindow& window)
{
    // Takes the record and empties the slot in one locked step. A poisoned slot fails here, before
    // the window has been touched.
    const std::optional<WindowStateSnapshot> kept =
        TRY(m_slot.with([](std::optional<WindowStateSnapshot>& slot) { return std::exchange(slot, std::nullopt); }));

    TRY(window.set_always_on_top(false));
    TRY(window.set_resizable(true));
    TRY(window.set_skip_taskbar(false));
    (void)window.set_decorations(true);
    (void)window.set_minimum_size_kept(true);

    // An unreadable scale factor counts as 1.0, which uses the logical size unchanged.
    const Size normal = to_physical(normal_logical_size, window.scale_factor().value_or(1.0));
    // Nothing was recorded, as when leaving without having entered: the window gets the normal
    // size and is centred on its nearest monitor. The size is set first so that the rectangle read
    // back reflects it.
    if (!kept) {
        TRY(window.set_size(normal));
        const Point position = TRY(window.outer_position());
        const Size size = TRY(window.outer_size());
        const auto monitors = TRY(window.monitors());
        if (auto monitor = nearest_monitor(monitors, {position.x, position.y, size.width, size.height}))
            TRY(window.centre_in(monitor->work_area));
    } else if (kept->maximized) {
        // Un-maximizing later comes back to the normal size.
        (void)window.set_size(normal);
        (void)window.maximize();
    } else {
        apply_window_state(window, *kept);
    }
    log_info(texts::compact_disabled);
    return {};
}

Result<void> MainWindowGeometry::snap_compact_window()
{
    auto window = m_main_window();
    if (!window)
        return fail(std::string(texts::main_window_not_found));
    const Point position = TRY(window->outer_position());
    const Size size = TRY(window->outer_size());
    const auto monitors = TRY(window->monitors());
    auto monitor = nearest_monitor(monitors, {position.x, position.y, size.width, size.height});
    // With no monitors listed there is no edge to snap to, and the call succeeds without moving.
    // Otherwise only x changes; the height on screen stays as the user left it.
    if (!monitor)
        return {};
    (void)window->move_to({snapped_x(position, size.width, *monitor), position.y});
    return {};
}

Result<void> MainWindowGeometry::save_window_state(bool maximized)
{
    auto window = m_main_window();
    if (!window)
        return fail(std::string(texts::main_window_not_found));
    if (TRY(window->is_minimized()))
        return {};
    // Only the presence of a record is read, and the lock is released before the window is queried
    // again.
    const bool compact = TRY(m_slot.with([](std::optional<WindowStateSnapshot>& slot) { return slot.has_value(); }));
    if (compact)
        return {};
    auto size = window->outer_size();
    if (!size)
        return {};
    auto position = window->outer_position();
    if (!position)
        return {};
    // The maximized flag is the caller's word; the window is not asked for it here.
    const WindowStateSnapshot state{size->width, size->height, position->x, position->y, maximized};
    return write_window_state(m_state_path(), serialize_window_state(state));
}

void MainWindowGeometry::restore_saved_geometry()
{
    // The file is read before the window is looked up, so without a valid record the lookup is not
    // made at all.
    auto state = read_window_state(m_state_path());
    if (!state)
        return;
    if (auto window = m_main_window())
        apply_window_state(*window, *state);
}

} // namespace tavrin::app
