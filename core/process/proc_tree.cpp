/*
 * Reads /proc files and process environments, lists a process's descendants, and kills process
 * groups and trees. Killing goes in three steps: stop the groups and roots, walk their children
 * and stop each one found, then send SIGKILL. The order matters, because a process still running
 * during the walk could fork children that the walk has already passed.
 */
#include "process/proc_tree.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace tavrin::process::detail {

std::optional<std::string> read_small_file(const std::string& path, size_t cap)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string out;
    char buf[4096];
    for (;;) {
        // Read in pieces until end of file, because /proc files report no useful size in advance.
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out.append(buf, static_cast<size_t>(n));
        if (out.size() >= cap)
            break;
    }
    ::close(fd);
    return out;
}

std::optional<std::string> read_process_env(pid_t pid, std::string_view name)
{
    auto env = read_small_file("/proc/" + std::to_string(pid) + "/environ", 4u << 20);
    if (!env)
        return std::nullopt;
    // With the "=" included, a search for "AB" does not match "ABC=1". In "A=1", NUL, "AB=7.3" the
    // second entry matches and "7.3" is returned.
    std::string prefix = std::string(name) + "=";
    size_t start = 0;
    while (start < env->size()) {
        size_t end = env->find('\0', start);
        if (end == std::string::npos)
            end = env->size();
        std::string_view entry(env->data() + start, end - start);
        if (entry.starts_with(prefix))
            return std::string(entry.substr(prefix.size()));
        start = end + 1;
    }
    return std::nullopt;
}

std::vector<ProcStat> descendants_of(pid_t root)
{
    std::vector<ProcStat> out;
    std::set<pid_t> seen{root};
    std::vector<pid_t> queue{root};
    // An index rather than an iterator, since the queue grows inside the loop. Taking it from the
    // front gives breadth-first order, which puts parents before children.
    for (size_t i = 0; i < queue.size(); ++i) {
        for (pid_t c : children_of(queue[i])) {
            // A process re-parented during the walk can turn up under two parents; it is listed
            // once.
            if (!seen.insert(c).second)
                continue;
            if (auto s = read_proc_stat(c)) {
                out.push_back(*s);
                queue.push_back(c);
            }
        }
    }
    return out;
}

std::vector<pid_t> kill_trees(const std::vector<pid_t>& groups, const std::vector<pid_t>& roots)
{
    const pid_t own_group = ::getpgrp();
    // kill(-1) would signal every process we may signal, and our own group would stop this process
    // itself, so both are excluded.
    auto foreign_group = [own_group](pid_t g) { return g > 1 && g != own_group; };
    for (pid_t g : groups)
        if (foreign_group(g))
            ::kill(-g, SIGSTOP);
    std::set<pid_t> seen;
    std::vector<pid_t> found;
    for (pid_t r : roots)
        if (r > 1 && seen.insert(r).second) {
            ::kill(r, SIGSTOP);
            found.push_back(r);
        }
    // Two passes: a fork that raced the stop signal shows up in the second.
    for (int pass = 0; pass < 2; ++pass) {
        size_t before = found.size();
        // `found` grows while it is walked, so children added here have their own children looked
        // up in the same pass.
        for (size_t i = 0; i < found.size(); ++i) {
            for (pid_t c : children_of(found[i])) {
                if (!seen.insert(c).second)
                    continue;
                ::kill(c, SIGSTOP);
                found.push_back(c);
            }
        }
        if (pass > 0 && found.size() == before)
            break;
    }
    for (pid_t g : groups)
        if (foreign_group(g))
            ::kill(-g, SIGKILL);
    // SIGKILL also ends stopped processes, so no SIGCONT is needed before it.
    for (pid_t p : found) {
        // A stopped process cannot leave its group or be reaped by its (stopped) parent,
        // so the group it leads is still its own.
        if (auto s = read_proc_stat(p); s && s->pgrp == p && foreign_group(p))
            ::kill(-p, SIGKILL);
        ::kill(p, SIGKILL);
    }
    // end_all in lifetime.cpp polls these ids until none of them still runs or its time limit
    // passes.
    return found;
}

} // namespace tavrin::process::detail
