/*
 * Decides whether a window may call a plugin command, by exact comparison with an explicit list.
 * The grants are written as groups per plugin, flattened once into pairs of plugin and command,
 * and a capability holds such pairs together with the window labels they apply to. A request
 * arrives as one text, "plugin:NAME|COMMAND", which is taken apart again before the comparison.
 */
#include <algorithm>
#include <array>

#include "page/context/generated_context.hpp"

namespace tavrin::shell {

namespace {

struct PluginGroup {
    std::string_view plugin;
    std::vector<std::string_view> commands;
};

// The default permission sets of the framework's modules, window dragging, the shell
// plugin's open, the updater's four commands and the process restart. The window module grants queries,
// dragging and the maximise toggle only: every change of the window's size, position
// or stacking goes through the application's own commands.
const std::vector<PluginGroup>& groups()
{
    // Built at the first call and kept for the process. The views point at string literals, so
    // they stay valid when copied out. A command left out here is refused by a capability made
    // from this list.
    static const std::vector<PluginGroup> list = {
        {"app",
         {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
          "version", "framework_version"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu",
         {"append",
          "create_default",
          "get",
          "insert",
          "is_checked",
          "is_enabled",
          "items",
          "new",
          "popup",
          "prepend",
          "remove",
          "remove_at",
          "set_accelerator",
          "set_as_app_menu",
          "set_as_help_menu_for_nsapp",
          "set_as_window_menu",
          "set_as_windows_menu_for_nsapp",
          "set_checked",
          "set_enabled",
          "set_icon",
          "set_text",
          "text"}},
        {"path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
        {"resources", {"close"}},
        {"tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
          "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
        {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window",
         {"activity_name",
          "available_monitors",
          "current_monitor",
          "cursor_position",
          "get_all_windows",
          "inner_position",
          "inner_size",
          "internal_toggle_maximize",
          "is_always_on_top",
          "is_closable",
          "is_decorated",
          "is_enabled",
          "is_focused",
          "is_fullscreen",
          "is_maximizable",
          "is_maximized",
          "is_minimizable",
          "is_minimized",
          "is_resizable",
          "is_visible",
          "monitor_from_point",
          "outer_position",
          "outer_size",
          "primary_monitor",
          "scale_factor",
          "scene_identifier",
          "start_dragging",
          "theme",
          "title"}},
        {"shell", {"open"}},
        {"updater", {"check", "download", "download_and_install", "install"}},
        // The restart that lets an installed update take effect.
        {"process", {"restart"}},
    };
    return list;
}

} // namespace

std::string PluginCommand::name() const
{
    // For plugin "window" and command "title" this gives "plugin:window|title", the form permits()
    // takes apart; the two must change together.
    return "plugin:" + std::string(plugin) + "|" + std::string(command);
}

const std::vector<PluginCommand>& default_capability_commands()
{
    // The initialiser runs once, even with concurrent first callers, and later calls return the
    // same vector.
    static const std::vector<PluginCommand> commands = [] {
        std::vector<PluginCommand> out;
        for (const auto& g : groups())
            for (auto c : g.commands)
                out.push_back({g.plugin, c});
        return out;
    }();
    return commands;
}

bool Capability::permits(std::string_view window, std::string_view name) const
{
    // The label must match exactly, with no patterns, and a capability without windows permits
    // nothing.
    if (std::find(windows.begin(), windows.end(), window) == windows.end())
        return false;
    constexpr std::string_view prefix = "plugin:";
    // Names without the prefix are refused, so the application's own commands, such as
    // "save_window_state", cannot be granted through a capability.
    if (!name.starts_with(prefix))
        return false;
    name.remove_prefix(prefix.size());
    // The first bar splits the name: "window|title" gives "window" and "title". Any further bar
    // stays in the command.
    size_t bar = name.find('|');
    if (bar == std::string_view::npos)
        return false;
    std::string_view plugin = name.substr(0, bar), command = name.substr(bar + 1);
    // Both halves must match in the same entry: "open" granted to "shell" does not permit
    // "window|open".
    return std::any_of(commands.begin(), commands.end(),
                       [&](const PluginCommand& c) { return c.plugin == plugin && c.command == command; });
}

} // namespace tavrin::shell
