#pragma once
// How the workspace context starts its helper programs (git, the version probes).
// A runner is a plain function so tests can stand in for the process layer.
// Every call is bounded: a program still running at its limit is killed whole.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavrin::agent {

inline constexpr std::chrono::seconds helper_time_limit{30};

struct CommandRequest {
    std::string program; // looked up on PATH
    std::vector<std::string> args;
    std::filesystem::path cwd;                            // empty: the process's own
    std::vector<std::pair<std::string, std::string>> env; // added to the inherited environment
    std::chrono::milliseconds time_limit = helper_time_limit;
};

struct CommandOutput {
    std::optional<int> exit_code; // absent when ended by a signal
    bool timed_out = false;
    std::string out;
    std::string err;
};

// nullopt: the program could not be started.
using CommandRunner = std::function<std::optional<CommandOutput>(const CommandRequest&)>;

// The real runner, through the process layer: stdin /dev/null, own process group.
CommandRunner system_command_runner();

} // namespace tavrin::agent
