#pragma once
// Opening a folder, file or link with the user's default application: `xdg-open TARGET`,
// found on PATH and started with an argument vector (never through a shell).
//
// The opener runs detached: in a session of its own, standard streams on /dev/null, no
// other descriptor of ours, with the environment of every child (process/child_environment.hpp),
// and it is reaped in the background without being waited for. What it opens outlives us: it carries TAVRIN_DETACHED=1 in its environment, which
// the clean-up of started processes respects.
//
// Threads: any thread.

#include <string>
#include <vector>

#include <sys/types.h>

#include "base/error.hpp"

namespace tavrin::platform {

inline constexpr const char* opener_program = "xdg-open";

// Starts `program` (looked up on PATH when it holds no "/") with `args`, detached as
// above. Fails with the operating system's text, and its error number as the code,
// when it cannot be started (a program that is missing or cannot be run included).
Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args);

// A descriptor of ours that the program gets as descriptor `theirs` (3 and up). `ours`
// must be 10 or above, so that no hand-over overwrites another's source.
struct HandedFd {
    int ours;
    int theirs;
};

// spawn_detached, handing `fds` over as well (and nothing else of ours); gives the pid.
Result<pid_t> spawn_detached_with(const std::string& program, const std::vector<std::string>& args,
                                  const std::vector<HandedFd>& fds);

// spawn_detached(xdg-open, {target}). A target beginning with "-" is passed as "./" and
// the target, so that it cannot be taken for an option.
Result<void> open_with_default_app(const std::string& target);

} // namespace tavrin::platform
