// The catalogue over a registry; the built-in tools' texts are their rows in tool_table.cpp.
#include "tools/registry/tool_definition.hpp"

#include <utility>

#include <fmt/format.h>

#include "tools/registry/tool_table.hpp"

namespace tavrin::tools {

ToolDefinition builtin_definition(ToolKind kind)
{
    // The kind must be a real enumerator, since tool_record indexes its table without a check.
    const auto& record = tool_record(kind);
    // The row's function builds the schema anew on each call, with its keys already sorted by
    // object_schema, so the result can be moved out.
    auto [text, parameters] = record.describe();
    return ToolDefinition{std::string(tool_kind_name(kind)), std::string(text), std::move(parameters)};
}

ToolDefinition tool_definition(const ToolEntry& entry)
{
    if (const auto* builtin = std::get_if<BuiltinTool>(&entry))
        return builtin_definition(builtin->kind);
    const auto& mcp = std::get<McpTool>(entry);
    // A server may report its keys in any order, so they are sorted here to match the built-in
    // schemas. A tool named "search" with an empty description gets "MCP tool search", from the
    // server's own name and not the full one.
    return ToolDefinition{mcp.full_name,
                          mcp.description.empty() ? fmt::format("MCP tool {}", mcp.tool_name) : mcp.description,
                          sorted_keys(mcp.input_schema)};
}

std::vector<ToolDefinition> tool_definitions(const ToolRegistry& registry)
{
    std::vector<ToolDefinition> out;
    out.reserve(registry.size());
    for (const auto& [name, entry] : registry)
        out.push_back(tool_definition(entry));
    return out;
}

Json to_json(const ToolDefinition& definition)
{
    return Json{{"name", definition.name},
                {"description", definition.description},
                {"parameters", definition.parameters}};
}

} // namespace tavrin::tools
