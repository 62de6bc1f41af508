// What a child leaves behind: kept after a normal end when asked, killed with runaways
// that left the group on time-out, cancel and abandonment, and ended with the program.
#include <chrono>
#include <string>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/process/proc_watch.hpp"
#include "process/capture.hpp"
#include "process/cgroup.hpp"
#include "process/child.hpp"
#include "process/lifetime.hpp"

extern char** environ;

using namespace tavrin;
using namespace tavrin::process;
using namespace std::chrono_literals;
using tavrin::testing::process_alive;
using tavrin::testing::process_gone;

namespace {

std::vector<pid_t> pids_in(const std::string& text)
{
    std::vector<pid_t> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            break;
        out.push_back(std::stoi(text.substr(start, end - start)));
        start = end + 1;
    }
    return out;
}

// Runs the command to its end (or its kill), collecting standard output.
struct Ran {
    CaptureEnd end = CaptureEnd::exited;
    std::string out;
};

Ran capture_to_end(Command c, CaptureOptions o)
{
    Ran ran;
    auto child = Child::spawn(c);
    EXPECT_TRUE(child) << child.error().message;
    if (!child)
        return ran;
    o.drain_after_end = 300ms;
    o.on_output = [&](Stream s, std::string_view b) {
        if (s == Stream::out)
            ran.out.append(b);
    };
    auto r = capture(*child, o);
    EXPECT_TRUE(r);
    if (r)
        ran.end = r->end;
    return ran;
}

class Lifetime : public ::testing::Test {
protected:
    // Orphans of the children come here, as they do in the application.
    void SetUp() override { install_process_cleanup(); }
    void TearDown() override { end_started_processes(); }
};

} // namespace

TEST_F(Lifetime, KeptLeftoversOutliveANormalEndAndDieWithTheProgram)
{
    // One background process keeps the pipe and writes to it after the run stopped
    // reading; one has left for a session of its own.
    Command c = shell_command("(sleep 1; echo late; exec sleep 30) & echo $!; "
                              "setsid sleep 30 >/dev/null 2>&1 & echo $!");
    c.leftovers = Leftovers::keep;
    auto start = std::chrono::steady_clock::now();
    auto ran = capture_to_end(c, {});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    ASSERT_EQ(ran.end, CaptureEnd::exited);
    auto pids = pids_in(ran.out);
    ASSERT_EQ(pids.size(), 2u) << ran.out;

    // Past the late write: a closed pipe would have ended the writer with SIGPIPE.
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(process_alive(pids[0]));
    EXPECT_TRUE(process_alive(pids[1]));

    end_started_processes();
    EXPECT_TRUE(process_gone(pids[0]));
    EXPECT_TRUE(process_gone(pids[1]));

    // By default the rest of the group goes with the run.
    auto killed = capture_to_end(shell_command("sleep 30 & echo $!"), {});
    ASSERT_EQ(killed.end, CaptureEnd::exited);
    EXPECT_TRUE(process_gone(pids_in(killed.out).at(0)));
}

TEST_F(Lifetime, RunawaysThatLeftTheGroupDieWithIt)
{
    struct Case {
        const char* name;
        const char* line;
    };
    // The first is still the shell's child when the kill comes; the second was handed
    // to this process when its parent ended.
    const Case cases[] = {
        {"setsid child", "setsid sleep 30 >/dev/null 2>&1 & echo $!; sleep 30"},
        {"setsid grandchild of an ended shell", "sh -c 'setsid sleep 30 >/dev/null 2>&1 & echo $!'; sleep 30"},
        {"a new session that forks again", "setsid sh -c 'sleep 30 & echo $!; wait' & sleep 30"},
    };
    for (const auto& c : cases) {
        for (auto leftovers : {Leftovers::kill, Leftovers::keep}) {
            SCOPED_TRACE(c.name);
            Command command = shell_command(c.line);
            command.leftovers = leftovers;
            CaptureOptions timed;
            timed.deadline = std::chrono::steady_clock::now() + 700ms;
            auto ran = capture_to_end(command, timed);
            EXPECT_EQ(ran.end, CaptureEnd::timed_out);
            auto pids = pids_in(ran.out);
            ASSERT_EQ(pids.size(), 1u) << ran.out;
            EXPECT_TRUE(process_gone(pids[0]));
        }
    }

    // Abandonment: the Child dropped while its shell still runs.
    pid_t runaway = 0;
    {
        Command command = shell_command("sh -c 'setsid sleep 30 >/dev/null 2>&1 & echo $!'; sleep 30");
        command.leftovers = Leftovers::keep;
        auto child = Child::spawn(command);
        ASSERT_TRUE(child);
        std::string line;
        auto until = std::chrono::steady_clock::now() + 10s;
        while (line.find('\n') == std::string::npos)
            ASSERT_EQ(child->stdout_pipe().read_some(line, 4096, until), IoStatus::ok);
        runaway = pids_in(line).at(0);
        std::this_thread::sleep_for(100ms); // the inner shell ends and hands it over
    }
    EXPECT_TRUE(process_gone(runaway));
}

