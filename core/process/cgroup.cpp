#include "process/cgroup.hpp"
#include "process/proc_tree.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace tavrin::process::detail {

namespace {

std::atomic<bool> g_enabled{true};

bool write_text(const std::string& path, std::string_view text)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ssize_t n;
    do
        n = ::write(fd, text.data(), text.size());
    while (n < 0 && errno == EINTR);
    ::close(fd);
    return n == static_cast<ssize_t>(text.size());
}

// The mount point of the cgroup v2 hierarchy and this process's place in it, joined.
std::optional<std::string> own_cgroup_folder()
{
    auto cgroups = read_small_file("/proc/self/cgroup", 1u << 16);
    auto mounts = read_small_file("/proc/self/mountinfo", 1u << 20);
    if (!cgroups || !mounts)
        return std::nullopt;
    std::optional<std::string> place;
    for (size_t start = 0; start < cgroups->size();) {
        size_t end = std::min(cgroups->find('\n', start), cgroups->size());
        std::string_view line(cgroups->data() + start, end - start);
        if (line.starts_with("0::"))
            place = std::string(line.substr(3));
        start = end + 1;
    }
    if (!place || place->empty() || place->find("..") != std::string::npos)
        return std::nullopt;
    // "ID PARENT MAJ:MIN ROOT MOUNT OPTIONS [TAGS...] - TYPE SOURCE SUPER"
    for (size_t start = 0; start < mounts->size();) {
        size_t end = std::min(mounts->find('\n', start), mounts->size());
        std::string line = mounts->substr(start, end - start);
        start = end + 1;
        auto dash = line.find(" - ");
        if (dash == std::string::npos || line.compare(dash + 3, 8, "cgroup2 ") != 0)
            continue;
        std::vector<std::string> fields;
        for (size_t f = 0; f < dash;) {
            size_t sp = std::min(line.find(' ', f), dash);
            fields.push_back(line.substr(f, sp - f));
            f = sp + 1;
        }
        if (fields.size() < 5 || fields[4].find('\\') != std::string::npos)
            continue; // an escaped mount point: not worth decoding
        const std::string& root = fields[3];
        std::string rel = *place;
        if (root != "/") {
            if (!rel.starts_with(root))
                continue;
            rel = rel.substr(root.size());
        }
        std::string folder = fields[4] + (rel == "/" ? "" : rel);
        return folder;
    }
    return std::nullopt;
}

// Whether nobody holds the lock on the folder: a running instance keeps its own folder
// open and locked for its whole life, and the lock goes with the process however it
// ends. Unlike a process id, the lock is seen from every PID namespace that shares the
// cgroup tree.
bool lock_is_free(const std::string& folder)
{
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd); // the probe's lock, if it got it, goes with the descriptor
    return free;
}

// Leftovers of an earlier run of this program that has ended: killed without a chance
// to end its commands (SIGKILL, a crash), it left them running in their cgroups. A
// folder is stale only when no process holds its lock and its process id is gone (an
// older build held no lock). They are killed now and the folders removed; a folder
// whose processes are still ending is removed by a later sweep.
void end_stale_subtrees(const std::string& own)
{
    DIR* d = ::opendir(own.c_str());
    if (!d)
        return;
    std::vector<std::string> stale;
    while (dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (!name.starts_with("tavrin-"))
            continue;
        std::string digits(name.substr(7));
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string folder = own + "/" + std::string(name);
        if (::kill(static_cast<pid_t>(std::strtol(digits.c_str(), nullptr, 10)), 0) != 0 && errno == ESRCH &&
            lock_is_free(folder))
            stale.push_back(std::move(folder));
    }
    ::closedir(d);
    for (const auto& folder : stale) {
        if (DIR* sub = ::opendir(folder.c_str())) {
            std::vector<std::string> children;
            while (dirent* e = ::readdir(sub))
                if (std::string_view(e->d_name).starts_with("cmd-"))
                    children.push_back(folder + "/" + e->d_name);
            ::closedir(sub);
            for (const auto& c : children) {
                if (cgroup_populated(c))
                    kill_cgroup(c);
                ::rmdir(c.c_str()); // fails while the killed are still ending
            }
        }
        ::rmdir(folder.c_str());
    }
}

