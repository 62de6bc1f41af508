#pragma once
// How a stdio server's profile becomes a process. On Windows package launchers (npx,
// uvx, …) are batch files, so they go through "cmd.exe /D /C" and a few well-known
// folders are put before PATH; that rule is kept here behind an injected platform so
// it can be tested anywhere. On POSIX systems the command is started directly.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace tavrin::config {
struct McpServerProfile;
}

namespace tavrin::mcp {

inline constexpr std::uint32_t create_no_window = 0x08000000;

struct LaunchDescription {
    std::string program;
    std::vector<std::string> args;
    // Set on top of the inherited environment, in this order (a later one wins).
    std::vector<std::pair<std::string, std::string>> env;
    std::optional<std::string> cwd;
    std::uint32_t creation_flags = 0;

    bool operator==(const LaunchDescription&) const = default;
};

enum class LaunchRules { windows, posix };

struct LaunchPlatform {
    LaunchRules rules = LaunchRules::posix;
    // This program's own environment variable, nullopt when unset.
    std::function<std::optional<std::string>(const std::string&)> getenv;
    // Whether a folder exists (links followed).
    std::function<bool(const std::string&)> is_directory;
};

// The rules of the host (POSIX here) over the real environment and file system.
LaunchPlatform host_launch_platform();

// Errors: "stdio 服务缺少命令" for an absent or blank command.
Result<LaunchDescription> resolve_stdio_command(const config::McpServerProfile& profile,
                                                const LaunchPlatform& platform);

} // namespace tavrin::mcp
