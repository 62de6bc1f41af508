#pragma once
// Internal: the registry of started process groups, shared by Child and the
// process-wide clean-up. One lock covers starting a child and registering it, reaping
// orphans and killing trees, so the reaper never takes a pid that a Child owns or is
// about to own, and a pid is never reused between being looked at and being killed.

#include <functional>
#include <string>

#include <sys/types.h>

#include "base/error.hpp"
#include "process/child.hpp"

namespace tavrin::process::detail {

// Runs `spawn(tag, cgroup_fd)` under the registry lock; when it gives a pid, that group
// is registered with its leader unreaped. `cgroup_fd` is a new cgroup of the command's
// own (-1 where the machine has none) to start the child in; a spawn that did not use
// it sets it to -1. Fails when the program is ending.
Result<pid_t> start_registered(const std::function<Result<pid_t>(const std::string& tag, int& cgroup_fd)>& spawn);

// SIGKILL to the command's cgroup, to the group of a leader that is not reaped yet, to
// every descendant of the leader, and to the processes handed to this one that carry
// `tag` (with theirs). Without a cgroup, also to those handed over since the leader
// started that carry no tag and no detached marker: a runaway that dropped its
// environment. False when the registry could not be used (the caller then kills what
// it can).
bool kill_registered_group(pid_t leader, const std::string& tag);

// The leader was reaped: the group is no longer guarded by it.
void leader_reaped(pid_t leader);

// Reads and drops what a pipe still delivers until every writer has closed it, on a
// shared background thread, so a background process writing to it is never hit by
// SIGPIPE once its caller stopped reading.
void discard_until_closed(Pipe pipe);

} // namespace tavrin::process::detail
