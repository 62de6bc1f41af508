#pragma once
// One record per built-in tool: everything the registry, the catalogue, the executor
// and the consent gate know of it. A new tool is a new name in TAVRIN_TOOL_KINDS
// (tool_kind.hpp) and its row in tool_table.cpp; the build refuses a table that misses
// a kind or lists them out of order.

#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"
#include "tools/registry/questions.hpp"
#include "tools/registry/tool_context.hpp"
#include "tools/registry/tool_kind.hpp"
#include "tools/registry/tool_result.hpp"

namespace tavrin::tools {

// Whether an entry of the kind carries the run's work directory.
enum class WorkDir { none, carried };

// When a call of the kind asks the user first.
enum class Consent {
    never,
    unless_covered, // unless an allow rule covers the call
    always,
    outside_read, // when it reads outside the work directory, unless an allow rule covers the call
};

// What an allow rule offered for a call of the kind names.
enum class AllowRuleOn {
    nothing,
    command, // the "command" member, and only when no standard input comes with it
    path,    // the "path" member as written
    target,  // the "path" member as the tool resolves it in the work directory
};

// What the model reads of a tool besides its name.
struct ToolDescription {
    std::string_view text;
    Json parameters;
};

using ToolArm = Result<ToolResult> (*)(const Json& args, const ToolContext& ctx);
using DescribeTool = ToolDescription (*)();

struct ToolRecord {
    ToolKind kind; // its catalogue name is tool_kind_name(kind)
    WorkDir work_dir;
    Consent consent;
    AllowRuleOn allow_rule;
    // The text a call asks with when consent is needed (questions.hpp); null: none of
    // its own (it never asks, asks only about an outside read, or asks with no text).
    ToolQuestion question;
    ToolArm arm; // carries out one call (executor.hpp)
    DescribeTool describe;
};

const ToolRecord& tool_record(ToolKind kind);

} // namespace tavrin::tools
