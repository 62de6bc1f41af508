#pragma once
// Read-only git runs for the tools and the prompt's repository facts. Every run
// disables what a repository could make git execute (fsmonitor, hooks, filter drivers;
// the callers add --no-ext-diff/--no-textconv to diffs), takes no optional locks,
// never prompts, and is bounded.
//
// Filter drivers have no switch of their own: each run first lists the drivers named
// anywhere but the system and user files (the repository's config and worktree files,
// what they include, the environment) and then blanks every one of them for the real
// command. The blanking goes through
// GIT_CONFIG_KEY_n/GIT_CONFIG_VALUE_n rather than "-c", because "-c" splits at the
// first '=' and a driver name may hold one. When the listing fails, the command is not
// run. Blocking, on the calling thread; shares nothing.
//
// The runs of one tool call share one bound: once a run has gone past it, no other
// starts and the call ends with the error "git timed out after {} seconds" (a text that
// reads as an empty or missing repository would hide why).

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "tools/registry/tool_context.hpp"
#include "tools/registry/tool_result.hpp"

namespace tavrin::tools {

inline constexpr std::chrono::milliseconds git_default_bound{30000};
inline constexpr size_t diff_char_limit = 40000;

using GitEnv = std::vector<std::pair<std::string, std::string>>;

struct GitRequest {
    std::vector<std::string> args; // after "git"
    GitEnv env;                    // added to the inherited environment
};

struct GitReply {
    std::optional<int> exit_code; // absent when ended by a signal
    std::string out;
};

// Starts git in the work directory, bounded; nothing when it could not start or ran
// past its bound.
using GitSpawn = std::function<std::optional<GitReply>(const GitRequest&)>;

// `git ARGS` with every guard, through `spawn`; nothing when the filter listing or the
// command itself could not run to its end. The command's exit status is the caller's.
std::optional<GitReply> run_guarded_git(std::vector<std::string> args, const GitSpawn& spawn);

// The names of the filter drivers in the output of the listing (`git config -z
// --name-only --show-scope --get-regexp`), leaving out those of the system and user
// files; nothing when the output is not of that form.
std::optional<std::vector<std::string>> repository_filter_names(std::string_view listing);

// Standard output (UTF-8, ill-formed bytes replaced, trimmed at both ends) when git
// exits 0; nothing when it cannot start, fails, or runs past `bound` (it is killed).
std::optional<std::string> run_git(const std::filesystem::path& work_dir, std::vector<std::string> args,
                                   std::chrono::milliseconds bound = git_default_bound);

// The git_status and git_diff arms with the bound of their git runs (the arms use
// git_default_bound).
Result<ToolResult> git_status_within(const ToolContext& ctx, std::chrono::milliseconds bound);
Result<ToolResult> git_diff_within(const Json& args, const ToolContext& ctx, std::chrono::milliseconds bound);

// The first 40,000 characters and "\n\n... [diff truncated at 40000 chars, total {}]".
std::string truncate_diff(std::string_view diff);

} // namespace tavrin::tools
