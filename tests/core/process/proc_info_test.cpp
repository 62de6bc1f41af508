#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <latch>
#include <thread>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "process/proc_info.hpp"
#include "testing/temp_dir.hpp"

extern char** environ;

using namespace tavrin;
using namespace tavrin::process;
using namespace std::chrono_literals;

namespace {

// Started as a library would start its helper (not through Child): in our own group,
// with no tag. The program is reached through a link whose name, which becomes the
// process's name in /proc/PID/stat, holds spaces and parentheses.
pid_t spawn_sleep(const std::filesystem::path& link)
{
    std::string program = link.string();
    std::string seconds = "30";
    char* argv[] = {program.data(), seconds.data(), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0)
        return -1;
    return pid;
}

bool listed(pid_t child)
{
    const auto children = children_of(::getpid());
    return std::find(children.begin(), children.end(), child) != children.end();
}

bool eventually(const std::function<bool()>& condition)
{
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A helper process seen through /proc over its life: running, ended but not reaped
// (still our child), then gone.
void follow_child_through_its_life(pid_t pid, const std::filesystem::path& program)
{
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(listed(pid));
    auto stat = read_proc_stat(pid);
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->pid, pid);
    EXPECT_EQ(stat->ppid, ::getpid());
    EXPECT_EQ(stat->pgrp, ::getpgrp());
    EXPECT_EQ(stat->session, ::getsid(0));
    EXPECT_GT(stat->start_time, 0u);
    EXPECT_FALSE(stat->ended());
    EXPECT_EQ(executable_of(pid), program);

    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    EXPECT_TRUE(eventually([&] {
        auto s = read_proc_stat(pid);
        return s && s->ended();
    }));
    EXPECT_TRUE(listed(pid)) << "a zombie is still a child";

    ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
    EXPECT_FALSE(read_proc_stat(pid));
    EXPECT_FALSE(executable_of(pid));
    EXPECT_FALSE(listed(pid));
}

} // namespace

// Whether the main thread or another one started it: the other thread stays until the
// checks are done, so its child is listed under that thread, not the main one.
TEST(ProcInfo, AChildIsSeenRunningThenEndedThenGone)
{
    tavrin::testing::TempDir dir;
    const auto link = dir / "a) b (c";
    std::filesystem::create_symlink("/bin/sleep", link);
    const auto program = std::filesystem::canonical("/bin/sleep");

    {
        SCOPED_TRACE("started by the main thread");
        follow_child_through_its_life(spawn_sleep(link), program);
    }
    {
        SCOPED_TRACE("started by another thread");
        pid_t pid = -1;
        std::latch started(1), checked(1);
        std::jthread starter([&] {
            pid = spawn_sleep(link);
            started.count_down();
            checked.wait();
        });
        started.wait();
        follow_child_through_its_life(pid, program);
        checked.count_down();
    }
}

TEST(ProcInfo, NoProcessNoAnswer)
{
    // Above the largest pid the kernel hands out (pid_max is at most 2^22).
    constexpr pid_t never = (1 << 22) + 1;
    EXPECT_FALSE(read_proc_stat(never));
    EXPECT_FALSE(executable_of(never));
    EXPECT_TRUE(children_of(never).empty());
}
