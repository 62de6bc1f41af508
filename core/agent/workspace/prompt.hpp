#pragma once
// The system message every agent run starts with: identity, environment facts, the
// tools and how to call them as text, the standing rules, the user's rules, answer
// style and, when desktop tools are present, how to drive the desktop.
// A pure function of its inputs and the clock; any thread may call it.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "agent/workspace/workspace_project.hpp"
#include "base/clock.hpp"
#include "base/json.hpp"
#include "tools/registry/tool_definition.hpp"

namespace tavrin::agent {

struct WorkspaceContext {
    std::string work_dir; // as the caller gave it
    std::optional<std::string> git_branch;
    std::optional<std::string> git_short_status; // at most 20 lines, joined with "\n"
    std::optional<std::string> project_types;    // marker labels joined with ", "
};

// `tools` in the registry's own order.
std::string build_system_prompt(const std::vector<tools::ToolDefinition>& tools, const WorkspaceContext& workspace,
                                const std::optional<std::string>& rules, const ProjectInfo& project,
                                const Clock& clock = Clock::system());

// "2025-03-01 09:05 UTC": minutes precision, always UTC; before 1970 counts as 1970.
std::string prompt_time_text(std::chrono::system_clock::time_point now);

// "offset?: integer, path: string", or "none" without usable properties.
std::string tool_parameter_text(const Json& parameters);

// The lines of the project facts, trimmed; empty when there are none.
std::string project_block(const ProjectInfo& project);

// The system this build runs on, lower case: "linux x86_64".
std::string os_description();

} // namespace tavrin::agent
