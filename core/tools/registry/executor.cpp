/*
 * Routes one tool call to the code that carries it out: MCP tools go to their shared call
 * function, built-in ones to the arm in their table row.
 */
#include "tools/registry/executor.hpp"

#include "tools/registry/arms.hpp"
#include "tools/registry/tool_table.hpp"

namespace tavrin::tools {

Result<ToolResult> execute_tool(const ToolEntry& entry, Json arguments, const ExecuteOptions& options)
{
    if (const auto* mcp = std::get_if<McpTool>(&entry)) {
        ToolContext ctx{{}, options.stop, nullptr};
        return call_mcp_tool(*mcp, std::move(arguments), ctx);
    }
    // MCP entries have returned above; std::get throws if the entry holds anything but a built-in
    // tool.
    const auto& builtin = std::get<BuiltinTool>(entry);
    ToolContext ctx{kind_uses_work_dir(builtin.kind) ? builtin.work_dir : std::filesystem::path{}, options.stop,
                    builtin.kind == ToolKind::run_command ? options.sink : nullptr};
    return tool_record(builtin.kind).arm(arguments, ctx);
}

} // namespace tavrin::tools
