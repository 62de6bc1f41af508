#pragma once
// Child processes. Every child is started with an argument vector (no shell unless the
// caller asks for one with shell_command), leads its own process group, gets /dev/null
// as standard input unless a pipe is asked for, and inherits no descriptor beyond 0-2.
//
// A Child keeps its process unreaped (a zombie once it has exited) for as long as the
// object lives, so the group id stays reserved and kill_group can never hit a stranger.
// Destroying a Child reaps the process. What is left of its group, and the descendants
// that left the group, are killed with it, unless the command keeps its leftovers and
// the process had ended by itself: then they go on (until the program ends, see
// lifetime.hpp) and their output is read and dropped so they never meet a closed pipe.
//
// A long-lived child (a server on stdio) must have every piped output read, or set to
// Output::null: a pipe nobody drains fills up and stalls the child.
//
// Thread rules: a Child is owned by one thread; kill_group may be called from any
// thread while the Child lives. A Pipe taken out of a Child may move to another thread.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace tavrin::process {

using SteadyTime = std::chrono::steady_clock::time_point;

struct ExitStatus {
    int code = 0;   // the exit status when the process ended by itself
    int signal = 0; // the signal that ended it, 0 when it exited

    [[nodiscard]] bool success() const { return signal == 0 && code == 0; }
    // One signed number: the exit code, or minus the signal for an abnormal end.
    [[nodiscard]] int as_code() const { return signal != 0 ? -signal : code; }
};

enum class Stdin { null, pipe };
enum class Output { pipe, null };
// What happens to the rest of the group once the process has ended by itself.
enum class Leftovers { kill, keep };

struct Command {
    std::string program;           // a path, or a name looked up on PATH
    std::vector<std::string> args; // without the program itself
    std::optional<std::filesystem::path> cwd;
    // Borrowed descriptors, open until spawn returns. cwd_fd: a folder to start in
    // (instead of cwd), entered with fchdir, so nothing resolves its path again.
    // stdin_fd: read as standard input (with Stdin::null).
    int cwd_fd = -1;
    int stdin_fd = -1;
    // Changes on top of the environment every child gets (child_environment.hpp): a
    // value sets, nullopt removes.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    Stdin stdin_mode = Stdin::null;
    Output stdout_mode = Output::pipe;
    Output stderr_mode = Output::pipe;
    Leftovers leftovers = Leftovers::kill; // time-out, cancel and abandonment kill in any case
};

// `/bin/sh -c LINE`: the line is one argument, interpreted by the shell.
Command shell_command(std::string line);

// Where `program` would be started from: itself when it holds a "/", else the first
// executable match on `path_value` (this process's PATH when nullopt).
std::optional<std::filesystem::path> find_program(std::string_view program,
                                                  std::optional<std::string_view> path_value = std::nullopt);

enum class IoStatus { ok, eof, timed_out, stopped, error };

// One end of a pipe to or from a child. Move-only; closes on destruction.
class Pipe {
public:
    Pipe() = default;
    explicit Pipe(int fd) : m_fd(fd) {}
    Pipe(Pipe&& o) noexcept : m_fd(std::exchange(o.m_fd, -1)) {}
    Pipe& operator=(Pipe&& o) noexcept;
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    ~Pipe() { close(); }

    [[nodiscard]] bool is_open() const { return m_fd >= 0; }
    [[nodiscard]] int fd() const { return m_fd; }
    void close() noexcept;

    // Appends what is available (at most `max` bytes) to `out`, waiting for data until
    // the deadline or the stop request. ok: bytes were read; eof: the writer is gone.
    IoStatus read_some(std::string& out, size_t max = 65536, std::optional<SteadyTime> deadline = std::nullopt,
                       std::stop_token stop = {});

    // Writes all of `data` unless the deadline, the stop or a closed reader comes
    // first (the last gives error). Never raises SIGPIPE.
    IoStatus write_all(std::string_view data, std::optional<SteadyTime> deadline = std::nullopt,
                       std::stop_token stop = {});

    // One write without waiting: the bytes taken (0 when the pipe is full), or
    // nullopt when the reader is gone or writing failed. Never raises SIGPIPE.
    std::optional<size_t> write_some(std::string_view data);

private:
    int m_fd = -1;
};

class Child {
public:
    // Starts the command. The error's message is the operating system's text (code
    // not_found when the program or the working directory is missing).
    static Result<Child> spawn(const Command& command);

    Child(Child&&) noexcept;
    Child& operator=(Child&&) noexcept;
    ~Child();

    [[nodiscard]] int pid() const;

    // The pipes asked for in the command (closed Pipes otherwise).
    Pipe& stdin_pipe();
    Pipe& stdout_pipe();
    Pipe& stderr_pipe();

    // The status once the process has ended, without waiting.
    std::optional<ExitStatus> try_status();
    // Waits for the end until the deadline or the stop request.
    std::optional<ExitStatus> wait_until(SteadyTime deadline, std::stop_token stop = {});
    std::optional<ExitStatus> wait_for(std::chrono::milliseconds d, std::stop_token stop = {})
    {
        return wait_until(std::chrono::steady_clock::now() + d, std::move(stop));
    }

    // A descriptor that polls readable once the process has ended (for poll loops).
    [[nodiscard]] int exit_fd() const;

    // SIGKILL to every process of the child's group and to its descendants that left
    // the group (setsid), found through the process tree and the tag every child
    // carries. Any thread; harmless when all are gone.
    void kill_group() noexcept;

    // Stops reading standard output and error: closes the pipes, or, when the command
    // keeps its leftovers, hands them to a background reader that drops what comes.
    void stop_reading();

private:
    struct State;
    explicit Child(std::unique_ptr<State> state);
    void release() noexcept;
    std::unique_ptr<State> m_state;
};

} // namespace tavrin::process
