// test_mcp_server: connects to one stored MCP server the way a run would (within the
// client's bound), lists its tools and answers how many there are. Disabled servers
// are tested too; nothing is written, whatever the outcome.
#include <fmt/format.h>

#include "app/dispatch/app_context.hpp"
#include "app/dispatch/command_table.hpp"
#include "app/settings/settings_texts.hpp"
#include "base/utf8.hpp"
#include "config/load.hpp"
#include "config/profile_ops.hpp"
#include "mcp/client.hpp"

namespace tavrin::app {

namespace {

Result<Json> test_mcp_server(AppContext&, const ArgValues& args)
{
    auto config = TRY(config::load_config());
    const std::string id = trimmed(args.text("id"));
    const config::McpServerProfile* found = config::find_mcp_server(config.mcp_servers, id);
    if (!found)
        return fail(fmt::format(fmt::runtime(texts::mcp_server_not_found), id));
    const config::McpServerProfile server = *found;
    auto tools = TRY(mcp::connect_mcp_server(server));
    return Json(fmt::format(fmt::runtime(texts::mcp_test_passed), server.label, tools.size()));
}

} // namespace

void bind_mcp_test_commands(CommandTable& table)
{
    table.bind("test_mcp_server", test_mcp_server);
}

} // namespace tavrin::app
