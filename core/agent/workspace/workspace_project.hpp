#pragma once
// What the top of the work directory says about the project: marker-file labels and
// the ecosystem checks (kinds, tool versions, usual commands, configuration files).
// Runs on the caller's thread; the version probes run one after the other, each
// bounded by helper_time_limit. Nothing is cached between calls.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/workspace/workspace_command.hpp"

namespace tavrin::agent {

// The most of a marker file that is read (a longer one is read this far).
inline constexpr std::size_t marker_read_cap = std::size_t{1} << 20;

struct ProjectInfo {
    std::vector<std::string> kinds;
    std::vector<std::string> versions;
    std::vector<std::string> build_commands;
    std::vector<std::string> test_commands;
    std::vector<std::string> lint_commands;
    std::vector<std::string> config_files;

    bool operator==(const ProjectInfo&) const = default;
};

// Labels of the marker files present, in table order (duplicates kept).
std::vector<std::string> project_type_labels(const std::string& work_dir);

ProjectInfo detect_project(const std::string& work_dir, const CommandRunner& run);

// The text `program --version` prints (stdout, or stderr when stdout is empty and the
// exit code is 0), trimmed; nothing when it cannot run, times out or prints nothing.
std::optional<std::string> tool_version(const std::string& program, const CommandRunner& run);

// Whether a line of the makefile, trimmed, begins with `target` followed by ':'.
bool has_make_target(std::string_view makefile_text, std::string_view target);

} // namespace tavrin::agent
