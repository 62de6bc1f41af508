#pragma once
// Internal: a cgroup v2 folder per started command, where the machine allows it.
//
// A process cannot leave its cgroup by setsid, a cleared environment or re-parenting,
// so a command's cgroup holds everything it started, and killing the cgroup kills all
// of it. The folders live in a subtree of this process's own cgroup ("tavrin-PID"),
// which needs that cgroup to be writable by us: delegated to the user (a systemd user
// scope) or ours as root. Where it is not (no cgroup v2, a system-owned scope, a
// kernel before 5.7 without CLONE_INTO_CGROUP), nothing is made and the callers fall
// back to the process tree.
//
// Any thread.

#include <cstdint>
#include <optional>
#include <string>

namespace tavrin::process::detail {

struct CommandCgroup {
    int fd = -1;      // the folder, open, for CLONE_INTO_CGROUP; the caller closes it
    std::string path; // the folder's path
};

// A new empty cgroup for one command, or nothing when the machine does not allow it.
std::optional<CommandCgroup> make_command_cgroup(std::uint64_t serial);

// SIGKILL to every process in the cgroup (cgroup.kill; before 5.14 frozen and killed
// one by one). Harmless when it is empty or gone.
void kill_cgroup(const std::string& path) noexcept;

// Removes the cgroup when nothing is left in it: true when it is gone.
bool remove_cgroup_if_empty(const std::string& path) noexcept;

// Whether any process of the cgroup still runs (false when it is gone).
bool cgroup_populated(const std::string& path) noexcept;

// Removes this process's subtree once its cgroups are gone (at the program's end).
void remove_command_subtree() noexcept;

// Kills what runs in the cgroups left by earlier runs of this program that ended
// without cleaning up (killed by SIGKILL, crashed), and removes their folders.
void end_commands_of_ended_runs() noexcept;

// Tests: false makes make_command_cgroup give nothing, as on a machine without them.
void use_cgroups_for_tests(bool on);

} // namespace tavrin::process::detail
