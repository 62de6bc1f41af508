#pragma once
// The system prompt of one agent run for one work directory: git branch and short
// status, marker labels, the rules files and project detection, handed to the prompt
// builder. Nothing is cached; every call reads the files and runs git and the version
// probes afresh (one after the other, each bounded; the git runs of one prompt share
// one bound). Nothing here fails: a fact that
// cannot be obtained is left out. Runs on the caller's thread and shares nothing.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "agent/workspace/prompt.hpp"
#include "agent/workspace/workspace_command.hpp"
#include "base/clock.hpp"
#include "tools/registry/tool_definition.hpp"

namespace tavrin::agent {

inline constexpr size_t git_status_max_lines = 20;
// The git runs of one prompt share this bound: a repository that makes git wait (its
// configuration including a FIFO, say) costs one such wait per prompt, not one per run.
inline constexpr std::chrono::seconds prompt_git_time_limit{5};

// What the context reads besides the work directory; tests replace each.
struct WorkspaceEnvironment {
    CommandRunner run;               // empty: system_command_runner()
    std::optional<std::string> home; // empty: home_dir()
    const Clock* clock = nullptr;    // null: the system clock
};

// git's current branch, trimmed; nothing when detached, outside a repository or when
// git cannot run within prompt_git_time_limit.
std::optional<std::string> git_branch(const std::string& work_dir, const CommandRunner& run);

// The first 20 lines of `git status --short`, as git printed them (the work trees
// of submodules are not looked into).
std::optional<std::string> git_short_status(const std::string& work_dir, const CommandRunner& run);

WorkspaceContext gather_workspace_context(const std::string& work_dir, const CommandRunner& run);

// The prompt for a run with these tools (in the registry's order).
std::string build_workspace_context(const std::string& work_dir, const std::vector<tools::ToolDefinition>& tools,
                                    const WorkspaceEnvironment& env = {});

// The same for the tools of a run's registry (only read).
std::string build_workspace_context(const std::string& work_dir, const tools::ToolRegistry& registry,
                                    const WorkspaceEnvironment& env = {});

} // namespace tavrin::agent
