/*
 * Exercises the git helpers in two ways: against real repositories in a temporary folder, and
 * against a fake runner that records requests and returns prepared output. The fixture builds a
 * repository with shell commands, then hands its folder and the real runner to git_branch and
 * git_short_status. The fake runner shows what real runs cannot: the exact arguments, environment
 * and time limit, and how odd output is shaped. The last test drives the real runner with /bin/sh
 * to check its time limit, streams, exit code and start failure.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include <fmt/format.h>

#include "agent/workspace.hpp"
#include "testing/temp_dir.hpp"

using namespace tavrin::agent;
using tavrin::testing::ScopedEnv;
using tavrin::testing::TempDir;

namespace {

// A repository under a temporary folder, with no user or system git configuration.
class GitRepo : public ::testing::Test {
protected:
    // A skip raised in SetUp also keeps the test body from running, so the tests below may assume
    // that git exists.
    void SetUp() override
    {
        if (!find_git())
            GTEST_SKIP() << "git is not installed";
    }

    static bool find_git() { return std::system("git --version >/dev/null 2>&1") == 0; }

    // The parentheses make the redirection cover the whole line, even when it chains commands with
    // &&. The folder is put in single quotes, so its path must not contain one.
    void sh(const std::string& line) const
    {
        auto cmd = fmt::format("cd '{}' && ( {} ) >/dev/null 2>&1", m_dir.path().string(), line);
        ASSERT_EQ(std::system(cmd.c_str()), 0) << line;
    }

    void init_with_commit() const
    {
        // The name and address go in through -c because the fixture hides the configuration they
        // would normally come from, and git refuses to commit without an identity.
        sh("git init -q -b main . && git -c user.name=t -c user.email=t@t commit -q --allow-empty -m init");
    }

    [[nodiscard]] std::string dir() const { return m_dir.path().string(); }

    // Has to be declared before m_ceiling, whose initialiser reads this path; members are
    // initialised in order of declaration.
    TempDir m_dir;
    ScopedEnv m_global{"GIT_CONFIG_GLOBAL", "/dev/null"};
    ScopedEnv m_system{"GIT_CONFIG_NOSYSTEM", "1"};
    // Stops git from searching above the temporary folder. Without it a repository further up
    // would be found, and NotARepository could see a branch.
    ScopedEnv m_ceiling{"GIT_CEILING_DIRECTORIES", m_dir.path().parent_path().string()};
    CommandRunner m_run = system_command_runner();
};

} // namespace

TEST_F(GitRepo, NotARepository)
{
    EXPECT_EQ(git_branch(dir(), m_run), std::nullopt);
    EXPECT_EQ(git_short_status(dir(), m_run), std::nullopt);
}

TEST_F(GitRepo, NoCommitsYet)
{
    sh("git init -q -b trunk .");
    // An unborn branch already has a name, so a branch is reported although HEAD points at no
    // commit yet.
    EXPECT_EQ(git_branch(dir(), m_run), "trunk");
    // A status with no lines is given as no value, not as an empty string.
    EXPECT_EQ(git_short_status(dir(), m_run), std::nullopt);
    m_dir.write("new.txt", "x");
    EXPECT_EQ(git_short_status(dir(), m_run), "?? new.txt");
}

TEST_F(GitRepo, CleanRepositoryHasABranchButNoStatus)
{
    init_with_commit();
    sh("git checkout -q -b feature/x");
    EXPECT_EQ(git_branch(dir(), m_run), "feature/x");
    EXPECT_EQ(git_short_status(dir(), m_run), std::nullopt);
}

TEST_F(GitRepo, DetachedHeadHasNoBranch)
{
    init_with_commit();
    sh("git checkout -q --detach HEAD");
    EXPECT_EQ(git_branch(dir(), m_run), std::nullopt);
}

TEST_F(GitRepo, TwentyFiveChangesKeepTheFirstTwentyLinesAsPrinted)
{
    init_with_commit();
    for (int i = 1; i <= 25; ++i)
        m_dir.write(fmt::format("f{:02}.txt", i), "one\n");
    // The files are committed first so that the second write shows as a modification. The numbers
    // are padded to two digits, which makes git's order by path match the order of the loop.
    sh("git add . && git -c user.name=t -c user.email=t@t commit -q -m files");
    for (int i = 1; i <= 25; ++i)
        m_dir.write(fmt::format("f{:02}.txt", i), "two\n");
    std::string expected;
    // The space before the first M belongs to the status columns and has to survive. The five
    // further changes are dropped without a trailing note.
    for (int i = 1; i <= 20; ++i)
        expected += fmt::format("{} M f{:02}.txt", i == 1 ? "" : "\n", i);
    EXPECT_EQ(git_short_status(dir(), m_run), expected);
}

TEST_F(GitRepo, RepositoryConfiguredProgramsNeverRun)
{
    init_with_commit();
    m_dir.write("tracked.txt", "a");
    sh("git add tracked.txt && git -c user.name=t -c user.email=t@t commit -q -m t");
    // Lies beside the repository and not in it, so the marker itself never shows up in a status.
    auto marker = m_dir.path().parent_path() / (m_dir.path().filename().string() + "-fsmonitor-ran");
    // Kept under .git so that the script is not listed as an untracked file.
    auto hook = m_dir.write(".git/trap.sh", fmt::format("#!/bin/sh\ntouch '{}'\nexit 1\n", marker.string()));
    ::chmod(hook.c_str(), 0755);
    sh(fmt::format("git config core.fsmonitor '{}'", hook.string()));

    // The trap is real: a plain status runs it.
    sh("git status --short");
    // Proves that the hook works in this setup; otherwise its absence at the end would show
    // nothing.
    ASSERT_TRUE(std::filesystem::exists(marker));
    std::filesystem::remove(marker);

    m_dir.write("tracked.txt", "b");
    EXPECT_EQ(git_short_status(dir(), m_run), " M tracked.txt");
    EXPECT_EQ(git_branch(dir(), m_run), "main");
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(GitCommands, RequestsCarryTheSafetyFlagsAndTheOutputIsShaped)
{
    // Branch output is trimmed at both ends, while status keeps its spaces and loses only line
    // ends. So two spaces, main and one space give main as the branch but stay unchanged as
    // status. In the CRLF row the status has three lines, the last one empty, joined with plain
    // LF. Output from a run that timed out is discarded, and an invalid byte becomes the
    // replacement character U+FFFD.
    struct Case {
        std::optional<CommandOutput> result;
        std::optional<std::string> branch;
        std::optional<std::string> status;
    } cases[] = {
        {std::nullopt, std::nullopt, std::nullopt}, // git cannot start
        {CommandOutput{.exit_code = 128, .err = "fatal: not a git repository"}, std::nullopt, std::nullopt},
        {CommandOutput{.exit_code = 1, .out = "  main \n"}, "main", "  main "}, // exit status is not looked at
        {CommandOutput{.exit_code = 0, .out = " M a\r\n?? b\n\n"}, "M a\r\n?? b", " M a\n?? b\n"},
        {CommandOutput{.exit_code = 0, .timed_out = true, .out = "main\n"}, std::nullopt, std::nullopt},
        {CommandOutput{.exit_code = 0, .out = "x\xFFy\n"}, "x\xEF\xBF\xBDy", "x\xEF\xBF\xBDy"},
    };
    for (const auto& c : cases) {
        std::vector<CommandRequest> seen;
        CommandRunner run = [&](const CommandRequest& req) {
            seen.push_back(req);
            return c.result;
        };
        EXPECT_EQ(git_branch("/w", run), c.branch);
        EXPECT_EQ(git_short_status("/w", run), c.status);
        // One request per helper, branch first; the checks by index below rely on this.
        ASSERT_EQ(seen.size(), 2u);
        for (const auto& req : seen) {
            EXPECT_EQ(req.program, "git");
            EXPECT_EQ(req.cwd, "/w");
            EXPECT_EQ(req.time_limit, std::chrono::milliseconds(30000));
            // The first setting keeps git status from taking the index lock just to refresh it,
            // and the second makes git fail instead of waiting for typed credentials.
            EXPECT_EQ(req.env, (std::vector<std::pair<std::string, std::string>>{{"GIT_OPTIONAL_LOCKS", "0"},
                                                                                  {"GIT_TERMINAL_PROMPT", "0"}}));
        }
        using S = std::vector<std::string>;
        // The empty fsmonitor value overrides a program set in the repository, and /dev/null as
        // the hooks path leaves no hook to find. The options have to stand before the subcommand.
        EXPECT_EQ(seen[0].args, (S{"-c", "core.fsmonitor=", "-c", "core.hooksPath=/dev/null", "branch", "--show-current"}));
        EXPECT_EQ(seen[1].args, (S{"-c", "core.fsmonitor=", "-c", "core.hooksPath=/dev/null", "status", "--short"}));
    }
}

TEST(SystemCommandRunner, BoundedAndReportsWhatRan)
{
    TempDir dir;
    CommandRunner run = system_command_runner();
    // The sleep is a hundred times longer than the limit, so a slow machine cannot make it finish
    // in time.
    auto slow = run(CommandRequest{.program = "/bin/sh", .args = {"-c", "sleep 20"},
                                   .time_limit = std::chrono::milliseconds(200)});
    ASSERT_TRUE(slow);
    EXPECT_TRUE(slow->timed_out);

    // One command shows the working folder, the added variable, the exit code and the separation
    // of the two output streams.
    auto ok = run(CommandRequest{.program = "/bin/sh", .args = {"-c", "pwd; echo \"$EXTRA\" >&2; exit 3"},
                                 .cwd = dir.path(), .env = {{"EXTRA", "set"}}});
    ASSERT_TRUE(ok);
    EXPECT_FALSE(ok->timed_out);
    EXPECT_EQ(ok->exit_code, 3);
    // The path is resolved first because the temporary folder may itself be reached through a
    // link.
    EXPECT_EQ(ok->out, std::filesystem::canonical(dir.path()).string() + "\n");
    EXPECT_EQ(ok->err, "set\n");

    // A program that cannot be started gives no result, unlike one that runs and exits with an
    // error.
    EXPECT_EQ(run(CommandRequest{.program = "tavrin-no-such-program-here"}), std::nullopt);
}
