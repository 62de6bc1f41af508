/*
 * Replaces the running process with the freshly installed program. request_restart checks the
 * installed file, stores it as the target and ends the GTK loop; restart_now, called after the
 * loop, reads that target, runs the release step and execs. A detached watchdog thread takes the
 * same exec path after five seconds, and an atomic flag lets only one of the two through. The
 * argument list must be stored before either of them runs.
 */
#include "shell/instance/restart.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtk/gtk.h>

#include "base/log.hpp"
#include "process/child_environment.hpp"
#include "process/lifetime.hpp"
#include "shell/view/texts.hpp"
#include "update/update_state.hpp"

namespace tavrin::shell {

namespace {

constexpr std::chrono::seconds restart_watchdog{5};

std::vector<std::string>& arguments()
{
    static std::vector<std::string> args;
    return args;
}

std::mutex& target_mutex()
{
    static std::mutex m;
    return m;
}

std::optional<std::filesystem::path>& target()
{
    static std::optional<std::filesystem::path> path;
    return path;
}

std::atomic<bool> g_exec_started{false};

enum class Exec { elsewhere, failed };

// Only one thread execs; the other gives way. Returns only when it did not exec.
Exec exec_once(const std::filesystem::path& program)
{
    // exchange returns the earlier value, so the first caller sees false and goes on. The flag is
    // not cleared again, so a failed exec is not retried.
    if (g_exec_started.exchange(true))
        return Exec::elsewhere;
    process::end_started_processes();
    std::vector<char*> argv;
    std::vector<std::string> args = arguments();
    if (args.empty())
        args.push_back(program.string());
    for (auto& a : args)
        argv.push_back(a.data());
    // execve reads both arrays up to a null pointer. The entries point into args and env, which
    // must stay unchanged until the call.
    argv.push_back(nullptr);
    // The user's environment, with the keys it runs on; what we set for ourselves it
    // sets again.
    auto env = process::child_environment({}, process::OwnKeys::keep);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    ::execve(program.c_str(), argv.data(), envp.data());
    // Saved at once, because the logging calls may overwrite errno.
    const int err = errno;
    log::get("tavrin::shell")->error("restart failed program={} error={}", program.string(), std::strerror(err));
    return Exec::failed;
}

} // namespace

void remember_arguments(int argc, char** argv)
{
    arguments().assign(argv, argv + argc);
}

Result<std::filesystem::path> restart_program()
{
    const auto& state = update::process_update_state();
    if (state.installing())
        return fail(std::string(texts::restart_installing));
    auto installed = state.installed();
    if (!installed)
        return fail(std::string(texts::restart_not_installed));
    const std::filesystem::path program = installed->program;
    if (::access(program.c_str(), X_OK) != 0)
        return failf(fmt::runtime(texts::restart_no_program), program.string(), std::strerror(errno));
    return program;
}

Result<void> request_restart()
{
    auto program = TRY(restart_program());
    {
        std::lock_guard lock(target_mutex());
        // A second request while one is pending succeeds without starting another watchdog or
        // quitting the loop again.
        if (target())
            return {};
        target() = program;
    }
    log::get("tavrin::shell")->info("restarting program={}", program.string());
    std::thread([program] {
        std::this_thread::sleep_for(restart_watchdog);
        // The orderly end hangs: restart from here, or end as "quit" would.
        if (exec_once(program) == Exec::failed)
            std::_Exit(0);
    }).detach();
    gtk_main_quit();
    return {};
}

bool restart_requested()
{
    std::lock_guard lock(target_mutex());
    return target().has_value();
}

void restart_now(const std::function<void()>& release)
{
    // The path is copied under the lock, so release runs without holding it.
    std::optional<std::filesystem::path> program;
    {
        std::lock_guard lock(target_mutex());
        program = target();
    }
    if (!program)
        return;
    if (release)
        release();
    (void)exec_once(*program);
}

} // namespace tavrin::shell
