#pragma once
// The native splash while the interface loads: a 220 × 250 undecorated, always-on-top
// splash-screen window without a taskbar entry, centred on the primary monitor, its
// frame repainted every 200 ms (splash_paint.hpp). The key colour is transparent and
// lets clicks through: an RGBA visual when a compositor runs, a shape and input-shape
// mask otherwise.
//
// One splash per process, kept in a process-wide slot until the reveal takes it.
// Thread rules: the UI thread only, except splash_tick (any thread).

#include <chrono>
#include <cstdint>

typedef struct _GtkWidget GtkWidget;

namespace tavrin::shell {

// Creates and shows the splash (a second call does nothing).
void create_splash();
// How long the start waits for the splash's first frame at most.
inline constexpr std::chrono::milliseconds splash_paint_wait{150};

// Runs the loop until the splash has painted its first frame or `limit` has passed:
// what comes next (building the web view) holds the loop for a while.
void wait_for_splash_paint(std::chrono::milliseconds limit);
// The splash's window while it exists, else nullptr.
GtkWidget* splash_window();
// Takes the splash out of the slot (nullptr when there is none); the caller destroys
// the window it returns with gtk_widget_destroy, which stops its timer.
GtkWidget* take_splash();
// Ticks so far; it keeps its value after the splash is gone.
std::uint64_t splash_tick();

} // namespace tavrin::shell
