/*
 * Reads process facts out of /proc: parsed stat fields, the children of a process and the path of
 * its program. Children come from the kernel's per-thread lists where it offers them, otherwise
 * from a scan of every process's parent id. Nothing is locked, so a process that vanishes midway
 * shows up as nullopt or is simply absent from the list.
 */
#include "process/proc_info.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

#include <dirent.h>
#include <unistd.h>

#include "process/proc_tree.hpp"

namespace tavrin::process {

namespace {

// The pids of a "children" file ("12 34 "); a number too large for a pid is dropped.
std::vector<pid_t> parse_pids(std::string_view text)
{
    constexpr long too_large = 1L << 31;
    std::vector<pid_t> out;
    // -1 means that no digit has been seen since the last separator, so repeated or trailing
    // blanks add nothing. "12 34 " pushes 12 and 34 at the two blanks, and the final call finds
    // -1.
    long value = -1;
    auto end_number = [&] {
        if (value > 0 && value < too_large)
            out.push_back(static_cast<pid_t>(value));
        value = -1;
    };
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            // Once the value reaches the limit further digits are ignored, so a long run of them
            // cannot overflow; end_number then drops it.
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

std::optional<ProcStat> read_proc_stat(pid_t pid)
{
    auto text = detail::read_small_file("/proc/" + std::to_string(pid) + "/stat", 4096);
    if (!text)
        return std::nullopt;
    // "pid (comm) state ppid pgrp ...": the name may hold spaces and parentheses.
    auto close = text->rfind(')');
    // The last ')' ends the name, so in "42 (a) b) S 1 42 42" the state read is S. The state sits
    // two characters after it, and the parent id follows from the third, where strtol skips the
    // blank.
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
    // At the start `field` is the blank after the session, and each step moves it to the next
    // blank. Fifteen steps leave it just before the 16th field. If the line runs out first,
    // start_time stays 0.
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
            if (auto text = detail::read_small_file(base + "/task/" + std::to_string(tid) + "/children")) {
                auto pids = parse_pids(*text);
                out.insert(out.end(), pids.begin(), pids.end());
            }
        });
    } else {
        for_each_numeric_entry("/proc", [&](pid_t p) {
            // The parent id in stat names the whole process, not one thread, so this branch needs
            // no walk over the threads.
            if (auto s = read_proc_stat(p); s && s->ppid == pid)
                out.push_back(p);
        });
    }
    // The thread lists are read one after another, and a child can pass to another thread in
    // between and be seen twice.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::optional<std::filesystem::path> executable_of(pid_t pid)
{
    std::error_code ec;
    // The error_code overload reports a vanished or unreadable process through `ec` instead of
    // throwing.
    auto program = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec)
        return std::nullopt;
    return program;
}

} // namespace tavrin::process
