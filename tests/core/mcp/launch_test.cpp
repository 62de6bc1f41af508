// How a stdio profile becomes a launch: the Windows launcher rule and PATH additions
// (through an injected platform) and the direct start used here.
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "config/records.hpp"
#include "mcp/launch.hpp"
#include "mcp/texts.hpp"

namespace {

using namespace tavrin::mcp;
using tavrin::config::McpServerProfile;
using Strings = std::vector<std::string>;

// Stands in for the operating system, so the Windows rules can be tested on any host. The lambdas
// hold copies of the maps, so the platform stays valid after the arguments are gone. Names and
// paths must match exactly; an unlisted variable is unset, while one listed with an empty value is
// returned as an empty string.
LaunchPlatform fake_platform(LaunchRules rules, std::map<std::string, std::string> env, std::set<std::string> dirs)
{
    LaunchPlatform p;
    p.rules = rules;
    p.getenv = [env](const std::string& name) -> std::optional<std::string> {
        auto it = env.find(name);
        return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    p.is_directory = [dirs](const std::string& path) { return dirs.contains(path); };
    return p;
}

McpServerProfile profile(std::optional<std::string> command, Strings args = {})
{
    McpServerProfile p;
    p.id = "demo";
    p.command = std::move(command);
    p.args = std::move(args);
    return p;
}

// The environment is a list that may name a variable twice, so the scan runs to its end. An unset
// variable gives nullopt, which differs from one set to an empty string.
std::optional<std::string> env_value(const LaunchDescription& launch, const std::string& name)
{
    std::optional<std::string> v;
    for (const auto& [n, value] : launch.env)
        if (n == name)
            v = value; // the last one wins
    return v;
}

TEST(Launch, LaunchersGoThroughTheCommandInterpreterOnWindowsOnly)
{
    struct Case {
        std::string command;
        Strings args;
        LaunchRules rules;
        std::string program;
        Strings expected_args;
    };
    // On Windows a bare launcher name goes through cmd.exe, where /C runs the command and exits
    // and /D skips AutoRun commands. Matching ignores case and outer spaces, but the typed case is
    // kept: "NPX" stays "NPX". A path, an extension or arguments inside the command make it a
    // direct start. Arguments pass unchanged, even empty or padded ones.
    const std::vector<Case> cases{
        {"npx", {"-y", "demo-server"}, LaunchRules::windows, "cmd.exe", {"/D", "/C", "npx", "-y", "demo-server"}},
        {"NPX", {}, LaunchRules::windows, "cmd.exe", {"/D", "/C", "NPX"}},
        {"  uvx ", {"tool"}, LaunchRules::windows, "cmd.exe", {"/D", "/C", "uvx", "tool"}},
        {"deno", {"", " x "}, LaunchRules::windows, "cmd.exe", {"/D", "/C", "deno", "", " x "}},
        {"C:\\nodejs\\npx", {"a"}, LaunchRules::windows, "C:\\nodejs\\npx", {"a"}},
        {"./npx", {}, LaunchRules::windows, "./npx", {}},
        {"npx.cmd", {}, LaunchRules::windows, "npx.cmd", {}},
        {"npx -y demo-server", {}, LaunchRules::windows, "npx -y demo-server", {}},
        {"npx", {"-y", "demo-server"}, LaunchRules::posix, "npx", {"-y", "demo-server"}},
        {"node", {"", " x "}, LaunchRules::posix, "node", {"", " x "}},
    };
    for (const auto& c : cases) {
        auto launch = resolve_stdio_command(profile(c.command, c.args), fake_platform(c.rules, {}, {}));
        ASSERT_TRUE(launch) << c.command;
        EXPECT_EQ(launch->program, c.program) << c.command;
        EXPECT_EQ(launch->args, c.expected_args) << c.command;
        // The flag depends on the rules alone: a direct start on Windows gets it as well as one
        // through cmd.exe.
        EXPECT_EQ(launch->creation_flags, c.rules == LaunchRules::windows ? create_no_window : 0u) << c.command;
    }
}

TEST(Launch, AMissingOrBlankCommandIsRefused)
{
    // Unset, empty and all-blank commands end in the same error, so trimming has to come before
    // the emptiness check.
    for (auto command :
         {std::optional<std::string>{}, std::optional<std::string>{""}, std::optional<std::string>{"   "}}) {
        auto launch = resolve_stdio_command(profile(command), fake_platform(LaunchRules::posix, {}, {}));
        ASSERT_FALSE(launch);
        EXPECT_EQ(launch.error().message, texts::stdio_missing_command);
    }
}

TEST(Launch, EnvironmentAndWorkingDirectoryComeFromTheProfile)
{
    auto p = profile("server");
    // The fake system has a PATH of its own, /usr/bin, and the profile's value must win over it.
    p.env = {{"A", "1"}, {"PATH", "/from/profile"}};
    p.cwd = "  /work/dir ";
    auto launch = resolve_stdio_command(p, fake_platform(LaunchRules::posix, {{"PATH", "/usr/bin"}}, {}));
    ASSERT_TRUE(launch);
    EXPECT_EQ(env_value(*launch, "A"), "1");
    EXPECT_EQ(env_value(*launch, "PATH"), "/from/profile");
    EXPECT_EQ(launch->cwd, "/work/dir");

    // A blank directory counts as unset; passing on an empty path would ask the child to start in
    // a directory that does not exist.
    p.cwd = "   ";
    launch = resolve_stdio_command(p, fake_platform(LaunchRules::posix, {}, {}));
    ASSERT_TRUE(launch);
    EXPECT_FALSE(launch->cwd);
}

TEST(Launch, WindowsPathAdditions)
{
    // One variable can lead to several folders: LOCALAPPDATA gives Programs\nodejs and fnm.
    // APPDATA deliberately differs from USERPROFILE's AppData\Roaming, so the two npm folders can
    // be told apart in the result.
    const std::map<std::string, std::string> all_vars{
        {"ProgramFiles", "C:\\Program Files"},
        {"ProgramFiles(x86)", "C:\\Program Files (x86)"},
        {"LOCALAPPDATA", "C:\\U\\L"},
        {"APPDATA", "C:\\U\\R"},
        {"USERPROFILE", "C:\\U"},
        {"PATH", "C:\\Windows"},
    };
    const std::set<std::string> all_dirs{
        "C:\\Program Files\\nodejs",
        "C:\\Program Files (x86)\\nodejs",
        "C:\\U\\L\\Programs\\nodejs",
        "C:\\U\\L\\fnm",
        "C:\\U\\R\\npm",
        "C:\\U\\AppData\\Roaming\\npm",
        "C:\\U\\.local\\bin",
        "C:\\U\\scoop\\shims",
    };
    struct Case {
        const char* what;
        std::map<std::string, std::string> vars;
        std::set<std::string> dirs;
        std::optional<std::string> profile_path;
        // Unset means that the launch must carry no PATH entry at all, leaving the variable alone.
        std::optional<std::string> expected;
    };
    // Folders found are joined with semicolons and followed by the system's PATH, not the
    // profile's: with APPDATA's npm folder present, "C:\mine" disappears. An empty system PATH
    // adds no trailing semicolon. In the case that is not UTF-8 the folder does exist, so only the
    // encoding of the variable can keep it out.
    const std::vector<Case> cases{
        {"every folder, in table order, then the own PATH", all_vars, all_dirs, std::nullopt,
         "C:\\Program Files\\nodejs;C:\\Program Files (x86)\\nodejs;C:\\U\\L\\Programs\\nodejs;C:\\U\\L\\fnm;"
         "C:\\U\\R\\npm;C:\\U\\AppData\\Roaming\\npm;C:\\U\\.local\\bin;C:\\U\\scoop\\shims;C:\\Windows"},
        {"only APPDATA's npm and no own PATH",
         {{"APPDATA", "C:\\U\\R"}, {"PATH", ""}},
         all_dirs,
         std::nullopt,
         "C:\\U\\R\\npm"},
        {"a folder replaces the profile's PATH",
         {{"APPDATA", "C:\\U\\R"}},
         {"C:\\U\\R\\npm"},
         "C:\\mine",
         "C:\\U\\R\\npm"},
        {"no folder keeps the profile's PATH", all_vars, {}, "C:\\mine", "C:\\mine"},
        {"no folder and no profile PATH sets none", all_vars, {}, std::nullopt, std::nullopt},
        {"a variable that is not UTF-8 is not used",
         {{"APPDATA", "C:\\\xff"}},
         {"C:\\\xff\\npm"},
         std::nullopt,
         std::nullopt},
        {"a trailing backslash is not doubled",
         {{"APPDATA", "C:\\U\\R\\"}},
         {"C:\\U\\R\\npm"},
         std::nullopt,
         "C:\\U\\R\\npm"},
    };
    for (const auto& c : cases) {
        auto p = profile("npx");
        // The key is added only when the case has a value, because an empty PATH in the profile
        // would be a different input from none.
        if (c.profile_path)
            p.env["PATH"] = *c.profile_path;
        auto launch = resolve_stdio_command(p, fake_platform(LaunchRules::windows, c.vars, c.dirs));
        ASSERT_TRUE(launch) << c.what;
        EXPECT_EQ(env_value(*launch, "PATH"), c.expected) << c.what;
    }
    // The POSIX rules add nothing.
    auto launch = resolve_stdio_command(profile("npx"), fake_platform(LaunchRules::posix, all_vars, all_dirs));
    ASSERT_TRUE(launch);
    // Even the system's own PATH is not copied into the launch.
    EXPECT_FALSE(env_value(*launch, "PATH"));
}

} // namespace
