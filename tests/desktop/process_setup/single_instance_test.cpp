/*
 * Checks the guard that keeps one instance per folder: a lock decides the role of each start, and
 * a socket in the same folder carries a later start's request to the first one. acquire comes
 * first, and requests are answered only after serve was called with the function that presents.
 * Some tests speak to the socket directly or leave a dead one behind, to fix what happens outside
 * the normal exchange.
 */
#include <atomic>

#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "process_setup/single_instance.hpp"
#include "testing/temp_dir.hpp"

namespace tavrin::process_setup {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

TEST(SingleInstance, SecondStartFindsTheFirstAndAsksItToPresent)
{
    TempDir dir;
    const auto folder = dir / "run/tavrin";
    auto first = SingleInstance::acquire(folder);
    ASSERT_EQ(first.role(), InstanceRole::first);
    EXPECT_EQ(testing::mode_of(folder), 0700u);

    // Nobody listens yet: the ask fails, and that is all.
    EXPECT_FALSE(SingleInstance::ask_to_present(folder, 200ms));

    // The answer follows what the running instance shows at the moment it is asked.
    std::atomic<int> presented{0};
    // Atomic, like the counter, because the function given to serve runs while this thread is
    // waiting in ask_to_present.
    std::atomic<bool> tray{false};
    first.serve([&] {
        ++presented;
        return tray ? Presence::tray : Presence::window;
    });
    // Both guards live in this one process, so the lock must conflict even there; POSIX record
    // locks set with fcntl would not.
    auto second = SingleInstance::acquire(folder);
    EXPECT_EQ(second.role(), InstanceRole::already_running);
    auto asked = SingleInstance::ask_to_present(folder);
    ASSERT_TRUE(asked) << asked.error().message;
    EXPECT_EQ(*asked, Presence::window);
    tray = true;
    asked = SingleInstance::ask_to_present(folder);
    ASSERT_TRUE(asked) << asked.error().message;
    EXPECT_EQ(*asked, Presence::tray);
    // Two, not three: the request made before serve reached nobody and was not kept for later.
    EXPECT_EQ(presented.load(), 2);
}

TEST(SingleInstance, OnlyThePresentRequestIsTaken)
{
    TempDir dir;
    auto first = SingleInstance::acquire(dir.path());
    std::atomic<int> presented{0};
    first.serve([&] {
        ++presented;
        return Presence::window;
    });

    // The word without its line feed is refused just like a wrong word or an empty request.
    for (std::string_view request : {"hello\n", "present", ""}) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, (dir / "present.sock").c_str());
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        (void)!::write(fd, request.data(), request.size());
        ::shutdown(fd, SHUT_WR);
        char answer[8];
        // Zero bytes mean that the connection was closed without an answer.
        EXPECT_EQ(::read(fd, answer, sizeof answer), 0) << request;
        ::close(fd);
    }
    EXPECT_EQ(presented.load(), 0);
    EXPECT_TRUE(SingleInstance::ask_to_present(dir.path()));
    EXPECT_EQ(presented.load(), 1);
}

TEST(SingleInstance, LockGoesWithItsHolderNotWithItsChildren)
{
    TempDir dir;
    pid_t child = -1;
    {
        // The inner block ends the guard while the child is still sleeping, so the lock is tested
        // with a living child.
        auto first = SingleInstance::acquire(dir.path());
        ASSERT_EQ(first.role(), InstanceRole::first);
        first.serve([] { return Presence::window; });
        // A program started while the lock is held (a plain exec: only close-on-exec
        // keeps descriptors from it) must not keep the lock.
        // Until the exec the child holds a copy of every descriptor; a close-on-exec
        // pipe tells when the exec has happened.
        int exec_done[2];
        ASSERT_EQ(::pipe2(exec_done, O_CLOEXEC), 0);
        child = ::fork();
        if (child == 0) {
            ::execlp("sleep", "sleep", "5", nullptr);
            ::_exit(127);
        }
        ASSERT_GT(child, 0);
        ::close(exec_done[1]);
        char byte;
        // Returns 0 once the last write end is closed. This process has just closed its own, so
        // what remains is the child's copy, which the exec closes. Without that close the read
        // would wait forever.
        EXPECT_EQ(::read(exec_done[0], &byte, 1), 0);
        ::close(exec_done[0]);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "present.sock"));
    auto next = SingleInstance::acquire(dir.path());
    EXPECT_EQ(next.role(), InstanceRole::first);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

TEST(SingleInstance, StaleSocketIsReplaced)
{
    TempDir dir;
    // What an instance killed with SIGKILL leaves: a socket file nobody listens on.
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, (dir / "present.sock").c_str());
        // bind creates the socket file, and closing the descriptor does not remove it.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    auto first = SingleInstance::acquire(dir.path());
    ASSERT_EQ(first.role(), InstanceRole::first);
    std::atomic<int> presented{0};
    first.serve([&] {
        ++presented;
        return Presence::window;
    });
    EXPECT_TRUE(SingleInstance::ask_to_present(dir.path()));
    EXPECT_EQ(presented.load(), 1);
}

TEST(SingleInstance, NoLockPossibleRunsUnprotected)
{
    TempDir dir;
    const auto file = dir.write("file", "x");
    // The folder would lie below a regular file, so it cannot be made. The start still goes on:
    // serve may be called, but no request can reach it.
    auto guard = SingleInstance::acquire(file / "tavrin");
    EXPECT_EQ(guard.role(), InstanceRole::unprotected);
    guard.serve([] { return Presence::window; });
    EXPECT_FALSE(SingleInstance::ask_to_present(file / "tavrin", 100ms));
}

TEST(SingleInstance, FolderFollowsTheRuntimeDirectory)
{
    TempDir dir;
    {
        testing::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
        EXPECT_EQ(instance_folder(), dir / "tavrin");
    }
    testing::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    testing::ScopedEnv config("TAVRIN_CONFIG_DIR", (dir / "cfg").string());
    // The fallback is the configuration folder itself, without a tavrin folder below it.
    EXPECT_EQ(instance_folder(), dir / "cfg");
}

} // namespace
} // namespace tavrin::process_setup
