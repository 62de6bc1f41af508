// Kept apart from workspace.cpp so that only callers with a registry need the catalogue.
#include "agent/workspace/workspace.hpp"

namespace tavrin::agent {

std::string build_workspace_context(const std::string& work_dir, const tools::ToolRegistry& registry,
                                    const WorkspaceEnvironment& env)
{
    return build_workspace_context(work_dir, tools::tool_definitions(registry), env);
}

} // namespace tavrin::agent
