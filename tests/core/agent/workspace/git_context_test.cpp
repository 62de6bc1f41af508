/*
 * Checks what the workspace prompt learns from git and how the helper processes behind it are
 * started and bounded. The GitRepo tests run real git in a temporary repository, including ones
 * set up to run programs or to stall. The GitCommands tests replace the runner with lambdas that
 * record each request and return canned output, which pins the exact arguments, environment and
 * time limits. The last test runs the system runner itself against small shell commands.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <thread>

#include <fmt/format.h>

#include "agent/workspace/workspace.hpp"
#include "testing/temp_dir.hpp"

using namespace tavrin::agent;
using tavrin::testing::ScopedEnv;
using tavrin::testing::TempDir;
using namespace std::string_literals;

namespace {

// A repository under a temporary folder, with no user or system git configuration.
class GitRepo : public ::testing::Test {
protected:
    // A skip raised in SetUp also keeps the test body from running, so the tests below can take
    // git for granted.
    void SetUp() override
    {
        if (!find_git())
            GTEST_SKIP() << "git is not installed";
    }

    static bool find_git() { return std::system("git --version >/dev/null 2>&1") == 0; }

    // The parentheses put the whole line, with its own && chains, behind the cd and under the
    // redirection. ASSERT_EQ returns only from this helper: a failed command marks the test as
    // failed, but the caller goes on.
    void sh(const std::string& line) const
    {
        auto cmd = fmt::format("cd '{}' && ( {} ) >/dev/null 2>&1", m_dir.path().string(), line);
        ASSERT_EQ(std::system(cmd.c_str()), 0) << line;
    }

    // The identity is passed on the command line because the fixture hides the user's
    // configuration, and git refuses to commit without one. Naming the branch keeps the tests
    // independent of git's default, and the empty commit gives HEAD something to point at.
    void init_with_commit() const
    {
        sh("git init -q -b main . && git -c user.name=t -c user.email=t@t commit -q --allow-empty -m init");
    }

    [[nodiscard]] std::string dir() const { return m_dir.path().string(); }

    // This must stay above m_ceiling, whose initializer reads the path; members are built in
    // declaration order.
    TempDir m_dir;
    // With the user's and the system's settings out of the way, a filter or status option on the
    // machine cannot change the expected output.
    ScopedEnv m_global{"GIT_CONFIG_GLOBAL", "/dev/null"};
    ScopedEnv m_system{"GIT_CONFIG_NOSYSTEM", "1"};
    // Git does not climb into the parent folder when it looks for a repository. Without this,
    // NotARepository would fail if the temporary folder lay inside some other repository.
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
    // A branch without commits still has a name, so the lookup must not depend on HEAD resolving
    // to a commit.
    EXPECT_EQ(git_branch(dir(), m_run), "trunk");
    // Nothing to report is nullopt, not an empty string.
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
    // Git succeeds here but prints an empty name, which has to become nullopt.
    EXPECT_EQ(git_branch(dir(), m_run), std::nullopt);
}

TEST_F(GitRepo, TwentyFiveChangesKeepTheFirstTwentyLinesAsPrinted)
{
    init_with_commit();
    for (int i = 1; i <= 25; ++i)
        m_dir.write(fmt::format("f{:02}.txt", i), "one\n");
    sh("git add . && git -c user.name=t -c user.email=t@t commit -q -m files");
    for (int i = 1; i <= 25; ++i)
        m_dir.write(fmt::format("f{:02}.txt", i), "two\n");
    // Two-digit names make git's sorted listing match the counting order. The first line keeps its
    // leading space, " M f01.txt", so the output must not be trimmed at the front, and nothing is
    // added to say that five lines were cut.
    std::string expected;
    for (int i = 1; i <= 20; ++i)
        expected += fmt::format("{} M f{:02}.txt", i == 1 ? "" : "\n", i);
    EXPECT_EQ(git_short_status(dir(), m_run), expected);
}

TEST_F(GitRepo, RepositoryConfiguredProgramsNeverRun)
{
    init_with_commit();
    // The second driver name contains an equals sign. Git's -c option splits key from value at the
    // first one, so this driver can only be overridden by a route that keeps the two apart, such
    // as the GIT_CONFIG_KEY and GIT_CONFIG_VALUE pairs checked further down.
    m_dir.write(".gitattributes", "a.txt filter=evil\nb.txt filter=we=ird.x\n");
    m_dir.write("a.txt", "a");
    m_dir.write("b.txt", "b");
    sh("git add . && git -c user.name=t -c user.email=t@t commit -q -m t");
    // Each program logs its tag to a file beside the repository.
    auto marker = m_dir.path().parent_path() / (m_dir.path().filename().string() + "-ran");
    // The script lives under .git so that status does not list it as untracked. Its final cat
    // passes the input through, as a clean filter must. The traps are configured after the commit,
    // so the commit does not set them off.
    auto trap = m_dir.write(".git/trap.sh", fmt::format("#!/bin/sh\necho \"$1\" >> '{}'\ncat\n", marker.string()));
    ::chmod(trap.c_str(), 0755);
    sh(fmt::format("git config core.fsmonitor '{} fsmonitor'", trap.string()));
    sh(fmt::format("git config filter.evil.clean '{} clean'", trap.string()));
    // A required filter with a blank command makes git report an error, so blanking the command is
    // not enough: this setting has to be overridden as well.
    sh("git config filter.evil.required true");
    // This driver sits in an included file, so looking only at the text of .git/config would miss
    // it.
    m_dir.write(".git/more.cfg", fmt::format("[filter \"we=ird.x\"]\n\tprocess = {} process\n", trap.string()));
    sh("git config include.path more.cfg");
    // Same size, new content: git must read both files through their drivers.
    for (const char* f : {"a.txt", "b.txt"}) {
        m_dir.write(f, "c");
        // The later time no longer matches the one in git's index. With size and time both as
        // recorded, git could take the files as unchanged without reading them.
        std::filesystem::last_write_time(m_dir / f,
                                         std::filesystem::file_time_type::clock::now() + std::chrono::hours(1));
    }

    // The traps are real: a plain status runs each of them.
    std::system(fmt::format("cd '{}' && git status --short >/dev/null 2>&1", dir()).c_str());
    auto ran = tavrin::testing::read_text(marker);
    for (const char* tag : {"fsmonitor", "clean", "process"})
        ASSERT_NE(ran.find(tag), std::string::npos) << tag << " in " << ran;
    // Cleared here so that the marker can only come back through the calls under test.
    std::filesystem::remove(marker);

    EXPECT_EQ(git_short_status(dir(), m_run), " M a.txt\n M b.txt");
    EXPECT_EQ(git_branch(dir(), m_run), "main");
    // An empty home keeps files from the real one out of the prompt.
    TempDir home;
    auto prompt = build_workspace_context(dir(), std::vector<tavrin::tools::ToolDefinition>{},
                                          WorkspaceEnvironment{.home = home.path().string()});
    EXPECT_NE(prompt.find("- Git status:  M a.txt\n M b.txt\n"), std::string::npos) << prompt.substr(0, 600);
    EXPECT_FALSE(std::filesystem::exists(marker)) << tavrin::testing::read_text(marker);
}

// A copied repository whose configuration includes a FIFO: every git run waits on it.
TEST_F(GitRepo, APromptWaitsOnceForAStalledRepository)
{
    init_with_commit();
    // Opening a FIFO to read blocks until someone opens it to write, and nobody does. It lies
    // beside the repository, so the fixture's folder does not cover it and the test removes it by
    // hand.
    const auto fifo = m_dir.path().parent_path() / (m_dir.path().filename().string() + "-fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    sh(fmt::format("git config include.path '{}'", fifo.string()));
    std::vector<CommandRequest> seen;
    CommandRunner real = system_command_runner();
    CommandRunner run = [&](const CommandRequest& req) {
        seen.push_back(req);
        return real(req);
    };
    const auto start = std::chrono::steady_clock::now();
    auto ctx = gather_workspace_context(dir(), run);
    const auto took = std::chrono::steady_clock::now() - start;
    // Removed before the checks, because the ASSERT below can end the test early.
    std::filesystem::remove(fifo);
    EXPECT_EQ(ctx.git_branch, std::nullopt);
    EXPECT_EQ(ctx.git_short_status, std::nullopt);
    // One run took the prompt's whole bound; nothing of git started after it.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_LE(seen[0].time_limit, prompt_git_time_limit);
    // This bounds the whole gathering, not only its git run.
    EXPECT_LT(took, helper_time_limit);
}

TEST(GitCommands, ThePromptsRunsShareOneBound)
{
    // git config --get-regexp exits with 1 when no key matches, so this status with no output
    // means that there are no filters, not that the listing failed.
    const CommandOutput no_filters{.exit_code = 1};
    // The first run is still going at the bound: nothing else of git starts.
    std::vector<CommandRequest> seen;
    // The answer comes back at once with only the flag set, so the flag itself, not the elapsed
    // time, has to stop further git runs.
    CommandRunner stalled = [&](const CommandRequest& req) -> std::optional<CommandOutput> {
        seen.push_back(req);
        return CommandOutput{.timed_out = true};
    };
    auto ctx = gather_workspace_context("/w", stalled);
    EXPECT_EQ(ctx.git_branch, std::nullopt);
    EXPECT_EQ(ctx.git_short_status, std::nullopt);
    // Counted by program, so the check does not depend on whether other helpers run too.
    EXPECT_EQ(std::ranges::count(seen, std::string("git"), &CommandRequest::program), 1);

    // Each run gets what is left of the one bound.
    seen.clear();
    // Four guard arguments come first, which puts the subcommand at index 4. The same "main" line
    // serves as both the branch and the status.
    CommandRunner slow = [&](const CommandRequest& req) -> std::optional<CommandOutput> {
        seen.push_back(req);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return req.args.size() > 4 && req.args[4] == "config" ? no_filters
                                                              : CommandOutput{.exit_code = 0, .out = "main\n"};
    };
    ctx = gather_workspace_context("/w", slow);
    EXPECT_EQ(ctx.git_branch, "main");
    std::vector<CommandRequest> git;
    std::ranges::copy_if(seen, std::back_inserter(git), [](const CommandRequest& r) { return r.program == "git"; });
    // Two lookups, each a filter listing followed by its command.
    ASSERT_EQ(git.size(), 4u);
    EXPECT_LE(git[0].time_limit, prompt_git_time_limit);
    // Every run sleeps 50 ms, so each limit must be at least that much below the one before: from
    // a bound B, the fourth run gets at most B minus 150 ms. A limit that started afresh for each
    // run would fail here.
    for (size_t i = 1; i < git.size(); ++i)
        EXPECT_LE(git[i].time_limit, git[i - 1].time_limit - std::chrono::milliseconds(50)) << i;
}

TEST(GitCommands, RequestsCarryTheSafetyFlagsAndTheOutputIsShaped)
{
    using S = std::vector<std::string>;
    using Env = std::vector<std::pair<std::string, std::string>>;
    // These come before the subcommand on every run: the first pair blanks the file system monitor
    // program and the second points git at a place with no hooks.
    const S guard = {"-c", "core.fsmonitor=", "-c", "core.hooksPath=/dev/null"};
    const S listing = {"config", "-z", "--name-only", "--show-scope", "--get-regexp", "^filter\\."};
    // Status may not take the optional lock to refresh the index, and git may not stop to ask for
    // a password at the terminal.
    const Env env = {{"GIT_OPTIONAL_LOCKS", "0"}, {"GIT_TERMINAL_PROMPT", "0"}};
    const CommandOutput no_filters{.exit_code = 1};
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
            // The listing is answered separately so that the row's result reaches only the branch
            // and status commands.
            return req.args.size() > guard.size() && req.args[guard.size()] == "config" ? no_filters : c.result;
        };
        EXPECT_EQ(git_branch("/w", run), c.branch);
        EXPECT_EQ(git_short_status("/w", run), c.status);
        // The filters are listed again for each lookup; the first answer is not reused.
        ASSERT_EQ(seen.size(), 4u);
        for (const auto& req : seen) {
            EXPECT_EQ(req.program, "git");
            EXPECT_EQ(req.cwd, "/w");
            EXPECT_GT(req.time_limit, std::chrono::milliseconds(0));
            EXPECT_LE(req.time_limit, prompt_git_time_limit);
            // An exact match: without filters, no GIT_CONFIG entries are added.
            EXPECT_EQ(req.env, env);
        }
        auto with_guard = [&](S args) {
            args.insert(args.begin(), guard.begin(), guard.end());
            return args;
        };
        EXPECT_EQ(seen[0].args, with_guard(listing));
        EXPECT_EQ(seen[1].args, with_guard({"branch", "--show-current"}));
        EXPECT_EQ(seen[2].args, with_guard(listing));
        // Changes inside a submodule's own working tree are left unexamined.
        EXPECT_EQ(seen[3].args, with_guard({"status", "--short", "--ignore-submodules=dirty"}));
    }

    // Every driver the listing names is blanked; a listing that fails stops the command.
    const std::string drivers = "local\0filter.x.clean\0global\0filter.lfs.process\0"s;
    // The listing is scope, NUL, key, NUL, and the s suffix keeps those NULs in the string. One
    // local key, filter.x.clean, leads to overrides for all four settings of that driver, hence a
    // count of 4, while the driver from the global scope is left alone. Exit status 1 with some
    // output, or output without NULs, counts as a failed listing.
    struct Listing {
        std::optional<CommandOutput> answer;
        std::optional<Env> command_env; // nullopt: the command is not run
    } listings[] = {
        {CommandOutput{.exit_code = 0, .out = drivers}, Env{env[0],
                                                            env[1],
                                                            {"GIT_CONFIG_KEY_0", "filter.x.clean"},
                                                            {"GIT_CONFIG_VALUE_0", ""},
                                                            {"GIT_CONFIG_KEY_1", "filter.x.smudge"},
                                                            {"GIT_CONFIG_VALUE_1", ""},
                                                            {"GIT_CONFIG_KEY_2", "filter.x.process"},
                                                            {"GIT_CONFIG_VALUE_2", ""},
                                                            {"GIT_CONFIG_KEY_3", "filter.x.required"},
                                                            {"GIT_CONFIG_VALUE_3", "false"},
                                                            {"GIT_CONFIG_COUNT", "4"}}},
        {std::nullopt, std::nullopt},
        {CommandOutput{.exit_code = 0, .timed_out = true}, std::nullopt},
        {CommandOutput{.exit_code = 128, .err = "fatal: bad config line 1"}, std::nullopt},
        {CommandOutput{.exit_code = 1, .out = "half"}, std::nullopt},
        {CommandOutput{.exit_code = 0, .out = "local\nfilter.x.clean\n"}, std::nullopt},
    };
    for (const auto& l : listings) {
        std::vector<CommandRequest> seen;
        CommandRunner run = [&](const CommandRequest& req) -> std::optional<CommandOutput> {
            seen.push_back(req);
            // The first request is the listing; whatever follows is the command itself.
            if (seen.size() == 1)
                return l.answer;
            return CommandOutput{.exit_code = 0, .out = "main\n"};
        };
        EXPECT_EQ(git_branch("/w", run), l.command_env ? std::optional<std::string>("main") : std::nullopt);
        // After a failed listing the command must not be started at all, since a driver could
        // still be active.
        ASSERT_EQ(seen.size(), l.command_env ? 2u : 1u);
        if (l.command_env) {
            EXPECT_EQ(seen[1].env, *l.command_env);
        }
    }
}

TEST(SystemCommandRunner, BoundedAndReportsWhatRan)
{
    TempDir dir;
    CommandRunner run = system_command_runner();
    // The limit is a hundredth of the sleep, so only a runner that cuts the child short returns
    // quickly.
    auto slow = run(
        CommandRequest{.program = "/bin/sh", .args = {"-c", "sleep 20"}, .time_limit = std::chrono::milliseconds(200)});
    ASSERT_TRUE(slow);
    EXPECT_TRUE(slow->timed_out);

    auto ok = run(CommandRequest{.program = "/bin/sh",
                                 .args = {"-c", "pwd; echo \"$EXTRA\" >&2; exit 3"},
                                 .cwd = dir.path(),
                                 .env = {{"EXTRA", "set"}}});
    ASSERT_TRUE(ok);
    EXPECT_FALSE(ok->timed_out);
    EXPECT_EQ(ok->exit_code, 3);
    // The temporary path may lead through a symbolic link, while the shell prints the resolved
    // folder.
    EXPECT_EQ(ok->out, std::filesystem::canonical(dir.path()).string() + "\n");
    EXPECT_EQ(ok->err, "set\n");

    // A program that cannot start gives nullopt, which sets it apart from one that ran and failed.
    EXPECT_EQ(run(CommandRequest{.program = "tavrin-no-such-program-here"}), std::nullopt);
}
