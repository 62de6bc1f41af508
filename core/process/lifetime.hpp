#pragma once
// Nothing this program starts outlives it.
//
// Every Child is started into a process group of its own and registered here; its
// environment carries a tag, so descendants that leave the group (setsid) and are
// re-parented are still recognised as ours.
//
// install_process_cleanup() makes the program a child subreaper (orphans of its
// children are handed to it rather than to init), reaps those orphans as they end,
// and, at exit() and on SIGTERM, SIGINT and SIGHUP, kills every group it started that
// still runs, with the descendants that left them; a signal then ends the program as
// it would have (a signal ignored when install runs stays ignored). Call it once, early
// in main; later calls do nothing. It replaces handlers of those signals set before.
// Where commands run in cgroups of their own, it also kills what an earlier run left
// running when it was killed outright (SIGKILL, a crash), which no process can prevent.
//
// Processes that the program starts detached on purpose (the opener, launched
// applications) carry no tag and are left alone, as are children of other libraries.

#include <sys/types.h>

namespace tavrin::process {

void install_process_cleanup();

// Notes a process started detached on purpose into a session of its own, which it
// leads: it and everything in its session are left alone, also what drops the detached
// marker from its environment and is handed to this process when its parent ends.
void leave_detached(pid_t session_leader);

// Kills every started group that still runs and every tagged descendant, then reaps
// what was handed to this process. Any thread; may be called more than once (the exit
// and signal paths also refuse new children from then on; this call does not).
void end_started_processes();

} // namespace tavrin::process
