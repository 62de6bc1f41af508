/*
 * Builds the preset server from the account settings and adds it to the stored configuration when
 * its id is not taken. The check, the insertion and the save all run inside one locked call, on a
 * configuration loaded there.
 */
#include "app/hosted/mcp_preset.hpp"

#include "app/hosted/platform_texts.hpp"
#include "app/settings/settings_edit.hpp"
#include "app/settings/settings_texts.hpp"
#include "base/utf8.hpp"
#include "config/load.hpp"
#include "config/profile_ops.hpp"
#include "config/text.hpp"

namespace tavrin::app {

config::McpServerProfile orbelwright_mcp_preset(const config::TavrinConfig& config)
{
    // A view into `config.api_base`, copied into the url further down.
    std::string_view base = config::trim_and_strip_slashes(config.api_base);
    if (base.empty())
        base = config::DEFAULT_SITE_BASE;
    config::McpServerProfile server;
    server.id = std::string(texts::preset_id);
    server.label = std::string(texts::preset_label);
    server.transport = "http";
    server.enabled = false;
    server.url = std::string(base) + std::string(texts::preset_path);
    if (config.api_token) {
        std::string_view token = utf8::trim_white_space(*config.api_token);
        // A blank token gives no header at all, rather than an authorization without a credential.
        if (!token.empty())
            server.headers.emplace(std::string(texts::authorization_header), bearer_authorization(token));
    }
    return server;
}

Result<ConfigView> add_orbelwright_mcp_preset()
{
    return config::with_config_locked([]() -> Result<ConfigView> {
        auto config = TRY(config::load_config());
        // An existing entry is left as it is, even if its url or token differs from what the
        // preset would hold now.
        if (config::find_mcp_server(config.mcp_servers, texts::preset_id))
            return build_config_view(config);
        TRY(config.upsert_mcp_server(orbelwright_mcp_preset(config)));
        TRY(config.save());
        return build_config_view(config);
    });
}

} // namespace tavrin::app
