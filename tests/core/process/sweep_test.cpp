// What the start-up sweep and the end of the program leave alone: the commands of an
// instance that is alive although its process id looks gone (it runs in another PID
// namespace that shares the cgroup tree), and everything a program started detached on
// purpose starts, even with its environment cleared.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/process/proc_watch.hpp"
#include "platform/opener.hpp"
#include "process/capture.hpp"
#include "process/cgroup.hpp"
#include "process/child.hpp"
#include "process/lifetime.hpp"
#include "testing/temp_dir.hpp"

extern char** environ;

using namespace tavrin;
using namespace tavrin::process;
using namespace std::chrono_literals;
using tavrin::testing::process_alive;
using tavrin::testing::process_gone;
namespace fs = std::filesystem;

namespace {

// A shell that writes "alive" to `answer` on each SIGUSR1, until it is killed.
pid_t spawn_answering(const fs::path& answer)
{
    std::string script = "trap 'echo alive > " + answer.string() + "' USR1; echo ready > " + answer.string() +
                         "; while true; do sleep 0.2; done";
    char name[] = "sh";
    char flag[] = "-c";
    char* argv[] = {name, flag, script.data(), nullptr};
    pid_t pid = -1;
    if (::posix_spawnp(&pid, "sh", nullptr, nullptr, argv, environ) != 0)
        return -1;
    return pid;
}

bool file_says(const fs::path& file, const std::string& word)
{
    for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(10ms)) {
        std::ifstream in(file);
        std::string line;
        if (std::getline(in, line) && line == word)
            return true;
    }
    return false;
}

// Whether the process still answers: a kill sent before the question is never followed
// by an answer, so this cannot mistake a process being killed for a live one.
bool answers(pid_t pid, const fs::path& answer)
{
    fs::remove(answer);
    if (::kill(pid, SIGUSR1) != 0)
        return false;
    for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(10ms)) {
        if (!process_alive(pid))
            return false;
        std::ifstream in(answer);
        std::string line;
        if (std::getline(in, line) && line == "alive")
            return true;
    }
    return false;
}

// A process id no process has here, as every host process looks from another namespace.
pid_t unused_pid()
{
    for (pid_t p = 4190000; p > 1; p -= 7919)
        if (::kill(p, 0) != 0 && errno == ESRCH)
            return p;
    return -1;
}

bool write_text(const std::string& path, const std::string& text)
{
    std::ofstream out(path);
    out << text;
    out.flush();
    return static_cast<bool>(out);
}

} // namespace

TEST(StartUpSweep, ALockedFolderIsAnotherLiveInstanceWhatEverItsProcessIdSays)
{
    install_process_cleanup();
    auto probe = process::detail::make_command_cgroup(987654);
    if (!probe)
        GTEST_SKIP() << "no cgroups for commands here";
    ::close(probe->fd);
    ::rmdir(probe->path.c_str());
    const fs::path own = fs::path(probe->path).parent_path().parent_path();
    const pid_t gone = unused_pid();
    ASSERT_GT(gone, 1);
    const fs::path other = own / ("tavrin-" + std::to_string(gone));
    const fs::path command = other / "cmd-1";
    ASSERT_TRUE(fs::create_directory(other));
    // The living instance holds its folder's lock for as long as it runs; taken at once,
    // as an instance does, so that the sweep of another program starting meanwhile (other
    // tests run beside this one) sees a live folder too.
    int held = ::open(other.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    ASSERT_TRUE(fs::create_directory(command));
    tavrin::testing::TempDir dir;
    const fs::path answer = dir.path() / "answer";
    const pid_t sleeper = spawn_answering(answer);
    ASSERT_GT(sleeper, 0);
    ASSERT_TRUE(file_says(answer, "ready"));
    if (!write_text(command / "cgroup.procs", std::to_string(sleeper))) {
        ::kill(sleeper, SIGKILL);
        ::waitpid(sleeper, nullptr, 0);
        ::close(held);
        ::rmdir(command.c_str());
        ::rmdir(other.c_str());
        GTEST_SKIP() << "cannot move a process into a cgroup here";
    }

    process::detail::end_commands_of_ended_runs();
    EXPECT_TRUE(answers(sleeper, answer)) << "a live instance's command was killed";
    EXPECT_TRUE(fs::is_directory(command));

    // Once it has ended, the lock is free and its leftovers go.
    ::close(held);
    process::detail::end_commands_of_ended_runs();
    EXPECT_TRUE(process_gone(sleeper, 30s)) << "an ended instance's command was kept";
    ::kill(sleeper, SIGKILL);
    ::waitpid(sleeper, nullptr, 0);
    for (int i = 0; i < 3000 && fs::exists(other); ++i) {
        process::detail::end_commands_of_ended_runs();
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE(fs::exists(other));
    ::rmdir(command.c_str());
    ::rmdir(other.c_str());
}

TEST(DetachedPrograms, KeepEveryChildAtTheEndEvenWithItsEnvironmentCleared)
{
    install_process_cleanup();
    // The process-tree fallback: no cgroup holds the commands.
    process::detail::use_cgroups_for_tests(false);
    auto child = Child::spawn(shell_command("sleep 30"));
    ASSERT_TRUE(child);

    tavrin::testing::TempDir dir;
    const fs::path pid_file = dir.path() / "pid";
    // As an opened application may: a child without the detached marker, and its parent
    // gone, so that it is handed to this process.
    ASSERT_TRUE(
        platform::spawn_detached("sh", {"-c", "env -i sleep 100 & echo $! > " + pid_file.string() + ".part && mv " +
                                                  pid_file.string() + ".part " + pid_file.string()}));
    pid_t orphan = -1;
    for (int i = 0; i < 6000 && orphan <= 0; ++i) {
        std::ifstream in(pid_file);
        if (!(in >> orphan))
            std::this_thread::sleep_for(10ms);
    }
    ASSERT_GT(orphan, 0);
    for (int i = 0; i < 6000; ++i) { // until its parent has ended
        std::ifstream stat("/proc/" + std::to_string(orphan) + "/stat");
        std::string line;
        std::getline(stat, line);
        auto close = line.rfind(')');
        if (close != std::string::npos && std::stoi(line.substr(close + 4)) == ::getpid())
            break;
        std::this_thread::sleep_for(10ms);
    }

    end_started_processes();
    EXPECT_TRUE(child->wait_for(30s)) << "the command ended";
    EXPECT_TRUE(process_alive(orphan)) << "the detached program's child was killed";
    ::kill(orphan, SIGKILL);
    EXPECT_TRUE(process_gone(orphan, 30s));
    process::detail::use_cgroups_for_tests(true);
}
