/*
 * Starts commands, moves bytes through their standard streams and ends them together with their
 * group. spawn resolves the program, makes the pipes and starts the process inside the callback it
 * gives to start_registered, with clone3 when there is a cgroup and posix_spawn otherwise.
 * Child::State then holds the pid, which stays reserved because the exit status is read without
 * reaping; release does the reaping, after it has killed the group or handed the output over.
 * Waits go through detail::poll_until, on the pidfd for the end of the process and on a pipe for
 * data.
 */
#include "process/child.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
// glibc 2.36's header lacks C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}
#include <linux/close_range.h>
#include <linux/sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/atomic_file.hpp"
#include "process/child_environment.hpp"
#include "process/poll_wait.hpp"
#include "process/proc_tree.hpp"
#include "process/started.hpp"

namespace tavrin::process {

namespace {

// Searched when this process has no PATH, and when a command removes PATH for its child.
constexpr const char* k_default_path = "/usr/local/bin:/usr/bin:/bin";

// Moves a descriptor to 3 or above, so dup2 onto 0-2 in the child never clobbers
// another of the pipes when this process runs with a standard stream closed.
int lift_fd(int fd)
{
    // From 3 up the descriptor comes back unchanged; 1, say, is duplicated to the lowest free
    // number from 3 and then closed.
    if (fd < 0 || fd > 2)
        return fd;
    int lifted = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return lifted;
}

// Plain numbers with no destructor: whoever holds a pair must close both ends on each way out. -1
// marks an end that was not asked for or is already closed.
struct PipePair {
    int read = -1;
    int write = -1;
};

Result<PipePair> make_pipe()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return fail(Error::from_errno(errno));
    PipePair p{lift_fd(fds[0]), lift_fd(fds[1])};
    // Either lift can fail by itself, so the end that did succeed has to be closed here.
    if (p.read < 0 || p.write < 0) {
        int err = errno;
        if (p.read >= 0)
            ::close(p.read);
        if (p.write >= 0)
            ::close(p.write);
        return fail(Error::from_errno(err));
    }
    return p;
}

// The reset to -1 makes a second call harmless, which spawn's cleanup and Pipe::close rely on.
void close_fd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// The regular-file test matters because a directory can pass X_OK as well. stat follows symbolic
// links, so a link to a program counts.
bool is_executable_file(const std::filesystem::path& p)
{
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

std::vector<std::string> build_environment(const Command& command, const std::string& tag)
{
    EnvChanges changes;
    // A caller's own change to the tag is dropped, so the child carries the same tag that
    // kill_group later searches for.
    for (const auto& change : command.env)
        if (change.first != detail::process_tag_name)
            changes.push_back(change);
    changes.emplace_back(std::string(detail::process_tag_name), tag);
    return child_environment(changes);
}

// `found` separates "removed" from "not mentioned", which both return nullopt. The loop runs to
// the end so that the last change wins, as in child_environment: PATH=/a followed by PATH=/b gives
// /b.
std::optional<std::string> env_override(const Command& command, std::string_view name, bool& found)
{
    found = false;
    std::optional<std::string> result;
    for (const auto& [key, value] : command.env)
        if (key == name) {
            found = true;
            result = value;
        }
    return result;
}

// Reads the status of an ended process without reaping it (the zombie keeps the
// pid and the group id reserved until the Child is destroyed).
std::optional<ExitStatus> peek_status(int pidfd)
{
    siginfo_t info{};
    for (;;) {
        if (::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
            break;
        if (errno != EINTR)
            return std::nullopt;
    }
    // With WNOHANG, waitid also returns 0 while the process is still running; si_pid is then 0,
    // and that is the sole difference.
    if (info.si_pid == 0)
        return std::nullopt;
    ExitStatus s;
    // si_status is the exit code for CLD_EXITED and the signal number otherwise: exit 3 gives code
    // 3, a SIGKILL gives signal 9, which as_code turns into -9.
    if (info.si_code == CLD_EXITED)
        s.code = info.si_status;
    else
        s.signal = info.si_status;
    return s;
}

// What the child does between the fork and the exec, done by hand where posix_spawn
// cannot help: a start straight into the command's cgroup (clone3 CLONE_INTO_CGROUP),
// so not even its first fork can happen outside it.
struct HandStart {
    // Borrowed pointers, all prepared before the fork, because the child must not allocate memory.
    const char* path;
    char* const* argv;
    char* const* envp;
    int in = -1, out = -1, err = -1; // -1: /dev/null
    // When both are set, cwd_fd wins over cwd.
    int cwd_fd = -1;
    const char* cwd = nullptr;
};

// Raw system calls only: the fork copied one thread of a threaded program, and no
// library wrapper (nor a sanitizer's) may take a lock another thread held.
[[noreturn]] void start_in_child(const HandStart& h, int report)
{
    // The layout the kernel itself reads, not the library's struct sigaction; the mask is 8 bytes,
    // one bit for each of 64 signals.
    struct {
        void* handler = nullptr; // SIG_DFL
        unsigned long flags = 0;
        void* restorer = nullptr;
        std::uint64_t mask = 0;
    } dfl;
    // Signals 1 to 64. The kernel refuses SIGKILL and SIGSTOP, so the results are ignored.
    for (long sig = 1; sig < 65; ++sig)
        ::syscall(SYS_rt_sigaction, sig, &dfl, nullptr, sizeof dfl.mask);
    long failed = 0;
    // Keeps the first errno; the later steps test `failed` and are skipped, so the parent hears of
    // the original cause.
    auto call = [&](long rc) {
        if (rc < 0 && !failed)
            failed = errno;
        return rc;
    };
    // The child leads a group whose id is its own pid, which is what lets kill(-pid) reach the
    // group.
    call(::syscall(SYS_setpgid, 0, 0));
    const int sources[3] = {h.in, h.out, h.err};
    for (int target = 0; target < 3 && !failed; ++target) {
        long from = sources[target];
        if (from < 0)
            from = call(::syscall(SYS_openat, AT_FDCWD, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY));
        // /dev/null may open directly on the target when that number was free, and then it must
        // stay open. Otherwise dup2 makes a copy without close-on-exec, and the extra /dev/null
        // descriptor is closed.
        if (from >= 0 && from != target) {
            call(::syscall(SYS_dup2, from, target));
            if (sources[target] < 0)
                ::syscall(SYS_close, from);
        }
    }
    if (!failed && h.cwd_fd >= 0)
        call(::syscall(SYS_fchdir, h.cwd_fd));
    else if (!failed && h.cwd)
        call(::syscall(SYS_chdir, h.cwd));
    // Marking instead of closing keeps `report` usable until the exec. The fallback really closes,
    // so it has to spare `report`, which is close-on-exec already.
    if (!failed && ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
        for (long fd = 3; fd < 65536; ++fd)
            if (fd != report)
                ::syscall(SYS_close, fd);
    }
    if (!failed) {
        // Signals are unblocked after the handlers are reset, and before the exec because the new
        // program inherits the mask.
        std::uint64_t none = 0;
        ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
        call(::syscall(SYS_execve, h.path, h.argv, h.envp));
    }
    // Reached just on failure, since a successful execve does not return. The parent reads this
    // one int from the pipe.
    int code = static_cast<int>(failed);
    ::syscall(SYS_write, report, &code, sizeof code);
    ::syscall(SYS_exit_group, 127);
    __builtin_unreachable();
}

// The child's pid; a clone3 the kernel refuses leaves `refused` set (start another way).
Result<pid_t> start_in_cgroup(const HandStart& h, int cgroup_fd, bool& refused)
{
    refused = false;
    // Tells whether the exec worked: the write end is close-on-exec, so success shows as end of
    // file and failure as an errno.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return fail(Error::from_errno(errno));
    // No handler of this program may run in the child before it has reset them.
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    // Without CLONE_VM this acts like fork, so the child works on its own copy of the memory.
    // SIGCHLD as exit signal lets a plain waitpid find the child.
    clone_args args{};
    args.flags = CLONE_INTO_CGROUP;
    args.exit_signal = SIGCHLD;
    args.cgroup = static_cast<std::uint64_t>(cgroup_fd);
    long pid = ::syscall(SYS_clone3, &args, sizeof args);
    if (pid == 0)
        start_in_child(h, report[1]);
    // Saved at once, because the calls below may change errno.
    int clone_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        refused = true;
        return fail(Error::from_errno(clone_error));
    }
    // The write end is closed above first; while this process held it open, the read would never
    // see end of file.
    int child_error = 0;
    ssize_t n;
    do
        n = ::read(report[0], &child_error, sizeof child_error);
    while (n < 0 && errno == EINTR);
    ::close(report[0]);
    // A full int means the command never ran. The child is reaped here, as no Child will exist to
    // do it.
    if (n == static_cast<ssize_t>(sizeof child_error)) {
        int st;
        while (::waitpid(static_cast<pid_t>(pid), &st, 0) < 0 && errno == EINTR) {
        }
        return fail(Error::from_errno(child_error));
    }
    return static_cast<pid_t>(pid);
}

} // namespace

Command shell_command(std::string line)
{
    Command c;
    c.program = "/bin/sh";
    c.args = {"-c", std::move(line)};
    return c;
}

std::optional<std::filesystem::path> find_program(std::string_view program, std::optional<std::string_view> path_value)
{
    if (program.empty())
        return std::nullopt;
    // Returned without a look at the disk; a missing file shows up as an error from the start
    // itself.
    if (program.find('/') != std::string_view::npos)
        return std::filesystem::path(program);
    std::string path;
    if (path_value)
        path = *path_value;
    else if (const char* p = std::getenv("PATH"))
        path = p;
    else
        path = k_default_path;
    // `<=` lets an empty last entry count: for "/bin:" the second round starts at 5, the string's
    // size, and yields an empty directory, which means the current one.
    size_t start = 0;
    while (start <= path.size()) {
        size_t colon = path.find(':', start);
        std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        std::filesystem::path candidate =
            (dir.empty() ? std::filesystem::path(".") : std::filesystem::path(dir)) / program;
        if (is_executable_file(candidate))
            return candidate;
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    return std::nullopt;
}

// ---- Pipe ----------------------------------------------------------------------

Pipe& Pipe::operator=(Pipe&& o) noexcept
{
    if (this != &o) {
        close();
        m_fd = std::exchange(o.m_fd, -1);
    }
    return *this;
}

void Pipe::close() noexcept
{
    close_fd(m_fd);
}

IoStatus Pipe::read_some(std::string& out, size_t max, std::optional<SteadyTime> deadline, std::stop_token stop)
{
    if (m_fd < 0)
        return IoStatus::error;
    pollfd p{m_fd, POLLIN, 0};
    switch (detail::poll_until(&p, 1, deadline, stop)) {
    case detail::WaitStatus::timed_out:
        return IoStatus::timed_out;
    case detail::WaitStatus::stopped:
        return IoStatus::stopped;
    case detail::WaitStatus::error:
        return IoStatus::error;
    case detail::WaitStatus::ready:
        break;
    }
    // Reads straight into the grown tail, then cuts back to what came: 10 bytes held and 5 read
    // leave 15. On an error `out` returns to its old length.
    size_t old = out.size();
    out.resize(old + max);
    ssize_t n;
    do
        n = ::read(m_fd, out.data() + old, max);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        out.resize(old);
        return errno == EAGAIN ? IoStatus::timed_out : IoStatus::error;
    }
    out.resize(old + static_cast<size_t>(n));
    return n == 0 ? IoStatus::eof : IoStatus::ok;
}

namespace {

// write(2) with SIGPIPE held back for this thread: a pending SIGPIPE raised by this
// write is consumed before the mask is restored.
ssize_t write_no_sigpipe(int fd, const char* data, size_t size)
{
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    // Looked up before the write: a SIGPIPE that was already pending is not ours and must not be
    // consumed below.
    bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    ::pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    ssize_t n;
    do
        n = ::write(fd, data, size);
    while (n < 0 && errno == EINTR);
    int saved = errno;
    if (n < 0 && saved == EPIPE && !was_pending) {
        // A zero time-out takes the signal if it is there and never blocks.
        timespec zero{0, 0};
        while (::sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // The callers tell a full pipe from a broken one by errno, so the calls above must not disturb
    // it.
    errno = saved;
    return n;
}

} // namespace

std::optional<size_t> Pipe::write_some(std::string_view data)
{
    if (m_fd < 0)
        return std::nullopt;
    // The flag belongs to this end of the pipe, so the child's read end keeps its own blocking
    // mode.
    int flags = ::fcntl(m_fd, F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK))
        ::fcntl(m_fd, F_SETFL, flags | O_NONBLOCK);
    ssize_t n = write_no_sigpipe(m_fd, data.data(), data.size());
    if (n < 0)
        return errno == EAGAIN ? std::optional<size_t>(0) : std::nullopt;
    return static_cast<size_t>(n);
}

IoStatus Pipe::write_all(std::string_view data, std::optional<SteadyTime> deadline, std::stop_token stop)
{
    if (m_fd < 0)
        return IoStatus::error;
    // Poll promises room for some bytes, not for all. A blocking write of a large block would wait
    // for the rest and overrun the deadline.
    int flags = ::fcntl(m_fd, F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK))
        ::fcntl(m_fd, F_SETFL, flags | O_NONBLOCK);
    while (!data.empty()) {
        pollfd p{m_fd, POLLOUT, 0};
        switch (detail::poll_until(&p, 1, deadline, stop)) {
        case detail::WaitStatus::timed_out:
            // Part of the data may have gone out by now; the caller is not told how much.
            return IoStatus::timed_out;
        case detail::WaitStatus::stopped:
            return IoStatus::stopped;
        case detail::WaitStatus::error:
            return IoStatus::error;
        case detail::WaitStatus::ready:
            break;
        }
        ssize_t n = write_no_sigpipe(m_fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EAGAIN)
                continue;
            return IoStatus::error;
        }
        // A write may take less than asked: of 100000 bytes with 65536 taken, 34464 remain for the
        // next round.
        data.remove_prefix(static_cast<size_t>(n));
    }
    return IoStatus::ok;
}

