#pragma once
// The main window's geometry operations over a GtkWindow (see app/window/native_window.hpp).
//
// Under a window manager moves and resizes are requests; queries report the geometry
// the window has now, frame included (the frame's top-left and extents). GTK works in
// logical pixels: physical = logical x the window's scale factor.
//
// Thread rules: create on the UI thread. Calls from the UI thread run at once; calls
// from any other thread are posted to it and waited for, at most two seconds (then the
// call fails with "window operation timed out"). The window may be destroyed first:
// later calls fail with "main window not found".

#include <memory>
#include <optional>

#include "app/window/native_window.hpp"
#include "app/window/window_geometry.hpp"
#include "page/context/generated_context.hpp"

typedef struct _GtkWidget GtkWidget;

namespace tavrin::shell {

// The minimum and maximum sizes of the window's definition, in logical pixels, put
// back when the window leaves the overlay.
struct SizeLimits {
    std::optional<app::Size> minimum;
    std::optional<app::Size> maximum;
    static SizeLimits of(const WindowConfig& config);
};

std::shared_ptr<app::NativeWindow> gtk_native_window(GtkWidget* window, SizeLimits limits);

// The geometry work of the main window made from `config`, over the process-wide
// compact slot and window-state.json beside config.toml. At start, before the window
// is first shown: `main_window_geometry(window, config)->restore_saved_geometry()`; the
// shell's WindowOps hands set_compact_mode, snap_compact_window and save_window_state
// to the same object.
std::shared_ptr<app::MainWindowGeometry> main_window_geometry(GtkWidget* window, const WindowConfig& config);

} // namespace tavrin::shell
