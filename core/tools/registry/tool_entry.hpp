#pragma once
// One tool of a run and the run's registry of them. The registry is assembled before
// a run (register_tool) and only read while it runs; entries never change after they
// were registered.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "base/json.hpp"
#include "tools/registry/tool_kind.hpp"

namespace tavrin::config {
struct McpServerProfile; // defined by the configuration store
}

namespace tavrin::tools {

struct BuiltinTool {
    ToolKind kind;
    // The run's work directory for kinds where kind_uses_work_dir() holds; empty otherwise.
    std::filesystem::path work_dir;
};

struct McpTool {
    std::string full_name;   // "mcp__{server}__{tool}", both parts through sanitize_mcp_name
    std::string description; // as the server reported it, possibly empty
    std::string tool_name;   // the server's own name, sent in tools/call
    Json input_schema;       // as reported, any JSON value
    std::shared_ptr<const config::McpServerProfile> profile;
};

using ToolEntry = std::variant<BuiltinTool, McpTool>;

// A built-in entry for `kind`; the work directory is kept only where the kind uses it.
ToolEntry builtin_entry(ToolKind kind, const std::filesystem::path& work_dir);

// The registry key: the kind's name, or the MCP tool's full name.
std::string entry_name(const ToolEntry& entry);

// Tool name (exact, case included) -> entry. No order is defined or relied on.
using ToolRegistry = std::unordered_map<std::string, ToolEntry>;

// Stores the entry under its name, replacing an entry of the same name.
void register_tool(ToolRegistry& registry, ToolEntry entry);

// A registry holding one built-in entry of every kind, in kind order.
ToolRegistry builtin_registry(const std::filesystem::path& work_dir);

// Every character other than an ASCII letter, digit or "-" becomes one "_" (one per
// character, also for a character of several bytes).
std::string sanitize_mcp_name(std::string_view text);

// "mcp__{}__{}" of the sanitised server id and tool name.
std::string mcp_full_name(std::string_view server_id, std::string_view tool_name);

} // namespace tavrin::tools