struct Subtree {
    std::string path; // empty: no cgroups here
    int fd = -1;
};

// Never destroyed: the exit path removes it after static objects are gone.
const Subtree& subtree()
{
    static Subtree& tree = *new Subtree();
    static std::once_flag once;
    std::call_once(once, [] {
        auto own = own_cgroup_folder();
        if (!own)
            return;
        end_stale_subtrees(*own);
        std::string path = fmt::format("{}/tavrin-{}", *own, ::getpid());
        if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
            return;
        // Killing needs cgroup.kill, or cgroup.freeze to stop the processes first.
        struct stat st {};
        if (::stat((path + "/cgroup.kill").c_str(), &st) != 0 && ::stat((path + "/cgroup.freeze").c_str(), &st) != 0) {
            ::rmdir(path.c_str());
            return;
        }
        int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            ::rmdir(path.c_str());
            return;
        }
        // Held until the process ends: it tells every later sweep this folder is in use.
        // Held already, the folder is another living instance's (the same process id in
        // another PID namespace): the commands then go without cgroups.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return;
        }
        tree.path = std::move(path);
        tree.fd = fd;
    });
    return tree;
}

// The pids listed in the cgroup's cgroup.procs.
std::vector<pid_t> members(const std::string& path)
{
    std::vector<pid_t> out;
    auto text = read_small_file(path + "/cgroup.procs", 1u << 20);
    if (!text)
        return out;
    long value = -1;
    for (char c : *text + "\n") {
        if (c >= '0' && c <= '9') {
            value = (value < 0 ? 0 : value * 10) + (c - '0');
        } else {
            if (value > 0)
                out.push_back(static_cast<pid_t>(value));
            value = -1;
        }
    }
    return out;
}

} // namespace

std::optional<CommandCgroup> make_command_cgroup(std::uint64_t serial)
{
    if (!g_enabled.load())
        return std::nullopt;
    const Subtree& tree = subtree();
    if (tree.fd < 0)
        return std::nullopt;
    std::string name = fmt::format("cmd-{}", serial);
    if (::mkdirat(tree.fd, name.c_str(), 0755) != 0 && errno != EEXIST)
        return std::nullopt;
    int fd = ::openat(tree.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        ::unlinkat(tree.fd, name.c_str(), AT_REMOVEDIR);
        return std::nullopt;
    }
    return CommandCgroup{fd, tree.path + "/" + name};
}

void kill_cgroup(const std::string& path) noexcept
{
    try {
        if (write_text(path + "/cgroup.kill", "1"))
            return;
        // Frozen, nothing in it can fork while the members are listed and killed.
        bool frozen = write_text(path + "/cgroup.freeze", "1");
        for (int pass = 0; pass < 3; ++pass) {
            auto pids = members(path);
            if (pids.empty())
                break;
            for (pid_t p : pids)
                ::kill(p, SIGKILL);
            if (frozen)
                break;
        }
        if (frozen)
            write_text(path + "/cgroup.freeze", "0");
    } catch (...) {
        // No memory for the listing: what is left goes with the program's end.
    }
}

bool cgroup_populated(const std::string& path) noexcept
{
    try {
        auto events = read_small_file(path + "/cgroup.events", 1u << 16);
        if (!events)
            return false;
        return events->find("populated 1") != std::string::npos;
    } catch (...) {
        return true;
    }
}

bool remove_cgroup_if_empty(const std::string& path) noexcept
{
    return ::rmdir(path.c_str()) == 0 || errno == ENOENT;
}

void remove_command_subtree() noexcept
{
    const Subtree& tree = subtree();
    if (tree.fd >= 0)
        ::rmdir(tree.path.c_str());
}

void end_commands_of_ended_runs() noexcept
{
    if (!g_enabled.load())
        return;
    try {
        if (auto own = own_cgroup_folder())
            end_stale_subtrees(*own);
    } catch (...) {
        // No memory at start-up: the sweep of the first command's cgroup tries again.
    }
}

void use_cgroups_for_tests(bool on)
{
    g_enabled.store(on);
}

} // namespace tavrin::process::detail
