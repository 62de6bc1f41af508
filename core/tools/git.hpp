#pragma once
// Read-only git runs for the tools (and anyone showing repository facts). Every run
// disables what a repository could make git execute (fsmonitor, hooks, external diff
// and text conversion), takes no optional locks, never prompts, and is bounded.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::tools {

inline constexpr std::chrono::milliseconds git_default_bound{30000};
inline constexpr size_t diff_char_limit = 40000;

// Standard output (UTF-8, ill-formed bytes replaced, trimmed at both ends) when git
// exits 0; nothing when it cannot start, fails, or runs past `bound` (it is killed).
std::optional<std::string> run_git(const std::filesystem::path& work_dir, std::vector<std::string> args,
                                   std::chrono::milliseconds bound = git_default_bound);

// The first 40,000 characters and "\n\n... [diff truncated at 40000 chars, total {}]".
std::string truncate_diff(std::string_view diff);

} // namespace tavrin::tools
