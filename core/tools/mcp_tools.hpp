#pragma once
// MCP tools as registry entries: the tools one server listed become MCP entries under
// "mcp__{server}__{tool}" (both parts made safe), each with its own copy of the
// server's profile.

#include <memory>
#include <vector>

#include "mcp/client.hpp"
#include "tools/tool_entry.hpp"

namespace tavrin::tools {

// Registers the listed tools in order. A tool whose full name the registry already
// holds is skipped (the first tool under a name keeps it). Returns how many were added.
// Given up, the listing's schemas move into the registry instead of being copied.
size_t register_mcp_tools(ToolRegistry& registry, const std::shared_ptr<const config::McpServerProfile>& server,
                          std::vector<mcp::McpToolInfo> tools);

} // namespace tavrin::tools
