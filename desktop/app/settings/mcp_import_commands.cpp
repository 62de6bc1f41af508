// import_mcp_servers: every server of a pasted document is read and checked first;
// then, under the settings lock, they are upserted into the freshly loaded settings
// (after emptying the list when `replace` is set) and saved in one write. Any failure
// saves nothing.
#include "app/dispatch/app_context.hpp"
#include "app/dispatch/command_table.hpp"
#include "app/settings/mcp_import.hpp"
#include "app/settings/settings_view.hpp"
#include "config/load.hpp"

namespace tavrin::app {

namespace {

Result<Json> import_mcp_servers(AppContext&, const ArgValues& args)
{
    const ArgValues a = args.record("args");
    const bool replace = a.opt_flag("replace").value_or(false);
    auto servers = TRY(read_mcp_import(a.text("json")));
    return config_view_answer(config::update_config([&](config::TavrinConfig& c) -> Result<void> {
        if (replace)
            c.mcp_servers.clear();
        for (auto& server : servers)
            TRY(c.upsert_mcp_server(std::move(server)));
        return {};
    }));
}

} // namespace

void bind_mcp_import_commands(CommandTable& table)
{
    table.bind("import_mcp_servers", import_mcp_servers);
}

} // namespace tavrin::app