// ---- Child ---------------------------------------------------------------------

struct Child::State {
    pid_t pid = -1;
    int pidfd = -1;
    // Once true, the kernel may give the pid to another process, so it must not be signalled any
    // more.
    bool reaped = false;
    Leftovers leftovers = Leftovers::kill;
    std::string tag; // the child's TAVRIN_PROCESS_TAG
    // Cached by try_status after the first successful look; empty while the process runs.
    std::optional<ExitStatus> status;
    Pipe in, out, err;
};

Child::Child(std::unique_ptr<State> state) : m_state(std::move(state)) {}
Child::Child(Child&&) noexcept = default;

Child& Child::operator=(Child&& o) noexcept
{
    if (this != &o) {
        // The child held so far is ended and reaped before its state is replaced.
        release();
        m_state = std::move(o.m_state);
    }
    return *this;
}

Child::~Child()
{
    release();
}

void Child::release() noexcept
{
    if (!m_state)
        return;
    m_state->in.close();
    if (!m_state->reaped && m_state->pid > 0) {
        // Keeping needs both the setting and a process that has already ended; one still running
        // is killed even with Leftovers::keep.
        const bool keep = m_state->leftovers == Leftovers::keep && try_status().has_value();
        if (keep) {
            try {
                stop_reading();
            } catch (...) {
                // No memory for the background reader: the pipes are closed below.
            }
        } else {
            m_state->out.close();
            m_state->err.close();
            kill_group();
        }
        // Does not wait long: the process has either ended already or just been sent SIGKILL.
        int st;
        while (::waitpid(m_state->pid, &st, 0) < 0 && errno == EINTR) {
        }
        m_state->reaped = true;
        detail::leader_reaped(m_state->pid); // allocates nothing, cannot throw
    }
    m_state->out.close();
    m_state->err.close();
    close_fd(m_state->pidfd);
    m_state.reset();
}

