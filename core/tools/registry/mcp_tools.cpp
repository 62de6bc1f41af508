#include "tools/registry/mcp_tools.hpp"

#include <cstdint>

#include <fmt/format.h>

#include "config/records.hpp"

namespace tavrin::tools {

namespace {

constexpr size_t hash_digits = 8;
// Of a shortened name's prefix (before "_" and the hash), what the server id and the
// tool name share after "mcp__" and "__"; the server id keeps at least this much.
constexpr size_t prefix_parts = max_tool_name_length - 1 - hash_digits - 7;
constexpr size_t server_part_floor = 24;

// FNV-1a, 64 bits: stable across builds and platforms, as stored names need.
std::uint64_t fnv1a(std::string_view text)
{
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

std::string shortened(std::string_view server, std::string_view tool, std::string_view full, int attempt)
{
    size_t server_len =
        std::min(server.size(), std::max(server_part_floor, prefix_parts - std::min(prefix_parts, tool.size())));
    size_t tool_len = std::min(tool.size(), prefix_parts - server_len);
    std::string key(full);
    if (attempt > 1)
        key += fmt::format("#{}", attempt);
    auto h = fnv1a(key);
    auto folded = static_cast<std::uint32_t>(h ^ (h >> 32));
    return fmt::format("mcp__{}__{}_{:0{}x}", server.substr(0, server_len), tool.substr(0, tool_len), folded,
                       hash_digits);
}

// The same server tool under its safe full name (the first of a clash keeps the name).
bool same_tool(const ToolEntry& entry, std::string_view server, std::string_view tool)
{
    const auto* mcp = std::get_if<McpTool>(&entry);
    if (!mcp || sanitize_mcp_name(mcp->tool_name) != tool)
        return false;
    return !mcp->profile || sanitize_mcp_name(mcp->profile->id) == server;
}

} // namespace

std::string mcp_catalogue_name(const ToolRegistry& registry, std::string_view server_id, std::string_view tool_name)
{
    auto server = sanitize_mcp_name(server_id);
    auto tool = sanitize_mcp_name(tool_name);
    auto full = fmt::format("mcp__{}__{}", server, tool);
    if (full.size() <= max_tool_name_length)
        return full;
    // Another full name may shorten to the same text; the next attempt hashes anew.
    for (int attempt = 1;; ++attempt) {
        auto name = shortened(server, tool, full, attempt);
        auto it = registry.find(name);
        if (it == registry.end() || same_tool(it->second, server, tool))
            return name;
    }
}

size_t register_mcp_tools(ToolRegistry& registry, const std::shared_ptr<const config::McpServerProfile>& server,
                          std::vector<mcp::McpToolInfo> tools)
{
    size_t added = 0;
    for (auto& t : tools) {
        auto name = mcp_catalogue_name(registry, t.server_id, t.name);
        if (registry.contains(name))
            continue;
        register_tool(registry, McpTool{std::move(name), std::move(t.description), std::move(t.name),
                                        std::move(t.input_schema), server});
        ++added;
    }
    return added;
}

} // namespace tavrin::tools
