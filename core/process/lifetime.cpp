#include "process/lifetime.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/guarded.hpp"
#include "process/cgroup.hpp"
#include "process/proc_tree.hpp"
#include "process/started.hpp"

namespace tavrin::process {

namespace {

using namespace std::chrono_literals;

constexpr const char* k_ending = "the application is ending; no new process is started";
constexpr auto k_reap_every = 1000ms;
constexpr auto k_reap_after_kill = 2000ms;
constexpr int k_end_signals[] = {SIGTERM, SIGINT, SIGHUP};

struct Registry {
    std::map<pid_t, bool> groups;                 // group id (= leader pid) -> leader not reaped yet
    std::map<pid_t, std::string> cgroups;         // leader -> its command's cgroup, until empty
    std::map<pid_t, unsigned long long> started;  // leader -> its start time, while unreaped
    std::map<pid_t, unsigned long long> detached; // session started detached -> its leader's start time
    bool any_without_cgroup = false;              // a command ran outside a cgroup of its own
    std::uint64_t serial = 0;
    bool ending = false;
    bool reaping = false; // set once this process is a subreaper: orphans come to it
};

// Never destroyed: the exit path and detached threads use it while statics go away.
Guarded<Registry>& registry()
{
    static auto* r = new Guarded<Registry>();
    return *r;
}

std::string tag_prefix()
{
    return fmt::format("{}.", ::getpid());
}

bool group_is_empty(pid_t pgid)
{
    return ::kill(-pgid, 0) != 0 && errno == ESRCH;
}

// Under the lock: forgets groups whose leader was reaped and whose members are gone,
// and removes the cgroups of reaped leaders that hold nothing any more.
void prune(Registry& r)
{
    for (auto it = r.groups.begin(); it != r.groups.end();) {
        if (!it->second && group_is_empty(it->first))
            it = r.groups.erase(it);
        else
            ++it;
    }
    for (auto it = r.cgroups.begin(); it != r.cgroups.end();) {
        auto group = r.groups.find(it->first);
        bool reaped = group == r.groups.end() || !group->second;
        if (reaped && detail::remove_cgroup_if_empty(it->second))
            it = r.cgroups.erase(it);
        else
            ++it;
    }
}

// Whether the process belongs to a session started detached on purpose. Its leader is
// judged by its start time too: a session id outlives its processes and comes back as
// a new process's id.
bool in_detached_session(const Registry& r, const ProcStat& s)
{
    auto it = r.detached.find(s.session);
    return it != r.detached.end() && (s.pid != s.session || s.start_time == it->second);
}

// Processes handed to this one (or started by it) outside its own group that are no
// leader of ours and carry no tag of another command and no detached marker, started
// at `since` or later: without a cgroup, what a command left behind after dropping its
// group and its environment.
std::vector<pid_t> untagged_orphans(const Registry& r, unsigned long long since, const std::string& own_tag)
{
    std::vector<pid_t> out;
    const pid_t own_group = ::getpgrp();
    for (pid_t c : children_of(::getpid())) {
        auto s = read_proc_stat(c);
        if (!s || s->state == 'Z' || s->pgrp == own_group || s->start_time < since || r.groups.contains(c))
            continue;
        if (detail::read_process_env(c, detail::detached_marker_name) || in_detached_session(r, *s))
            continue;
        if (auto tag = detail::read_process_tag(c); tag && *tag != own_tag)
            continue;
        out.push_back(c);
    }
    return out;
}

// Under the lock: reaps the zombies handed to this process. A leader a Child still owns
// is left to it; children in this process's own group belong to other libraries.
// Without the subreaper role no orphan comes here, and no other child is ours to reap.
void reap_orphans(Registry& r)
{
    if (r.reaping) {
        const pid_t own_group = ::getpgrp();
        for (pid_t c : children_of(::getpid())) {
            auto s = read_proc_stat(c);
            if (!s || s->state != 'Z' || s->pgrp == own_group)
                continue;
            if (auto it = r.groups.find(c); it != r.groups.end() && it->second)
                continue;
            ::waitpid(c, nullptr, WNOHANG);
        }
    }
    prune(r);
}

// Under the lock: kills what was started and still runs. The processes signalled.
std::vector<pid_t> kill_everything_started(Registry& r)
{
    const std::string prefix = tag_prefix();
    std::set<pid_t> groups;
    std::vector<pid_t> roots;
    for (const auto& p : detail::descendants_of(::getpid())) {
        if (p.state == 'Z')
            continue;
        // A member seen among the descendants proves the group id is still ours.
        if (r.groups.contains(p.pgrp)) {
            groups.insert(p.pgrp);
            roots.push_back(p.pid);
        } else if (auto tag = detail::read_process_tag(p.pid); tag && tag->starts_with(prefix)) {
            roots.push_back(p.pid);
        }
    }
    for (const auto& [pgid, unreaped] : r.groups)
        if (unreaped)
            groups.insert(pgid);
    for (const auto& [leader, cgroup] : r.cgroups)
        detail::kill_cgroup(cgroup);
    // Where commands run without a cgroup, a runaway may have dropped its tag.
    if (r.any_without_cgroup)
        for (pid_t p : untagged_orphans(r, 0, {}))
            roots.push_back(p);
    return detail::kill_trees({groups.begin(), groups.end()}, roots);
}

void end_all(bool ending)
{
    std::vector<pid_t> killed;
    (void)registry().with([&](Registry& r) {
        if (ending)
            r.ending = true;
        killed = kill_everything_started(r);
        reap_orphans(r);
    });
    // Killed processes take a moment to end; the orphans among them are reaped here.
    auto until = std::chrono::steady_clock::now() + k_reap_after_kill;
    for (;;) {
        bool running = false;
        for (pid_t p : killed)
            if (auto s = read_proc_stat(p); s && s->state != 'Z')
                running = true;
        (void)registry().with([&](Registry& r) {
            reap_orphans(r);
            for (const auto& [leader, cgroup] : r.cgroups)
                running = running || detail::cgroup_populated(cgroup);
        });
        if (!running || std::chrono::steady_clock::now() >= until)
            break;
        std::this_thread::sleep_for(10ms);
    }
    (void)registry().with([&](Registry& r) {
        reap_orphans(r);
        if (!ending)
            return;
        // Nothing is started any more: the cgroups go, whoever still holds a leader.
        for (auto it = r.cgroups.begin(); it != r.cgroups.end();)
            it = detail::remove_cgroup_if_empty(it->second) ? r.cgroups.erase(it) : std::next(it);
        if (r.cgroups.empty())
            detail::remove_command_subtree();
    });
}

// ---- signals and the reaper thread ------------------------------------------------

int g_signal_pipe[2] = {-1, -1};
// The ending signal received, so that a normal exit racing its handling (the killed
// command lets the main thread run on to the end) still ends as the signal would.
std::atomic<int> g_end_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void on_end_signal(int sig)
{
    int saved = errno;
    int none = 0;
    g_end_signal.compare_exchange_strong(none, sig);
    auto byte = static_cast<unsigned char>(sig);
    [[maybe_unused]] auto n = ::write(g_signal_pipe[1], &byte, 1);
    errno = saved;
}

[[noreturn]] void end_as_signalled(int sig)
{
    end_all(true);
    std::signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
}

void watch_loop()
{
    for (;;) {
        pollfd p{g_signal_pipe[0], POLLIN, 0};
        int n = ::poll(&p, 1, static_cast<int>(k_reap_every.count()));
        if (n > 0 && (p.revents & POLLIN)) {
            unsigned char sig = 0;
            if (::read(g_signal_pipe[0], &sig, 1) == 1)
                end_as_signalled(sig);
        }
        (void)registry().with([](Registry& r) { reap_orphans(r); });
    }
}

void at_exit_handler()
{
    if (int sig = g_end_signal.load())
        end_as_signalled(sig);
    end_all(true);
}

} // namespace

void install_process_cleanup()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0)
            (void)registry().with([](Registry& r) { r.reaping = true; });
        if (::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
            for (int sig : k_end_signals) {
                struct sigaction old {};
                if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
                    continue; // e.g. SIGHUP under nohup
                struct sigaction sa {};
                sa.sa_handler = on_end_signal;
                sigemptyset(&sa.sa_mask);
                sa.sa_flags = SA_RESTART;
                ::sigaction(sig, &sa, nullptr);
            }
        }
        std::atexit(at_exit_handler);
        std::thread(watch_loop).detach();
        // A run killed outright could not end its commands: this start does.
        detail::end_commands_of_ended_runs();
    });
}

