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

namespace {

// The pids of a "children" file ("12 34 "); a number too large for a pid is dropped.
std::vector<pid_t> parse_pids(std::string_view text)
{
    constexpr long too_large = 1L << 31;
    std::vector<pid_t> out;
    long value = -1;
    auto end_number = [&] {
        if (value > 0 && value < too_large)
            out.push_back(static_cast<pid_t>(value));
        value = -1;
    };
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            if (value < too_large)
                value = (value < 0 ? 0 : value * 10) + (c - '0');
        } else {
            end_number();
        }
    }
    end_number();
    return out;
}

template<class F>
void for_each_numeric_entry(const std::string& dir, F&& f)
{
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return;
    while (dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos)
            continue;
        f(static_cast<pid_t>(std::strtol(e->d_name, nullptr, 10)));
    }
    ::closedir(d);
}

bool kernel_lists_children()
{
    // The main thread's id is the process id.
    static const bool listed =
        ::access(("/proc/self/task/" + std::to_string(::getpid()) + "/children").c_str(), F_OK) == 0;
    return listed;
}

} // namespace

std::optional<ProcStat> read_stat(pid_t pid)
{
    auto text = read_small_file("/proc/" + std::to_string(pid) + "/stat", 4096);
    if (!text)
        return std::nullopt;
    // "pid (comm) state ppid pgrp ...": the name may hold spaces and parentheses.
    auto close = text->rfind(')');
    if (close == std::string::npos || close + 2 >= text->size())
        return std::nullopt;
    ProcStat s;
    s.pid = pid;
    s.state = (*text)[close + 2];
    // "ppid pgrp ..." (the text is NUL-terminated, so strtol stops in it).
    const char* fields = text->c_str() + close + 3;
    char* end = nullptr;
    long ppid = std::strtol(fields, &end, 10);
    if (end == fields || *end != ' ')
        return std::nullopt;
    const char* next = end + 1;
    long pgrp = std::strtol(next, &end, 10);
    if (end == next || ppid < 0 || pgrp < 0 || *end != ' ')
        return std::nullopt;
    next = end + 1;
    long session = std::strtol(next, &end, 10);
    if (end == next || session < 0)
        return std::nullopt;
    s.ppid = static_cast<pid_t>(ppid);
    s.pgrp = static_cast<pid_t>(pgrp);
    s.session = static_cast<pid_t>(session);
    // The start time is the 16th field after "session".
    const char* field = end;
    for (int skip = 0; skip < 15 && field; ++skip)
        field = std::strchr(field + 1, ' ');
    if (field)
        s.start_time = std::strtoull(field + 1, nullptr, 10);
    return s;
}

std::vector<pid_t> children_of(pid_t pid)
{
    std::vector<pid_t> out;
    const std::string base = "/proc/" + std::to_string(pid);
    if (kernel_lists_children()) {
        for_each_numeric_entry(base + "/task", [&](pid_t tid) {
            if (auto text = read_small_file(base + "/task/" + std::to_string(tid) + "/children")) {
                auto pids = parse_pids(*text);
                out.insert(out.end(), pids.begin(), pids.end());
            }
        });
    } else {
        for_each_numeric_entry("/proc", [&](pid_t p) {
            if (auto s = read_stat(p); s && s->ppid == pid)
                out.push_back(p);
        });
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::optional<std::string> read_process_env(pid_t pid, std::string_view name)
{
    auto env = read_small_file("/proc/" + std::to_string(pid) + "/environ", 4u << 20);
    if (!env)
        return std::nullopt;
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
    for (size_t i = 0; i < queue.size(); ++i) {
        for (pid_t c : children_of(queue[i])) {
            if (!seen.insert(c).second)
                continue;
            if (auto s = read_stat(c)) {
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
    for (pid_t p : found) {
        // A stopped process cannot leave its group or be reaped by its (stopped) parent,
        // so the group it leads is still its own.
        if (auto s = read_stat(p); s && s->pgrp == p && foreign_group(p))
            ::kill(-p, SIGKILL);
        ::kill(p, SIGKILL);
    }
    return found;
}

} // namespace tavrin::process::detail
