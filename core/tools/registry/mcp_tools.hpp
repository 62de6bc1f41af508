#pragma once
// MCP tools as registry entries: the tools one server listed become MCP entries under
// "mcp__{server}__{tool}" (both parts made safe), each with its own copy of the
// server's profile. A name longer than model services accept (64 characters) is
// shortened to a readable prefix and a hash of the whole name; the entry keeps the
// server's own name for the call.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/client.hpp"
#include "tools/registry/tool_entry.hpp"

namespace tavrin::tools {

// The longest tool name the model services take.
inline constexpr size_t max_tool_name_length = 64;

// The catalogue name of a server's tool: its full name when that fits, else
// "mcp__{server…}__{tool…}_{hash}" of 64 characters, with the hash chosen so that no
// other tool in `registry` holds the name. Stable for the same catalogue.
std::string mcp_catalogue_name(const ToolRegistry& registry, std::string_view server_id, std::string_view tool_name);

// Registers the listed tools in order, under their catalogue names. A tool whose full name the registry already
// holds is skipped (the first tool under a name keeps it). Returns how many were added.
// Given up, the listing's schemas move into the registry instead of being copied.
size_t register_mcp_tools(ToolRegistry& registry, const std::shared_ptr<const config::McpServerProfile>& server,
                          std::vector<mcp::McpToolInfo> tools);

} // namespace tavrin::tools
