#pragma once
// The note a second start shows: an information dialog with one OK button, title
// "Tavrin", no owner window; its text points at the tray only when the running
// instance shows one.
// Thread rules: the main thread; the dialog returns once it is closed (at once when
// there is no display).

#include <string_view>

#include "base/error.hpp"
#include "process_setup/single_instance.hpp"

namespace tavrin::shell {

// Initialises GTK on the display of DISPLAY; false when it cannot be opened.
bool open_display();

// The note's text for the running instance's answer (a failed ask: no tray known).
std::string_view already_running_text(const Result<process_setup::Presence>& answer);

void show_already_running_dialog(std::string_view text);

} // namespace tavrin::shell
