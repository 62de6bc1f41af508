/*
 * Assembles the application's fixed configuration in code: identity, the main window, page policy,
 * permissions, updater settings, icon and assets. Version, endpoint and update key come from the
 * build's updater settings, the texts from constants. A version or key that does not parse fails
 * the whole construction, so a caller gets a complete context or an error. The lookups on the
 * finished context are plain linear searches.
 */
#include "page/context/generated_context.hpp"

#include <algorithm>

#include "base/json.hpp"
#include "page/assets/assets.hpp"
#include "page/context/texts.hpp"
#include "page/pack/digest.hpp"
#include "update/minisign.hpp"
#include "update/updater.hpp"

namespace tavrin::shell {

WindowIcon default_window_icon(); // window_icon.cpp

namespace {

WindowConfig main_window()
{
    WindowConfig w;
    w.label = texts::main_label;
    w.create = true;
    w.url = texts::main_url;
    w.title = texts::main_title;
    // The same 1120 by 740 stands in normal_logical_size of window_placement.hpp, so a change here
    // concerns that value too.
    w.width = 1120;
    w.height = 740;
    w.min_width = 960;
    w.min_height = 640;
    w.center = true;
    w.resizable = w.maximizable = w.minimizable = w.closable = true;
    w.visible = false; // shown by the shell once the page is ready
    w.transparent = true;
    w.decorations = true;
    w.shadow = true;
    w.background_color = Rgba{0, 0, 0, 255};
    w.focus = w.focusable = true;
    w.fullscreen = w.maximized = false;
    w.always_on_top = w.always_on_bottom = w.skip_taskbar = false;
    w.visible_on_all_workspaces = w.content_protected = false;
    w.drag_drop_enabled = false; // the page's own drop handlers receive dragged files
    w.title_bar_style = TitleBarStyle::visible;
    w.incognito = w.zoom_hotkeys_enabled = w.browser_extensions_enabled = false;
    w.use_https_scheme = w.hidden_title = w.accept_first_mouse = false;
    w.allow_link_preview = w.general_autofill_enabled = true;
    return w;
}

} // namespace

Result<std::string> pubkey_file_base64(std::string_view key_line)
{
    // Parsing checks the key and supplies its id; the line itself goes into the file text
    // unchanged.
    auto key = update::parse_public_key(key_line);
    if (!key)
        return fail(key.error().with_context("the build's update key: "));
    // minisign prints the key id as a number: upper-case hex without leading zeros.
    std::string id = update::key_id_text(key->key_id);
    // "00A1" becomes "A1". For "0000" the search gives npos, and the minimum with size - 1 = 3
    // erases three digits and leaves "0".
    id.erase(0, std::min(id.find_first_not_of('0'), id.size() - 1));
    std::string file = std::string(texts::pubkey_comment) + id + "\n" + std::string(key_line) + "\n";
    return base64(file);
}

std::string PluginSettings::to_json_text() const
{
    Json endpoints = Json::array();
    for (const auto& e : updater.endpoints)
        endpoints.push_back(e);
    // The shape is {"updater":{"endpoints":[...],"pubkey":"..."}}; without endpoints the array is
    // still there, empty.
    Json out = {{"updater", {{"endpoints", endpoints}, {"pubkey", updater.pubkey}}}};
    return dump_json(out);
}

const WindowConfig* ApplicationContext::window(std::string_view label) const
{
    auto it = std::find_if(windows.begin(), windows.end(), [&](const WindowConfig& w) { return w.label == label; });
    // The pointer refers into `windows`, so it is valid only while that vector is unchanged; an
    // unknown label gives null.
    return it == windows.end() ? nullptr : &*it;
}

bool ApplicationContext::permits(std::string_view window, std::string_view name) const
{
    // Grants add up: one capability that permits the call is enough, and none can withdraw what
    // another gives.
    return std::any_of(capabilities.begin(), capabilities.end(),
                       [&](const Capability& c) { return c.permits(window, name); });
}

Result<ApplicationContext> generated_context()
{
    const update::UpdaterSettings build = update::build_updater_settings();
    ApplicationContext ctx;
    ctx.identity.identifier = texts::identifier;
    ctx.identity.product_name = texts::product_name;
    ctx.identity.version = build.current_version;
    auto semver = update::parse_version(build.current_version);
    if (!semver)
        return fail(semver.error().with_context("the build's version: "));
    ctx.identity.semver = std::move(*semver);
    ctx.identity.description = texts::description;

    ctx.windows.push_back(main_window());
    ctx.csp = texts::content_security_policy;
    // Bound to the main window's label alone, so a window with another label gets no plugin
    // command from it.
    ctx.capabilities.push_back(
        {std::string(texts::default_capability), {std::string(texts::main_label)}, default_capability_commands()});

    ctx.plugins.updater.endpoints = {build.endpoint};
    // A build without a key is accepted and leaves the setting empty, while a malformed key is an
    // error.
    if (!build.pubkey.empty()) {
        auto pubkey = pubkey_file_base64(build.pubkey);
        if (!pubkey)
            return fail(pubkey.error());
        ctx.plugins.updater.pubkey = std::move(*pubkey);
    }
    ctx.default_window_icon = default_window_icon();
    // Points at a static object that lives as long as the process, so the context does not own it.
    ctx.assets = &embedded_assets();
    return ctx;
}

} // namespace tavrin::shell
