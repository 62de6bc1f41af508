#pragma once
// The model's view of a tool: name, description and the JSON schema of its arguments.
// Schemas are free JSON values, so their object keys are held in ascending byte order.

#include <string>
#include <vector>

#include "base/json.hpp"
#include "tools/registry/tool_entry.hpp"

namespace tavrin::tools {

struct ToolDefinition {
    std::string name;
    std::string description;
    Json parameters;

    bool operator==(const ToolDefinition&) const = default;
};

// The fixed definition of a built-in kind.
ToolDefinition builtin_definition(ToolKind kind);

// Built-in: the kind's fixed definition (its work directory has no influence).
// MCP: full name, the description or "MCP tool {}" when empty, the schema as reported.
ToolDefinition tool_definition(const ToolEntry& entry);

// One definition per entry, in the registry's own iteration order.
std::vector<ToolDefinition> tool_definitions(const ToolRegistry& registry);

// {"name", "description", "parameters"}.
Json to_json(const ToolDefinition& definition);

} // namespace tavrin::tools
