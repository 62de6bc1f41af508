#pragma once
// Running a child process under strace with one system call of one kind made to fail:
// the kill tests use it to cut a store operation at every call that can change the
// disk, or to make that call return an error.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

extern char** environ;

namespace tavrin::persist::test {

// The calls of a store operation that write, sync, create, rename or delete.
inline constexpr const char* k_disk_calls[] = {"openat", "write",    "fsync",     "fdatasync", "close",
                                               "rename", "renameat", "renameat2", "unlink",    "unlinkat",
                                               "link",   "linkat",   "mkdir",     "mkdirat",   "ftruncate"};

// strace when it is installed and may trace here (a container without ptrace may not).
inline std::optional<std::filesystem::path> strace_program()
{
    std::optional<std::filesystem::path> found;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= dirs.size() && !found;) {
        size_t colon = std::min(dirs.find(':', start), dirs.size());
        std::filesystem::path candidate = std::filesystem::path(dirs.substr(start, colon - start)) / "strace";
        if (::access(candidate.c_str(), X_OK) == 0)
            found = candidate;
        start = colon + 1;
    }
    if (!found)
        return std::nullopt;
    std::string program = found->string();
    char a0[] = "strace", a1[] = "-o", a2[] = "/dev/null", a3[] = "true";
    char* argv[] = {a0, a1, a2, a3, nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0)
        return std::nullopt;
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return found;
}

// The environment of a traced child: a leak check cannot run under a tracer, and would
// turn an operation that got through into a failed exit.
inline std::vector<std::string> traced_child_environment()
{
    std::vector<std::string> out;
    std::string asan = "ASAN_OPTIONS=detect_leaks=0";
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (entry.starts_with("ASAN_OPTIONS="))
            asan = entry + ":detect_leaks=0";
        else
            out.push_back(std::move(entry));
    }
    out.push_back(asan);
    return out;
}

// Runs `child` with `args` under strace, which applies `action` ("signal=KILL",
// "error=EIO") to the `n`-th `call`: the wait status. The child's standard error goes
// to `errors`.
// With an empty `action` nothing is injected and the calls are written to `trace`.
inline int run_traced(const std::filesystem::path& strace, const char* call, const std::string& action, int n,
                      const std::vector<std::string>& child, const std::filesystem::path& errors,
                      const std::filesystem::path& trace = "/dev/null")
{
    std::vector<std::string> args = {"strace", "-f", "-qq", "-o", trace.string(), "-e", fmt::format("trace={}", call)};
    if (!action.empty()) {
        args.push_back("-e");
        args.push_back(fmt::format("inject={}:{}:when={}", call, action, n));
    }
    args.insert(args.end(), child.begin(), child.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> env = traced_child_environment();
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    int spawned = ::posix_spawn(&pid, strace.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

// How many `call`s the child makes when nothing is injected.
inline int count_calls(const std::filesystem::path& strace, const char* call, const std::vector<std::string>& child,
                       const std::filesystem::path& scratch)
{
    const std::filesystem::path trace = scratch / "calls.txt";
    int status = run_traced(strace, call, "", 0, child, scratch / "count-errors.txt", trace);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << call << " status " << status;
    std::string text = tavrin::testing::read_text(trace);
    const std::string head = std::string(call) + "(";
    int count = 0;
    for (size_t start = 0; start < text.size();) {
        size_t lf = std::min(text.find('\n', start), text.size());
        std::string_view line(text.data() + start, lf - start);
        // "PID call(...) = N"; an interrupted call is "PID call(... <unfinished ...>"
        // and its end "<... call resumed>": counted once.
        if (auto at = line.find(head); at != std::string_view::npos && (at == 0 || line[at - 1] == ' '))
            ++count;
        start = lf + 1;
    }
    return count;
}

} // namespace tavrin::persist::test