int Child::pid() const
{
    return m_state ? m_state->pid : -1;
}

Pipe& Child::stdin_pipe()
{
    return m_state->in;
}
Pipe& Child::stdout_pipe()
{
    return m_state->out;
}
Pipe& Child::stderr_pipe()
{
    return m_state->err;
}

int Child::exit_fd() const
{
    return m_state ? m_state->pidfd : -1;
}

std::optional<ExitStatus> Child::try_status()
{
    if (!m_state)
        return std::nullopt;
    // An empty answer is not stored, so the next call looks again.
    if (!m_state->status)
        m_state->status = peek_status(m_state->pidfd);
    return m_state->status;
}

std::optional<ExitStatus> Child::wait_until(SteadyTime deadline, std::stop_token stop)
{
    for (;;) {
        if (auto s = try_status())
            return s;
        pollfd p{m_state->pidfd, POLLIN, 0};
        auto w = detail::poll_until(&p, 1, deadline, stop);
        // One last look, since the process may have ended just as the wait gave up.
        if (w != detail::WaitStatus::ready)
            return try_status();
    }
}

void Child::kill_group() noexcept
{
    if (m_state && !m_state->reaped && m_state->pid > 0) {
        // Stays false when the search reports failure and also when it throws, so both lead to the
        // plain kill below.
        bool done = false;
        try {
            done = detail::kill_registered_group(m_state->pid, m_state->tag);
        } catch (...) {
        }
        if (!done) {
            // The search for runaways failed; the group and the process still go.
            ::kill(-m_state->pid, SIGKILL);
            ::kill(m_state->pid, SIGKILL);
        }
    }
}