void leave_detached(pid_t session_leader)
{
    auto s = read_proc_stat(session_leader);
    (void)registry().with([&](Registry& r) {
        // Gone already (its stat unreadable), its session still stands for its children.
        r.detached[session_leader] = s ? s->start_time : 0;
    });
}

void end_started_processes()
{
    end_all(false);
}

namespace detail {

Result<pid_t> start_registered(const std::function<Result<pid_t>(const std::string& tag, int& cgroup_fd)>& spawn)
{
    auto done = registry().with([&](Registry& r) -> Result<pid_t> {
        if (r.ending)
            return fail(k_ending);
        reap_orphans(r);
        ++r.serial;
        std::string tag = fmt::format("{}{}", tag_prefix(), r.serial);
        auto cgroup = make_command_cgroup(r.serial);
        int cgroup_fd = cgroup ? cgroup->fd : -1;
        auto pid = spawn(tag, cgroup_fd);
        if (cgroup) {
            ::close(cgroup->fd);
            if (pid && cgroup_fd >= 0)
                r.cgroups[*pid] = cgroup->path;
            else
                remove_cgroup_if_empty(cgroup->path);
        }
        if (pid) {
            r.groups[*pid] = true;
            if (!r.cgroups.contains(*pid))
                r.any_without_cgroup = true;
            if (auto s = read_proc_stat(*pid))
                r.started[*pid] = s->start_time;
        }
        return pid;
    });
    if (!done)
        return fail(done.error());
    return *done;
}

bool kill_registered_group(pid_t leader, const std::string& tag)
{
    return registry()
        .with([&](Registry& r) {
            auto it = r.groups.find(leader);
            if (it == r.groups.end() || !it->second)
                return; // reaped: the id may belong to someone else by now
            if (auto cg = r.cgroups.find(leader); cg != r.cgroups.end())
                kill_cgroup(cg->second);
            std::vector<pid_t> roots{leader};
            if (!r.cgroups.contains(leader)) {
                auto since = r.started.find(leader);
                for (pid_t c : untagged_orphans(r, since == r.started.end() ? 0 : since->second, tag))
                    roots.push_back(c);
            } else {
                for (pid_t c : children_of(::getpid()))
                    if (c != leader && read_process_tag(c) == tag)
                        roots.push_back(c);
            }
            kill_trees({leader}, roots);
        })
        .has_value();
}

void leader_reaped(pid_t leader)
{
    (void)registry().with([&](Registry& r) {
        auto it = r.groups.find(leader);
        if (it == r.groups.end())
            return;
        it->second = false;
        r.started.erase(leader);
        if (group_is_empty(leader))
            r.groups.erase(it);
    });
}

} // namespace detail

} // namespace tavrin::process
