// The executor's MCP arm: one call of an MCP tool over a fresh session to its server,
// with the profile copied into the entry when the run's registry was assembled.

#include "config/records.hpp"
#include "mcp/client.hpp"
#include "tools/registry/arms.hpp"

namespace tavrin::tools {

Result<ToolResult> call_mcp_tool(const McpTool& tool, Json args, const ToolContext& ctx)
{
    if (!tool.profile)
        return ToolResult::failure("MCP tool without a server profile");
    mcp::McpOptions options;
    options.stop = ctx.stop;
    auto outcome = mcp::call_mcp_tool(*tool.profile, tool.tool_name, std::move(args), options);
    return outcome.success ? ToolResult::ok(std::move(outcome.output)) : ToolResult::failure(std::move(outcome.output));
}

} // namespace tavrin::tools