void Child::stop_reading()
{
    if (!m_state)
        return;
    // Moving a Pipe out leaves the member closed, so the two closes below then do nothing.
    if (m_state->leftovers == Leftovers::keep) {
        detail::discard_until_closed(std::move(m_state->out));
        detail::discard_until_closed(std::move(m_state->err));
    }
    m_state->out.close();
    m_state->err.close();
}

Result<Child> Child::spawn(const Command& command)
{
    bool path_overridden = false;
    // The lookup must use the PATH the child will get, not this process's, when the command
    // changes it.
    auto path_value = env_override(command, "PATH", path_overridden);
    std::optional<std::filesystem::path> program;
    if (path_overridden)
        program = find_program(command.program, path_value ? std::optional<std::string_view>(*path_value)
                                                           : std::optional<std::string_view>(k_default_path));
    else
        program = find_program(command.program);
    if (!program)
        return fail(Error::from_errno(ENOENT));

    auto state = std::make_unique<State>();
    PipePair in, out, err;
    // Safe to call at any stage, because ends that were never made or are already closed hold -1.
    auto cleanup = [&] {
        for (int* fd : {&in.read, &in.write, &out.read, &out.write, &err.read, &err.write})
            close_fd(*fd);
    };
    if (command.stdin_mode == Stdin::pipe) {
        auto p = make_pipe();
        if (!p)
            return fail(p.error());
        in = *p;
    }
    if (command.stdout_mode == Output::pipe) {
        auto p = make_pipe();
        if (!p) {
            cleanup();
            return fail(p.error());
        }
        out = *p;
    }
    if (command.stderr_mode == Output::pipe) {
        auto p = make_pipe();
        if (!p) {
            cleanup();
            return fail(p.error());
        }
        err = *p;
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);

    if (in.read >= 0)
        posix_spawn_file_actions_adddup2(&actions, in.read, 0);
    else if (command.stdin_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, command.stdin_fd, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (out.write >= 0)
        posix_spawn_file_actions_adddup2(&actions, out.write, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (err.write >= 0)
        posix_spawn_file_actions_adddup2(&actions, err.write, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Before the descriptors above 2 go.
    if (command.cwd_fd >= 0)
        posix_spawn_file_actions_addfchdir_np(&actions, command.cwd_fd);
    // Nothing of this process beyond the three standard streams reaches the child,
    // not even descriptors other threads opened without close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // Declared out here because the clone3 path borrows its characters later. It stays empty when
    // cwd_fd is given.
    std::string cwd;
    if (command.cwd && command.cwd_fd < 0) {
        cwd = command.cwd->string();
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    }

    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // Otherwise the child would inherit the signal mask of whichever thread calls spawn.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    // 0 asks for a new group with the child's own pid as its id, like setpgid in start_in_child.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> argv_store;
    argv_store.reserve(command.args.size() + 1);
    // argv[0] is the name as the caller wrote it, while the resolved path goes to the exec: "git"
    // next to "/usr/bin/git", for example.
    argv_store.push_back(command.program);
    for (const auto& a : command.args)
        argv_store.push_back(a);
    // Points into argv_store, which must not change from here until the start is done.
    std::vector<char*> argv;
    for (auto& a : argv_store)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string program_path = program->string();
    auto started = detail::start_registered([&](const std::string& tag, int& cgroup_fd) -> Result<pid_t> {
        // Built inside the callback because the tag is known just now.
        auto env_store = build_environment(command, tag);
        std::vector<char*> envp;
        for (auto& e : env_store)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        if (cgroup_fd >= 0) {
            HandStart h{program_path.c_str(), argv.data(), envp.data()};
            // With neither a pipe nor a borrowed descriptor this is -1, which the child turns into
            // /dev/null.
            h.in = in.read >= 0 ? in.read : command.stdin_fd;
            h.out = out.write;
            h.err = err.write;
            h.cwd_fd = command.cwd_fd;
            h.cwd = command.cwd ? cwd.c_str() : nullptr;
            bool refused = false;
            auto pid = start_in_cgroup(h, cgroup_fd, refused);
            // Any other failure, such as a program that cannot be executed, is final and returned
            // as it is.
            if (!refused) {
                if (pid)
                    state->tag = tag;
                return pid;
            }
            cgroup_fd = -1; // the kernel cannot: posix_spawn without the cgroup
        }
        pid_t spawned = -1;
        int rc = ::posix_spawn(&spawned, program_path.c_str(), &actions, &attr, argv.data(), envp.data());
        if (rc != 0)
            return fail(Error::from_errno(rc));
        state->tag = tag;
        return spawned;
    });
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // This process must drop the child's ends: its own copy of a write end would keep the reader
    // from ever seeing end of file.
    close_fd(in.read);
    close_fd(out.write);
    close_fd(err.write);
    if (!started) {
        cleanup();
        return fail(started.error());
    }
    const pid_t pid = *started;
    state->leftovers = command.leftovers;

    state->pid = pid;
    // The pid cannot have been reused yet, even if the child has ended, because nobody has reaped
    // it.
    state->pidfd = ::pidfd_open(pid, 0);
    // Without a pidfd the end could not be waited for, so the child is killed and reaped instead
    // of being returned.
    if (state->pidfd < 0) {
        int e = errno;
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        int st;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        detail::leader_reaped(pid);
        cleanup();
        return fail(Error::from_errno(e));
    }
    ::fcntl(state->pidfd, F_SETFD, FD_CLOEXEC);
    // The exchange passes ownership to the Pipe, leaving one owner for each descriptor.
    state->in = Pipe(std::exchange(in.write, -1));
    state->out = Pipe(std::exchange(out.read, -1));
    state->err = Pipe(std::exchange(err.read, -1));
    return Child(std::move(state));
}

} // namespace tavrin::process