// A runaway that leaves the group (setsid), drops the environment and its tag (env -i)
// and is handed to this process when its shell ends: the time-out, the cancel and the
// program's end still kill it, whether the command runs in a cgroup of its own or the
// machine has none and the processes handed over are looked at.
TEST_F(Lifetime, RunawaysThatDroppedTheirEnvironmentDieWithTheCommand)
{
    const char* line = "(setsid env -i sleep 100 >/dev/null 2>&1 & echo $!); sleep 30";
    for (bool cgroups : {true, false}) {
        process::detail::use_cgroups_for_tests(cgroups);
        SCOPED_TRACE(cgroups ? "cgroup per command" : "without cgroups");
        for (auto leftovers : {Leftovers::kill, Leftovers::keep}) {
            Command command = shell_command(line);
            command.leftovers = leftovers;
            CaptureOptions timed;
            timed.deadline = std::chrono::steady_clock::now() + 700ms;
            auto ran = capture_to_end(command, timed);
            EXPECT_EQ(ran.end, CaptureEnd::timed_out);
            auto pids = pids_in(ran.out);
            ASSERT_EQ(pids.size(), 1u) << ran.out;
            EXPECT_TRUE(process_gone(pids[0])) << "time-out";

            CaptureOptions cancel;
            cancel.tick = 20ms;
            auto cancel_at = std::chrono::steady_clock::now() + 700ms;
            cancel.cancelled = [cancel_at] { return std::chrono::steady_clock::now() >= cancel_at; };
            auto cancelled = capture_to_end(command, cancel);
            EXPECT_EQ(cancelled.end, CaptureEnd::cancelled);
            pids = pids_in(cancelled.out);
            ASSERT_EQ(pids.size(), 1u) << cancelled.out;
            EXPECT_TRUE(process_gone(pids[0])) << "cancel";
        }

        // Kept after a normal end, as any background process, until the program ends.
        Command kept = shell_command("(setsid env -i sleep 100 >/dev/null 2>&1 & echo $!)");
        kept.leftovers = Leftovers::keep;
        auto ran = capture_to_end(kept, {});
        ASSERT_EQ(ran.end, CaptureEnd::exited);
        auto pids = pids_in(ran.out);
        ASSERT_EQ(pids.size(), 1u) << ran.out;
        std::this_thread::sleep_for(200ms);
        EXPECT_TRUE(process_alive(pids[0]));
        end_started_processes();
        EXPECT_TRUE(process_gone(pids[0])) << "the program's end";
    }
    process::detail::use_cgroups_for_tests(true);
}

TEST_F(Lifetime, ProcessesStartedElsewhereAreLeftAlone)
{
    // As the opener starts an application: detached, without the children's tag, with
    // the detached marker.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    char sleep_name[] = "sleep";
    char thirty[] = "30";
    char* argv[] = {sleep_name, thirty, nullptr};
    std::vector<std::string> env_store;
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e)
        if (!std::string_view(*e).starts_with("TAVRIN_PROCESS_TAG="))
            envp.push_back(*e);
    char marker[] = "TAVRIN_DETACHED=1";
    envp.push_back(marker);
    envp.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawnp(&pid, "sleep", nullptr, &attr, argv, envp.data()), 0);
    posix_spawnattr_destroy(&attr);

    auto child = Child::spawn(shell_command("sleep 30"));
    ASSERT_TRUE(child);
    end_started_processes();
    EXPECT_TRUE(child->wait_for(5s)) << "started through Child: ended";
    EXPECT_TRUE(process_alive(pid)) << "started elsewhere: left alone";
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}
