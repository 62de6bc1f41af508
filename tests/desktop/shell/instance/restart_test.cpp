// The restart the page may ask for: refused, with nothing ended, unless this process
// installed an update; then the installed file runs in this process with the original
// arguments, after what holds the instance lock was released. Each case runs in a
// child process: the update state is the process's own, and a restart replaces it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "process/child_environment.hpp"
#include "shell/instance/restart.hpp"
#include "testing/temp_dir.hpp"
#include "update/update_state.hpp"

using namespace tavrin;
using tavrin::testing::read_text;
using tavrin::testing::TempDir;

namespace {

// Runs `body` in a child and gives its exit status (-1 when it did not exit).
template<typename Body>
int in_child(Body body)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        body();
        ::_exit(0);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace

TEST(Restart, RefusedWithoutAnInstallOfThisProcessAndWhileOneRuns)
{
    const int status = in_child([] {
        auto& state = update::process_update_state();
        auto refused = shell::request_restart();
        if (refused || refused.error().message != "cannot restart: no update has been installed")
            ::_exit(10);
        if (shell::restart_requested())
            ::_exit(11);
        if (state.claim() != update::UpdateState::Claim::claimed)
            ::_exit(12);
        refused = shell::request_restart();
        if (refused || refused.error().message != "cannot restart: an update is being installed")
            ::_exit(13);
        // A failed install leaves nothing to restart into either.
        state.finish(std::nullopt);
        if (shell::request_restart() || shell::restart_requested())
            ::_exit(14);
        bool released = false;
        shell::restart_now([&] { released = true; });
        if (released)
            ::_exit(15);
    });
    EXPECT_EQ(status, 0);
}

TEST(Restart, AfterAnInstallTheInstalledFileRunsWithTheArgumentsInThisProcess)
{
    TempDir dir;
    const auto out = dir / "ran.txt";
    const auto released = dir / "released.txt";
    const auto program =
        dir.write("bin/tavrin", "#!/bin/sh\n[ -e '" + released.string() +
                                    "' ] || exit 3\nprintf '%s\\n' \"$$\" \"$@\" > '" + out.string() + "'\n");
    std::filesystem::permissions(program, std::filesystem::perms(0755));

    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<std::string> args = {"tavrin", "--flag", "two words"};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        shell::remember_arguments(static_cast<int>(argv.size()), argv.data());
        update::process_update_state().finish(update::InstalledUpdate{"9.9.9", program});
        if (!shell::request_restart() || !shell::restart_requested())
            ::_exit(20);
        shell::restart_now([&] { ::close(::creat(released.c_str(), 0600)); });
        ::_exit(21); // the exec failed
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The script ran as the same process, with the arguments after the program's name.
    EXPECT_EQ(read_text(out), std::to_string(pid) + "\n--flag\ntwo words\n");
}

// The program started again is the user's program: it gets its keys, and what we set
// for ourselves it sets again as its own.
TEST(Restart, TheRestartedProgramGetsTheUsersEnvironmentWithItsKeys)
{
    TempDir dir;
    const auto out = dir / "env.txt";
    const auto program = dir.write("bin/tavrin", "#!/bin/sh\nenv > '" + out.string() + "'\n");
    std::filesystem::permissions(program, std::filesystem::perms(0755));

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("TAVRIN_LLM_API_KEY", "sk-app-own-key-0123456789", 1);
        ::unsetenv("TAVRIN_RESTART_OWN_SETTING");
        process::set_own_default("TAVRIN_RESTART_OWN_SETTING", "ours");
        update::process_update_state().finish(update::InstalledUpdate{"9.9.9", program});
        if (!shell::request_restart())
            ::_exit(20);
        shell::restart_now([] {});
        ::_exit(21);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const auto env = read_text(out);
    EXPECT_NE(env.find("TAVRIN_LLM_API_KEY=sk-app-own-key-0123456789\n"), std::string::npos) << env;
    EXPECT_EQ(env.find("TAVRIN_RESTART_OWN_SETTING"), std::string::npos) << env;
}
