#pragma once
// Restarting the program after an update was installed: the page asks, the main loop
// ends as it does for "quit", and main then runs the program file again in this
// process (exec) with the arguments it was started with. The single-instance lock is
// released before the exec, so the new program finds it free.
//
// Only an update installed by this process makes a restart: without one, or while an
// install is still writing its file, the request is refused and nothing ends. The
// program file is the one the update replaced (/proc/self/exe now names the deleted
// old file).
//
// Threads: remember_arguments in main before any other thread; request_restart on the
// UI thread; the rest on the main thread after the loop (or on the watchdog thread).

#include <filesystem>
#include <functional>
#include <optional>

#include "base/error.hpp"

namespace tavrin::shell {

void remember_arguments(int argc, char** argv);

// The file a restart would run, or why there is none (no update installed, an install
// running, the file not executable).
Result<std::filesystem::path> restart_program();

// Checks the program file, records the restart, asks the main loop to end and starts a
// watchdog that restarts anyway should the orderly end not come within 5 s (the lock
// file is close-on-exec, so that exec frees the lock too).
Result<void> request_restart();

// Whether a restart was requested.
bool restart_requested();

// Called by main after the loop has ended, with what must be released first. Ends the
// processes this program started, then execs; returns when no restart was requested
// or the exec failed.
void restart_now(const std::function<void()>& release);

} // namespace tavrin::shell
