#pragma once
// The main window's geometry work: saving it to window-state.json, restoring it before
// the window is first shown, and the compact overlay (a 420 x 64 always-on-top strip
// without frame or taskbar button in the bottom-right corner of the cursor's monitor).
//
// COMPACT_SAVED_GEOMETRY holds the normal geometry exactly while the overlay is shown;
// that is what "compact mode is on" means to the rest of the shell. Its lock is held
// for one read or write, never across a window operation.
//
// Thread rules: set_compact_mode, snap_compact_window and restore_saved_geometry on the
// UI thread; save_window_state on any thread (a pool worker).

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/window/native_window.hpp"
#include "app/window/window_state.hpp"
#include "base/guarded.hpp"

namespace tavrin::app {

using CompactSlot = Guarded<std::optional<WindowStateSnapshot>>;

// The process-wide slot; empty at start.
extern CompactSlot COMPACT_SAVED_GEOMETRY;

// Maximizes for a maximized record (nothing else); otherwise sets the outer size when
// the record has one and moves when it has a position whose rectangle still overlaps a
// monitor's work area. Every failure is ignored; nothing is logged.
void apply_window_state(NativeWindow& window, const WindowStateSnapshot& state);

class MainWindowGeometry {
public:
    // The main window, or nothing when the application has none.
    using MainWindowLookup = std::function<std::shared_ptr<NativeWindow>()>;
    using PathSource = std::function<std::filesystem::path()>;

    // `state_path` gives window-state.json's place at each use; `slot` is the compact
    // slot (tests use their own).
    explicit MainWindowGeometry(MainWindowLookup main_window, PathSource state_path = default_state_path,
                                CompactSlot& slot = COMPACT_SAVED_GEOMETRY);

    // Errors: "main window not found", the toolkit's text of the steps that report,
    // "poisoned lock: another task failed inside" when leaving with a poisoned slot.
    Result<void> set_compact_mode(bool compact);
    Result<void> snap_compact_window();
    // Writes nothing (and succeeds) while minimized, compact, or when the geometry
    // cannot be read. Errors: "main window not found", the toolkit's text of the
    // minimized query, the poisoned slot, the system's text of the write.
    Result<void> save_window_state(bool maximized);

    // Applies the saved file to the (hidden) main window; a missing or invalid file or
    // a missing window leaves everything as it is, silently.
    void restore_saved_geometry();

    static std::filesystem::path default_state_path() { return window_state_path(); }

private:
    Result<void> enter_compact(NativeWindow& window);
    Result<void> leave_compact(NativeWindow& window);

    MainWindowLookup m_main_window;
    PathSource m_state_path;
    CompactSlot& m_slot;
};

} // namespace tavrin::app
