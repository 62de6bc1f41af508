#pragma once
// The note a second start shows: an information dialog with one OK button, title
// "Tavrin", text "Tavrin 已在运行中，请查看系统托盘。", no owner window.
// Thread rules: the main thread; initialises GTK itself and returns once the dialog
// is closed (at once when there is no display).

namespace tavrin::shell {

void show_already_running_dialog();

} // namespace tavrin::shell
