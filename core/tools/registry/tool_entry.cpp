/*
 * Builds registry entries and the names they are stored under. builtin_registry turns each kind
 * into an entry and passes it to register_tool, which takes the key from the entry itself through
 * entry_name, so key and entry agree. MCP names are put together from parts reduced to ASCII
 * letters, digits, "-" and "_".
 */
#include "tools/registry/tool_entry.hpp"

#include <fmt/format.h>

namespace tavrin::tools {

ToolEntry builtin_entry(ToolKind kind, const std::filesystem::path& work_dir)
{
    return BuiltinTool{kind, kind_uses_work_dir(kind) ? work_dir : std::filesystem::path{}};
}

std::string entry_name(const ToolEntry& entry)
{
    if (const auto* builtin = std::get_if<BuiltinTool>(&entry))
        return std::string(tool_kind_name(builtin->kind));
    return std::get<McpTool>(entry).full_name;
}

void register_tool(ToolRegistry& registry, ToolEntry entry)
{
    // The name is taken before the entry is moved from; afterwards it could no longer be read.
    auto name = entry_name(entry);
    registry.insert_or_assign(std::move(name), std::move(entry));
}

ToolRegistry builtin_registry(const std::filesystem::path& work_dir)
{
    ToolRegistry registry;
    for (auto kind : all_tool_kinds())
        register_tool(registry, builtin_entry(kind, work_dir));
    return registry;
}

std::string sanitize_mcp_name(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
            out.push_back(keep ? static_cast<char>(c) : '_');
            ++i;
            continue;
        }
        // One "_" per character: skip the continuation bytes of a multi-byte sequence.
        size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        size_t n = 1;
        // The bytes C3 A9 count as one character and give one "_". A sequence cut short ends at
        // the first byte that does not continue it, and that byte is then read as a new character.
        while (n < len && i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80)
            ++n;
        out.push_back('_');
        i += n;
    }
    return out;
}

std::string mcp_full_name(std::string_view server_id, std::string_view tool_name)
{
    return fmt::format("mcp__{}__{}", sanitize_mcp_name(server_id), sanitize_mcp_name(tool_name));
}

} // namespace tavrin::tools
