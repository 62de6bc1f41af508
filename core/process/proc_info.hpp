#pragma once
// What /proc says about a process: its state, parent, group and session, its children
// and its program. For finding and watching processes that this program did not start
// through Child (a library's helper processes, such as WebKit's network process) as
// well as for the module's own sweeps. Every answer is a snapshot: the process may end,
// and once reaped its id may name another. Any thread.

#include <filesystem>
#include <optional>
#include <vector>

#include <sys/types.h>

namespace tavrin::process {

// The fields of /proc/PID/stat that we use.
struct ProcStat {
    pid_t pid = 0;
    pid_t ppid = 0;
    pid_t pgrp = 0;
    pid_t session = 0;
    char state = '?';                  // 'Z' for a zombie, 'X' for one being reaped
    unsigned long long start_time = 0; // clock ticks after boot

    // It runs no more; a zombie stays listed until its parent reaps it.
    [[nodiscard]] bool ended() const { return state == 'Z' || state == 'X'; }
};

// nullopt when the process is gone (or its stat cannot be read).
std::optional<ProcStat> read_proc_stat(pid_t pid);

// The children of every thread of `pid` (each thread is the parent of what it started),
// sorted; empty when the process is gone.
std::vector<pid_t> children_of(pid_t pid);

// The program the process runs (the target of /proc/PID/exe); nullopt when it is gone
// or not ours to look at.
std::optional<std::filesystem::path> executable_of(pid_t pid);

} // namespace tavrin::process
