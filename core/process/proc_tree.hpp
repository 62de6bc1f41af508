#pragma once
// Internal: the process tree as /proc shows it (built on process/proc_info.hpp), the
// tags that mark our children, and killing a part of the tree so that nothing escapes
// while it is being looked at.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "process/proc_info.hpp"

namespace tavrin::process::detail {

// The environment variable every child carries ("OWNER_PID.SERIAL"): it survives a
// setsid and a re-parenting, so a descendant that left its group is still known.
inline constexpr std::string_view process_tag_name = "TAVRIN_PROCESS_TAG";
// Carried by what the program starts detached on purpose (the opener, launched
// applications): where no cgroup holds the commands, a process handed to this one
// without it is taken for a command's runaway.
inline constexpr std::string_view detached_marker_name = "TAVRIN_DETACHED";

// The whole file, at most `cap` bytes; nullopt when it cannot be opened.
std::optional<std::string> read_small_file(const std::string& path, size_t cap = 1u << 20);

// The value of the environment variable `name` of the process, when it has one and its
// environment can be read.
std::optional<std::string> read_process_env(pid_t pid, std::string_view name);
inline std::optional<std::string> read_process_tag(pid_t pid)
{
    return read_process_env(pid, process_tag_name);
}

// Every process below `root`, parents before children (a snapshot; the tree moves on).
std::vector<ProcStat> descendants_of(pid_t root);

// Stops every process of `groups` and every descendant of `roots` and of the groups'
// members, then kills them all with SIGKILL; a descendant that leads a group of its
// own takes that group with it. Stopping first keeps anything from forking out of
// reach while the tree is walked. The caller makes sure each group id is still one of
// its own (a live or unreaped member). Returns the processes signalled one by one.
std::vector<pid_t> kill_trees(const std::vector<pid_t>& groups, const std::vector<pid_t>& roots);

} // namespace tavrin::process::detail
