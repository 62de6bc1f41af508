// The configured MCP servers: upsert_mcp_server, delete_mcp_server and
// set_mcp_server_enabled. Same frame as the settings commands: load afresh, edit, save
// under the settings lock, answer the saved view.
//
// The settings form never gets a stored secret back (the view masks them), so the
// upsert keeps what the form leaves out: env, cwd and headers when absent, the stored
// Authorization header when no token is typed, and an env value, an argument or the URL
// sent back as its mask.
#include <algorithm>

#include "app/dispatch/app_context.hpp"
#include "app/dispatch/command_table.hpp"
#include "app/settings/settings_edit.hpp"
#include "app/settings/settings_texts.hpp"
#include "app/settings/settings_view.hpp"
#include "base/utf8.hpp"
#include "config/load.hpp"
#include "config/profile_ops.hpp"

namespace tavrin::app {

namespace {

using config::McpServerProfile;
using config::TavrinConfig;

Error server_not_found(const std::string& id)
{
    return Error(fmt::format(fmt::runtime(texts::mcp_server_not_found), id));
}

// The record handed to the store's upsert, from the form and the stored server of the id.
McpServerProfile server_from(const ArgValues& a, const McpServerProfile* stored)
{
    McpServerProfile s;
    s.id = trimmed(a.text("id"));
    auto label = a.opt_text("label");
    s.label = label && !trimmed(*label).empty() ? trimmed(*label) : s.id;
    s.transport = a.text("transport");
    s.enabled = a.opt_flag("enabled").value_or(true);
    s.command = a.opt_text("command");
    s.args = a.opt_texts("args").value_or(std::vector<std::string>{});
    if (stored)
        keep_masked_args(s.args, stored->args);
    if (auto env = a.opt_text_map("env")) {
        s.env = std::move(*env);
        if (stored)
            keep_masked_env_values(s.env, stored->env);
    } else if (stored) {
        s.env = stored->env;
    }
    if (auto cwd = a.opt_text("cwd")) {
        std::string t = trimmed(*cwd);
        if (!t.empty())
            s.cwd = std::move(t);
    } else if (stored) {
        s.cwd = stored->cwd;
    }
    if (auto headers = a.opt_text_map("headers"))
        s.headers = std::move(*headers);
    else if (stored)
        s.headers = stored->headers;
    if (auto token = a.opt_text("auth_token"); token && !trimmed(*token).empty())
        s.headers.insert_or_assign(std::string(texts::authorization_header), bearer_authorization(trimmed(*token)));
    s.url = a.opt_text("url");
    if (stored)
        keep_masked_url(s.url, stored->url);
    return s;
}

Result<Json> upsert_mcp_server(AppContext&, const ArgValues& args)
{
    const ArgValues form = args.record("args");
    return config_view_answer(config::update_config([&](TavrinConfig& c) {
        const McpServerProfile* stored = config::find_mcp_server(c.mcp_servers, trimmed(form.text("id")));
        return c.upsert_mcp_server(server_from(form, stored));
    }));
}

Result<Json> delete_mcp_server(AppContext&, const ArgValues& args)
{
    const std::string id = trimmed(args.text("id"));
    return config_view_answer(config::update_config([&](TavrinConfig& c) -> Result<void> {
        if (std::erase_if(c.mcp_servers, [&](const McpServerProfile& s) { return s.id == id; }) == 0)
            return fail(server_not_found(id));
        return {};
    }));
}

Result<Json> set_mcp_server_enabled(AppContext&, const ArgValues& args)
{
    const std::string id = trimmed(args.text("id"));
    const bool enabled = args.flag("enabled");
    return config_view_answer(config::update_config([&](TavrinConfig& c) -> Result<void> {
        auto it = std::find_if(c.mcp_servers.begin(), c.mcp_servers.end(),
                               [&](const McpServerProfile& s) { return s.id == id; });
        if (it == c.mcp_servers.end())
            return fail(server_not_found(id));
        it->enabled = enabled;
        return {};
    }));
}

} // namespace

void bind_mcp_server_commands(CommandTable& table)
{
    table.bind("upsert_mcp_server", upsert_mcp_server);
    table.bind("delete_mcp_server", delete_mcp_server);
    table.bind("set_mcp_server_enabled", set_mcp_server_enabled);
}

} // namespace tavrin::app
