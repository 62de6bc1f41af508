/*
 * Starts programs in a session of their own, cut off from this one's standard streams, signal
 * settings and other descriptors. open_with_default_app and spawn_detached both end in
 * spawn_detached_with, which prepares the child's descriptors and attributes, spawns it, registers
 * its pid and leaves a thread to reap it.
 */
#include "platform/opener.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include "base/atomic_file.hpp"
#include "process/child_environment.hpp"
#include "process/lifetime.hpp"

namespace tavrin::platform {

Result<pid_t> spawn_detached_with(const std::string& program, const std::vector<std::string>& args,
                                  const std::vector<HandedFd>& fds)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // The child carries out these actions in the order they are added, so a descriptor handed over
    // as 0, 1 or 2 replaces /dev/null.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    int first_closed = 3;
    for (const auto& fd : fds) {
        posix_spawn_file_actions_adddup2(&actions, fd.ours, fd.theirs);
        // Closing starts above the highest number handed over: a theirs of 3 moves it to 4.
        first_closed = std::max(first_closed, fd.theirs + 1);
    }
    // Has to follow the dup2 actions, or their source descriptors would already be closed.
    posix_spawn_file_actions_addclosefrom_np(&actions, first_closed);
    // Blocked and ignored signals survive an exec, so the mask is emptied and every signal put
    // back to its default.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // Pointers are taken only once store is complete, because growing it could move the strings.
    std::vector<std::string> store;
    store.push_back(program);
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : store)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // Marked as started on purpose: the program's clean-up leaves it and what it starts.
    auto env = process::child_environment({{"TAVRIN_DETACHED", "1"}});
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    // The error number is the return value, not errno.
    const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return fail(os_error_text(rc), rc);
    // Its session stays when this program ends, whatever its members do to their marker.
    process::leave_detached(pid);
    // Reaped when it ends, however long it runs; nobody waits for the answer.
    std::thread([pid] {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return pid;
}

Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args)
{
    TRY(spawn_detached_with(program, args, {}));
    return {};
}

Result<void> open_with_default_app(const std::string& target)
{
    // "-x" becomes "./-x", so the opener reads a path and not an option.
    return spawn_detached(opener_program, {target.starts_with('-') ? "./" + target : target});
}

} // namespace tavrin::platform
