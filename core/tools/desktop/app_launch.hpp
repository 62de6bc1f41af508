#pragma once
// desktop_app_launch: which program a name stands for, and starting it.
//
// A name resolves to: an absolute path naming a file, as it is; else the first
// installed candidate of its alias (the name folded to ASCII lower case); else the
// name itself, which the start looks up on PATH when it holds no "/". The program gets
// the alias's own arguments, then the caller's, each one argv entry (no shell).
//
// Threads: any thread; the start does not wait for the program.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/registry/tool_result.hpp"

namespace tavrin::tools {

struct LaunchTarget {
    std::string program;
    std::vector<std::string> leading_args; // before the caller's arguments
    bool operator==(const LaunchTarget&) const = default;
};

using IsFile = std::function<bool(const std::filesystem::path&)>;

// `is_file`: the path names something that is not a folder.
LaunchTarget resolve_app(std::string_view app, const IsFile& is_file);

// The reason shown for a start that failed with the operating system's error number.
std::string launch_failure_reason(int error_number);

// Starts the program detached and answers "Launched {}" (with " with args: " and the
// arguments joined by spaces when there are any) or "Could not launch {}: {}", both
// naming `app` as written.
ToolResult desktop_app_launch(std::string_view app, const std::vector<std::string>& args);

} // namespace tavrin::tools
