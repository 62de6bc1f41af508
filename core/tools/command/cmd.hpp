#pragma once
// Pieces of the command tool (the arm itself is run_command in arms.hpp).
// The command line goes to `/bin/sh -c` as one argument; the shell leads its own
// process group, which is killed whole (with the descendants that left it) on time-out
// and on cancel. When the shell ends by itself, what it started in the background goes
// on running; the program's exit ends it (process/lifetime.hpp).

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/json.hpp"
#include "process/child.hpp"

namespace tavrin::tools {

// "timeout_secs" as a non-negative integer literal capped at 3600; anything else 120.
std::int64_t command_time_limit(const Json& args);

// The shell process of one command in `work_dir`, with PYTHONUTF8=1 and
// PYTHONIOENCODING=utf-8 in its environment, keeping its leftovers.
process::Command command_process(const std::string& line, const std::filesystem::path& work_dir);

} // namespace tavrin::tools
