/*
 * Adds the tools listed by one server to the registry, passing over full names already present.
 */
#include "tools/mcp_tools.hpp"

namespace tavrin::tools {

size_t register_mcp_tools(ToolRegistry& registry, const std::shared_ptr<const config::McpServerProfile>& server,
                          std::vector<mcp::McpToolInfo> tools)
{
    size_t added = 0;
    for (auto& t : tools) {
        auto name = mcp_full_name(t.server_id, t.name);
        if (registry.contains(name))
            continue;
        // The full name was built from t.name above, so t.name can be moved out only here.
        register_tool(registry, McpTool{std::move(name), std::move(t.description), std::move(t.name),
                                        std::move(t.input_schema), server});
        ++added;
    }
    return added;
}

} // namespace tavrin::tools
