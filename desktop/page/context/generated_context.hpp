#pragma once
// The application context: the static description of the application that the shell
// needs before it opens anything. Identity, the one main window, the page's content
// security policy, the permissions the page holds for the framework's and plugins'
// commands, the plugin settings (the updater's), the default window icon and the
// embedded assets. Everything is fixed at build time; nothing is read from disk.
//
// Thread rules: generated_context may run on any thread (start-up runs it on a thread
// of its own); the context is immutable afterwards and may be read from any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "update/version.hpp"

namespace tavrin::shell {

class Assets;

struct Identity {
    std::string identifier;   // reverse-domain: "com.orbelwright.tavrin"
    std::string product_name; // "Tavrin"
    std::string version;      // the build's version text, the one the updater compares
    update::Version semver;   // the same, parsed
    std::string description;
    std::vector<std::string> authors;
};

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

enum class TitleBarStyle { visible, transparent, overlay };

// The main window's options. Sizes are logical pixels. Unset optionals keep the
// toolkit's defaults.
struct WindowConfig {
    std::string label;
    bool create = true;
    std::string url; // the page, answered at the origin's root
    std::string title;
    double width = 0, height = 0;
    std::optional<double> min_width, min_height, max_width, max_height;
    std::optional<double> x, y;
    bool center = false;
    bool resizable = true, maximizable = true, minimizable = true, closable = true;
    bool visible = true;
    // Kept as defined, but not used on Linux: an alpha visual needs a compositor under
    // X11 (without one it paints black), and the page's opaque root covers the window.
    bool transparent = false;
    bool decorations = true;
    bool shadow = true;
    std::optional<Rgba> background_color;
    bool focus = true, focusable = true;
    bool fullscreen = false, maximized = false;
    bool always_on_top = false, always_on_bottom = false, skip_taskbar = false;
    bool visible_on_all_workspaces = false, content_protected = false;
    bool drag_drop_enabled = true;
    std::optional<std::string> theme;
    TitleBarStyle title_bar_style = TitleBarStyle::visible;
    std::optional<bool> devtools;
    bool incognito = false, zoom_hotkeys_enabled = false, browser_extensions_enabled = false;
    bool use_https_scheme = false, hidden_title = false, accept_first_mouse = false;
    bool allow_link_preview = true, general_autofill_enabled = true;
    std::optional<std::string> user_agent, window_classname, parent, proxy_url, additional_browser_args;
    std::optional<std::string> window_effects, data_directory, data_store_identifier;
    std::optional<bool> prevent_overflow, background_throttling;
};

// One framework or plugin command as the page names it: "plugin:<plugin>|<command>".
struct PluginCommand {
    std::string_view plugin;
    std::string_view command;
    [[nodiscard]] std::string name() const;
};

struct Capability {
    std::string name;
    std::vector<std::string> windows;
    std::vector<PluginCommand> commands;

    // Whether a page in `window` may call `name` ("plugin:window|is_maximized").
    [[nodiscard]] bool permits(std::string_view window, std::string_view name) const;
};

struct UpdaterPluginSettings {
    std::vector<std::string> endpoints;
    // Base64 of a minisign public-key file (comment line and key line); empty when
    // the build carries no update key.
    std::string pubkey;
};

struct PluginSettings {
    UpdaterPluginSettings updater;
    // {"updater":{"endpoints":[…],"pubkey":"…"}}
    [[nodiscard]] std::string to_json_text() const;
};

inline constexpr int icon_side = 16;
using WindowIcon = std::array<std::uint8_t, icon_side * icon_side * 4>; // RGBA rows

struct ApplicationContext {
    Identity identity;
    std::vector<WindowConfig> windows; // the one main window
    std::string csp;                   // the configured policy (extended per response)
    std::vector<Capability> capabilities;
    PluginSettings plugins;
    WindowIcon default_window_icon{};
    const Assets* assets = nullptr;

    [[nodiscard]] const WindowConfig* window(std::string_view label) const;
    // Whether any capability that applies to `window` grants `name`.
    [[nodiscard]] bool permits(std::string_view window, std::string_view name) const;
};

// Builds the context. Fails only on a fault of the build (a version that is no
// semantic version, an update key that is no minisign key); start-up treats that as
// fatal.
Result<ApplicationContext> generated_context();

// The framework and plugin commands the page may call, in the capability's order.
const std::vector<PluginCommand>& default_capability_commands();

// A minisign public key line wrapped as the Base64 of the key file minisign writes.
Result<std::string> pubkey_file_base64(std::string_view key_line);

} // namespace tavrin::shell
