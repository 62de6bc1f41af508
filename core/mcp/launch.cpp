/*
 * Turns a stdio server's profile into the program, arguments, environment and folder to start it
 * with. The platform is passed in as callbacks, so the Windows rules run wherever the caller
 * supplies them, while the host platform reads the real environment and disk. Under Windows rules,
 * known launcher names are wrapped in a command shell, and existing install folders go in front of
 * the program's own PATH. Nothing is started here; the one failure reported is a blank command.
 */
#include "mcp/launch.hpp"

#include <array>
#include <cstdlib>
#include <filesystem>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "config/records.hpp"
#include "mcp/texts.hpp"

namespace tavrin::mcp {

namespace {

// Compares the whole command, ignoring ASCII case: "NPX" matches, but "npx.cmd" or a full path
// does not and is started directly.
bool is_windows_launcher(std::string_view command)
{
    static constexpr std::array<std::string_view, 9> launchers{"uv",   "uvx",  "npx",  "npm", "bun",
                                                               "pnpm", "yarn", "node", "deno"};
    auto lowered = ascii_lower(command);
    for (auto l : launchers)
        if (lowered == l)
            return true;
    return false;
}

// A Windows path joined like the platform does: one backslash between the parts.
std::string join_windows(std::string base, std::string_view sub)
{
    // A base that already ends in a separator gets no second one: "C:\" and "nodejs" give
    // "C:\nodejs". An empty base returns the second part alone.
    if (!base.empty() && base.back() != '\\' && base.back() != '/')
        base.push_back('\\');
    base.append(sub);
    return base;
}

// Folders where Node.js and package launchers are usually installed on Windows.
std::vector<std::string> windows_path_additions(const LaunchPlatform& platform)
{
    static constexpr std::array<std::pair<const char*, const char*>, 8> candidates{{
        {"ProgramFiles", "nodejs"},
        {"ProgramFiles(x86)", "nodejs"},
        {"LOCALAPPDATA", "Programs\\nodejs"},
        {"LOCALAPPDATA", "fnm"},
        {"APPDATA", "npm"},
        {"USERPROFILE", "AppData\\Roaming\\npm"},
        {"USERPROFILE", ".local\\bin"},
        {"USERPROFILE", "scoop\\shims"},
    }};
    // Keeps the table's order, which becomes the search order in PATH. A folder reached through
    // two variables is listed twice, which does no harm to a search.
    std::vector<std::string> out;
    for (const auto& [var, sub] : candidates) {
        auto value = platform.getenv ? platform.getenv(var) : std::nullopt;
        // An unset variable or one that is not valid UTF-8 skips its candidate only; the others
        // are still tried.
        if (!value || !utf8::is_valid(*value))
            continue;
        auto folder = join_windows(*value, sub);
        if (platform.is_directory && platform.is_directory(folder))
            out.push_back(std::move(folder));
    }
    return out;
}

} // namespace

LaunchPlatform host_launch_platform()
{
    LaunchPlatform p;
    p.rules = LaunchRules::posix;
    p.getenv = [](const std::string& name) -> std::optional<std::string> {
        const char* v = std::getenv(name.c_str());
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    p.is_directory = [](const std::string& path) {
        std::error_code ec;
        // The error_code overload makes an unreadable path count as no folder instead of throwing.
        return std::filesystem::is_directory(path, ec);
    };
    return p;
}

Result<LaunchDescription> resolve_stdio_command(const config::McpServerProfile& profile, const LaunchPlatform& platform)
{
    std::string command = profile.command ? std::string(trim_ascii_space(*profile.command)) : std::string{};
    if (command.empty())
        return fail(texts::stdio_missing_command);

    LaunchDescription launch;
    bool windows = platform.rules == LaunchRules::windows;
    if (windows && is_windows_launcher(command)) {
        launch.program = "cmd.exe";
        // /D keeps cmd.exe from running AutoRun commands out of the registry first, and /C makes
        // it exit once the command has ended.
        launch.args = {"/D", "/C", command};
        launch.args.insert(launch.args.end(), profile.args.begin(), profile.args.end());
    } else {
        launch.program = command;
        launch.args = profile.args;
    }
    for (const auto& [name, value] : profile.env)
        launch.env.emplace_back(name, value);
    if (profile.cwd) {
        std::string cwd(trim_ascii_space(*profile.cwd));
        if (!cwd.empty())
            launch.cwd = std::move(cwd);
    }
    if (windows) {
        auto folders = windows_path_additions(platform);
        if (!folders.empty()) {
            std::string path;
            for (const auto& f : folders) {
                if (!path.empty())
                    path.push_back(';');
                path += f;
            }
            auto own = platform.getenv ? platform.getenv("PATH") : std::nullopt;
            // With one folder F and an own PATH of P this gives "F;P". An unset or empty PATH adds
            // no trailing semicolon.
            if (own && !own->empty())
                path += ";" + *own;
            // Added after the profile's variables, so by the order rule of `env` this PATH is the
            // one that counts.
            launch.env.emplace_back("PATH", std::move(path));
        }
        launch.creation_flags = create_no_window;
    }
    return launch;
}

} // namespace tavrin::mcp
