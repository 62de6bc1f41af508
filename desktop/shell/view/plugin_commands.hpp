#pragma once
// The framework and plugin commands this shell serves for the page (the capability
// may grant more): the main window's is_maximized, is_minimized, start_dragging and
// internal_toggle_maximize, the shell plugin's open and the process plugin's restart
// (restart.hpp). plugin:menu|popup is the bridge's own (popup_menu.hpp).
//
// Thread rules: the UI thread only.

#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"

typedef struct _GtkWidget GtkWidget;

namespace tavrin::app {
class Opener;
}

namespace tavrin::shell {

// The answer of `name` ("plugin:window|is_maximized") for the page in `view`, or
// nothing when the command is not served here.
std::optional<Result<Json>> serve_plugin_command(std::string_view name, const Json& args, GtkWidget* view,
                                                 app::Opener& opener);

// Whether the shell opens `address` for the page: it begins with "http://",
// "https://", "mailto:" or "tel:" (scheme in any letter case) and holds no control
// character or white space.
bool is_openable_link(std::string_view address);

} // namespace tavrin::shell
