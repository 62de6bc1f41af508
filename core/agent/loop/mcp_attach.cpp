#include "agent/loop/mcp_attach.hpp"

#include <memory>
#include <vector>

#include <fmt/format.h>

#include "base/log.hpp"
#include "config/records.hpp"
#include "mcp/texts.hpp"
#include "tools/registry/mcp_tools.hpp"

namespace tavrin::agent {

namespace {

// The skip warning belongs to the MCP client's target, the summary to the commands'.
constexpr const char* commands_target = "tavrin_desktop::commands";
constexpr const char* log_server_skipped = "MCP server skipped (list_tools failed) server={} error={}";
constexpr const char* log_tools_attached = "attached MCP protocol tools count={} servers={}";

struct Listed {
    std::shared_ptr<const config::McpServerProfile> server;
    std::vector<mcp::McpToolInfo> tools;
};

} // namespace

tools::ToolRegistry attach_mcp_tools(const std::filesystem::path& work_dir, const config::TavrinConfig& config,
                                     const mcp::McpOptions& options)
{
    tools::ToolRegistry registry = tools::builtin_registry(work_dir);

    std::vector<std::shared_ptr<const config::McpServerProfile>> enabled;
    for (const auto& server : config.mcp_servers)
        if (server.enabled)
            enabled.push_back(std::make_shared<const config::McpServerProfile>(server));
    if (enabled.empty())
        return registry;

    // Listed first, registered after: the summary counts every listed tool, also the
    // ones a name collision drops.
    std::vector<Listed> listed;
    size_t count = 0;
    for (const auto& server : enabled) {
        if (options.stop.stop_requested())
            return registry;
        auto tools = mcp::connect_mcp_server(*server, options);
        if (!tools) {
            if (options.stop.stop_requested())
                return registry;
            log::get(mcp::texts::log_target)->warn(fmt::runtime(log_server_skipped), server->id, tools.error().message);
            continue;
        }
        count += tools->size();
        listed.push_back({server, std::move(*tools)});
    }
    if (count > 0)
        log::get(commands_target)->info(fmt::runtime(log_tools_attached), count, enabled.size());

    // Each tool goes with the profile of the server that listed it, also when two
    // enabled servers share an id (a hand-edited file): a call must reach the server
    // that offered the tool.
    for (auto& l : listed)
        tools::register_mcp_tools(registry, l.server, std::move(l.tools));
    return registry;
}

} // namespace tavrin::agent
