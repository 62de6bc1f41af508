#pragma once
// The platform's own MCP server as a preset: "orbelwright", Streamable HTTP at the
// account base's "/mcp", authorised with the account token, added switched off. Once a
// server with that id exists the preset never touches it again.
// Threads: any thread; the read-modify-write of config.toml holds the settings lock.

#include "app/settings/settings_view.hpp"
#include "base/error.hpp"
#include "config/records.hpp"

namespace tavrin::app {

// The preset's server for these settings: the top-level api_base trimmed and without
// trailing "/" (DEFAULT_SITE_BASE when nothing is left) + "/mcp", and an Authorization
// header when the top-level token is not blank.
config::McpServerProfile orbelwright_mcp_preset(const config::TavrinConfig& config);

// Adds the preset to config.toml unless a server of its id (compared exactly) is there,
// saving only when it added it, and answers the view of the settings as they then stand.
// The error is the settings store's text.
Result<ConfigView> add_orbelwright_mcp_preset();

} // namespace tavrin::app
