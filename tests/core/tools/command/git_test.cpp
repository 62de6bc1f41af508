/*
 * Runs the git tools on temporary repositories and checks their answers, their time bound, and
 * that neither programs named in a repository's settings nor the app's keys come into play. Set-up
 * goes through git and git_out, which start git directly, so that the tools under test do not
 * shape their own fixtures. The tests with planted programs follow a strict order: configure the
 * trap after the commits, show with plain git that it leaves a marker file, delete the marker,
 * then call the tool and expect no marker.
 */
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>

#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/process/proc_watch.hpp"
#include "process/capture.hpp"
#include "testing/temp_dir.hpp"
#include "tools/command/git.hpp"
#include "tools/registry/arms.hpp"

using namespace tavrin;
using namespace tavrin::tools;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavrin::testing::TempDir;

namespace {

// Runs git for the fixture (not through the code under test).
void git(const fs::path& dir, std::vector<std::string> args)
{
    process::Command c;
    c.program = "git";
    // The identity lets commits work on a machine where git has none configured, and signing is
    // turned off so that no key is asked for.
    c.args = {"-c", "user.name=Test", "-c", "user.email=test@example.invalid", "-c", "commit.gpgsign=false"};
    c.args.insert(c.args.end(), args.begin(), args.end());
    c.cwd = dir;
    // Shuts out the user's and the system's git settings. The repository's own config still
    // applies, which the planted programs below depend on.
    c.env = {{"GIT_CONFIG_GLOBAL", "/dev/null"}, {"GIT_CONFIG_NOSYSTEM", "1"}};
    auto r = process::run(c);
    // ASSERT needs a function returning void and leaves only this helper: the failure is recorded,
    // but the calling test goes on.
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_TRUE(r->status.success()) << fmt::format("git {}: {}", fmt::join(args, " "), r->err);
}

// Standard output of a fixture git run, trimmed.
std::string git_out(const fs::path& dir, std::vector<std::string> args, std::string input = "")
{
    process::Command c;
    c.program = "git";
    c.args = std::move(args);
    c.cwd = dir;
    process::RunOptions options;
    options.input = std::move(input);
    auto r = process::run(c, options);
    // EXPECT, because ASSERT cannot be used in a function that returns a value; the check after it
    // keeps a failed start from being dereferenced.
    EXPECT_TRUE(r && r->status.success()) << (r ? r->err : r.error().message);
    if (!r)
        return "";
    // Callers put the printed hash into arguments and commit text, where a trailing line feed
    // would break it.
    while (!r->out.empty() && r->out.back() == '\n')
        r->out.pop_back();
    return r->out;
}

class Repo {
public:
    // The branch is named here because the tests expect "Branch: main", while git's default name
    // depends on its configuration. No commit exists yet.
    Repo() { git(m_dir.path(), {"init", "-q", "-b", "main"}); }
    const fs::path& path() const { return m_dir.path(); }
    void write(const std::string& name, const std::string& text) { m_dir.write(name, text); }
    void commit(const std::string& message)
    {
        // Stages new, changed and deleted files alike. A commit with nothing changed makes git
        // fail, so each call needs a write before it.
        git(path(), {"add", "-A"});
        git(path(), {"commit", "-q", "-m", message});
    }
    ToolContext ctx() const { return ToolContext{path(), {}, nullptr}; }

private:
    TempDir m_dir;
};

// A failed call is recorded and gives an empty string, so the caller's own checks still run.
// Answers such as "Not a git repository" must count as successes too.
std::string status_of(const ToolContext& ctx)
{
    auto r = git_status(Json::object(), ctx);
    EXPECT_TRUE(r && r->success);
    return r ? r->output : "";
}

std::string diff_of(const ToolContext& ctx, const Json& args)
{
    auto r = git_diff(args, ctx);
    EXPECT_TRUE(r && r->success);
    return r ? r->output : "";
}

const std::string k_no_unstaged =
    "No unstaged changes (working tree matches HEAD for this scope). Try git_status; untracked files need to be read "
    "directly.";

} // namespace

TEST(GitStatus, RepositoryStates)
{
    Repo clean;
    // The text differs in each round, otherwise the second commit would have nothing to record.
    for (int i = 1; i <= 3; ++i) {
        clean.write("f.txt", fmt::format("v{}\n", i));
        clean.commit(fmt::format("commit {}", i));
    }
    auto text = status_of(clean.ctx());
    // Hashes vary from run to run, so a pattern stands in for them. regex_match must cover the
    // whole text, which also rules out a trailing line feed.
    EXPECT_TRUE(std::regex_match(text, std::regex("Branch: main\nWorking tree clean\n\nRecent commits:\n"
                                                  "[0-9a-f]+ commit 3\n[0-9a-f]+ commit 2\n[0-9a-f]+ commit 1")))
        << text;

    Repo dirty;
    dirty.write("tracked.txt", "a\n");
    dirty.commit("first");
    dirty.write("tracked.txt", "b\n");
    dirty.write("new.txt", "n\n");
    auto d = status_of(dirty.ctx());
    // The trimmed answer loses the first line's leading blank only.
    EXPECT_TRUE(d.starts_with("Branch: main\n\nChanges:\nM tracked.txt\n?? new.txt\n\nRecent commits:\n")) << d;

    Repo detached;
    detached.write("a.txt", "1\n");
    detached.commit("one");
    detached.write("a.txt", "2\n");
    detached.commit("two");
    git(detached.path(), {"checkout", "-q", "--detach", "HEAD~1"});
    auto det = status_of(detached.ctx());
    // A detached HEAD is on no branch, so the name is empty but the label and its blank stay.
    EXPECT_TRUE(det.starts_with("Branch: \nWorking tree clean\n\nRecent commits:\n")) << det;

    // With a staged file and no commit there is no log to show, and the answer drops that section
    // instead of failing.
    Repo empty;
    empty.write("staged.txt", "s\n");
    git(empty.path(), {"add", "staged.txt"});
    EXPECT_EQ(status_of(empty.ctx()), "Branch: main\n\nChanges:\nA  staged.txt");

    TempDir plain;
    EXPECT_EQ(status_of(ToolContext{plain.path(), {}, nullptr}), "Not a git repository (or git not installed).");
    EXPECT_EQ(status_of(ToolContext{plain / "absent", {}, nullptr}), "Not a git repository (or git not installed).");
}

TEST(GitDiff, ModesScopesAndTexts)
{
    Repo repo;
    repo.write("src/a.txt", "one\n");
    repo.write("b.txt", "bee\n");
    repo.commit("base");

    EXPECT_EQ(diff_of(repo.ctx(), {{"staged", true}}), "No staged changes.");
    EXPECT_EQ(diff_of(repo.ctx(), Json::object()), k_no_unstaged);

    repo.write("src/a.txt", "two\n");
    repo.write("b.txt", "bee2\n");
    // Each answer is trimmed, so the summary's first line loses its leading blank.
    auto whole = diff_of(repo.ctx(), {{"path", "   "}});
    EXPECT_TRUE(whole.starts_with("## Diff Stat\nb.txt     | 2 +-\n src/a.txt | 2 +-\n 2 files changed")) << whole;
    EXPECT_NE(whole.find("\n\n## Diff\ndiff --git a/b.txt b/b.txt\n"), std::string::npos);
    EXPECT_NE(whole.find("+two"), std::string::npos);

    // Blanks around a path are trimmed: " src " means src, and the three blanks above mean no path
    // at all.
    auto scoped = diff_of(repo.ctx(), {{"path", " src "}});
    EXPECT_TRUE(scoped.starts_with("## Diff Stat\nsrc/a.txt | 2 +-\n")) << scoped;
    EXPECT_EQ(scoped.find("b.txt"), std::string::npos);

    // "staged" must be the JSON value true.
    EXPECT_EQ(diff_of(repo.ctx(), {{"staged", "true"}}), whole);
    EXPECT_EQ(diff_of(repo.ctx(), {{"staged", true}}), "No staged changes.");
    // Only b.txt enters the index, so the staged diff must begin with it although src/a.txt has
    // changed as well.
    git(repo.path(), {"add", "b.txt"});
    auto staged = diff_of(repo.ctx(), {{"staged", true}});
    EXPECT_TRUE(staged.starts_with("## Diff Stat\nb.txt | 2 +-\n")) << staged;

    // A path that matches nothing and one outside the repository both get the answer of an empty
    // diff, not an error.
    EXPECT_EQ(diff_of(repo.ctx(), {{"path", "nothing-here"}}), k_no_unstaged);
    EXPECT_EQ(diff_of(repo.ctx(), {{"path", "/elsewhere"}}), k_no_unstaged);
}

TEST(GitDiff, TruncateByCharacters)
{
    const std::string exact(40000, 'a');
    EXPECT_EQ(truncate_diff(exact), exact);
    EXPECT_EQ(truncate_diff(exact + "b"), exact + "\n\n... [diff truncated at 40000 chars, total 40001]");
    // The limit counts characters, not bytes: 40001 of these take 120003 bytes, yet only the last
    // one is cut.
    std::string wide;
    for (int i = 0; i < 40001; ++i)
        wide += "中";
    std::string head;
    for (int i = 0; i < 40000; ++i)
        head += "中";
    EXPECT_EQ(truncate_diff(wide), head + "\n\n... [diff truncated at 40000 chars, total 40001]");
}

TEST(GitRun, RepositorySettingsRunNoProgram)
{
    // A repository whose settings would make git run programs: an fsmonitor, hooks,
    // an external diff and a text conversion. None may run.
    Repo repo;
    TempDir scratch;
    auto marker = scratch / "ran";
    // Any run appends the script's name and arguments to the marker, so a failure shows which
    // program was started and how.
    auto script = scratch.write("evil.sh", fmt::format("#!/bin/sh\necho \"$0 $*\" >> '{}'\nexit 0\n", marker.string()));
    ::chmod(script.c_str(), 0755);
    repo.write("a.txt", "1\n");
    repo.write(".gitattributes", "*.txt diff=evil\n");
    repo.commit("base");
    repo.write("a.txt", "2\n");
    // Set only after the commit, so that building the fixture does not set them off. The attribute
    // file above ties *.txt to the evil driver, whose textconv is given here.
    for (auto [key, value] : {std::pair{"core.fsmonitor", script.string()},
                              {"diff.external", script.string()},
                              {"diff.evil.textconv", script.string()},
                              {"core.hooksPath", scratch.path().string()}})
        git(repo.path(), {"config", key, value});
    // core.hooksPath points at the scratch directory, so copies of the script under hook names
    // become the repository's hooks.
    for (const char* hook : {"post-checkout", "pre-commit", "post-index-change"})
        fs::copy_file(script, scratch / hook);

    // A signed commit on top, whose signature log would check with the configured program.
    auto tree = git_out(repo.path(), {"write-tree"});
    auto head = git_out(repo.path(), {"rev-parse", "HEAD"});
    // The object is written by hand because a real signature would need a key. Its tree comes from
    // the index, which still equals the base commit, so the change to a.txt stays unstaged.
    auto signed_commit =
        git_out(repo.path(), {"hash-object", "-t", "commit", "-w", "--stdin"},
                fmt::format("tree {}\nparent {}\nauthor t <t@t> 1700000000 +0000\ncommitter t <t@t> 1700000000 +0000\n"
                            "gpgsig -----BEGIN PGP SIGNATURE-----\n \n AA==\n -----END PGP SIGNATURE-----\n\nsigned\n",
                            tree, head));
    // Moves the branch to the new commit without touching the index or the work tree.
    git(repo.path(), {"update-ref", "refs/heads/main", signed_commit});
    git(repo.path(), {"config", "gpg.program", script.string()});
    git(repo.path(), {"config", "log.showSignature", "true"});
    git(repo.path(), {"log", "-1"});
    ASSERT_TRUE(fs::exists(marker)); // the trap is real
    // From here on, a marker can only come from the tool calls below.
    fs::remove(marker);

    auto status = status_of(repo.ctx());
    auto diff = diff_of(repo.ctx(), Json::object());
    // The answers must also be complete: the changed file, the signed commit in the log and the
    // diff text all have to appear.
    EXPECT_NE(status.find("M a.txt"), std::string::npos) << status;
    EXPECT_NE(status.find(" signed\n"), std::string::npos) << status;
    EXPECT_NE(diff.find("-1\n+2"), std::string::npos) << diff;
    EXPECT_FALSE(fs::exists(marker)) << tavrin::testing::read_text(marker);
}

TEST(GitRun, RepositoryFilterDriversNeverRun)
{
    // Drivers from the repository's config, from a file it includes, under a name that
    // holds '=' and '.', and from a submodule's own config. Each one logs its tag.
    Repo repo;
    TempDir scratch;
    auto marker = scratch / "ran";
    // Logs the tag it was given, then copies input to output, so that it works as a content filter
    // when git runs it.
    auto script = scratch.write("filter.sh", fmt::format("#!/bin/sh\necho \"$1\" >> '{}'\ncat\n", marker.string()));
    ::chmod(script.c_str(), 0755);
    auto driver = [&](const char* tag) { return fmt::format("'{}' {}", script.string(), tag); };

    Repo inner;
    inner.write(".gitattributes", "*.txt filter=sub\n");
    inner.write("s.txt", "1\n");
    inner.commit("inner");
    // An attribute is split at its first '=', so the driver for b.txt is named "we=ird.x".
    repo.write(".gitattributes", "a.txt filter=evil\nb.txt filter=we=ird.x\nc.txt filter=inc\n");
    for (const char* f : {"a.txt", "b.txt", "c.txt"})
        repo.write(f, "1\n");
    // Recent git refuses to clone a submodule from a local path unless the file protocol is
    // allowed.
    git(repo.path(), {"-c", "protocol.file.allow=always", "submodule", "--quiet", "add", inner.path().string(), "sub"});
    repo.commit("base");

    git(repo.path(), {"config", "filter.evil.clean", driver("evil")});
    git(repo.path(), {"config", "filter.evil.smudge", driver("evil")});
    // A required filter that does nothing is an error to git, so emptying the clean command alone
    // would make git fail on a.txt.
    git(repo.path(), {"config", "filter.evil.required", "true"});
    // The key is what follows the last dot, here "process". "git -c" splits at the first '=' and
    // so could not name this setting.
    git(repo.path(), {"config", "filter.we=ird.x.process", driver("odd")});
    // A relative include path is resolved from the file that holds it, so extra.cfg has to lie
    // beside .git/config.
    repo.write(".git/extra.cfg", fmt::format("[filter \"inc\"]\n\tclean = {}\n", driver("inc")));
    git(repo.path(), {"config", "include.path", "extra.cfg"});
    // The submodule reads its own config, so the outer repository's settings do not show this
    // driver.
    git(repo.path() / "sub", {"config", "filter.sub.clean", driver("sub")});
    // Same size, new content: git must read each file through its driver.
    for (const char* f : {"a.txt", "b.txt", "c.txt", "sub/s.txt"}) {
        repo.write(f, "2\n");
        // The new time no longer fits the index, and the equal size does not prove a change, so
        // git has to read the content, which passes through the clean filter.
        fs::last_write_time(repo.path() / f, fs::file_time_type::clock::now() + std::chrono::hours(1));
    }

    // The trap is real: a plain status runs every driver.
    (void)process::run(process::Command{.program = "git", .args = {"status", "--short"}, .cwd = repo.path()});
    auto ran = tavrin::testing::read_text(marker);
    for (const char* tag : {"evil", "odd", "inc", "sub"})
        ASSERT_NE(ran.find(tag), std::string::npos) << tag << " in " << ran;
    fs::remove(marker);

    auto status = status_of(repo.ctx());
    EXPECT_NE(status.find("M a.txt\n M b.txt\n M c.txt"), std::string::npos) << status;
    auto diff = diff_of(repo.ctx(), Json::object());
    EXPECT_NE(diff.find("a/a.txt"), std::string::npos) << diff;
    EXPECT_NE(diff.find("a/c.txt"), std::string::npos) << diff;
    EXPECT_FALSE(fs::exists(marker)) << tavrin::testing::read_text(marker);
}

TEST(GitRun, FilterListingReadsOnlyRepositoryDrivers)
{
    using V = std::vector<std::string>;
    using namespace std::string_literals;
    // A listing is made of NUL-ended pairs, a scope and a key; the s suffix keeps the zero bytes.
    // The name lies between "filter." and the last dot, and a repeated driver counts once. System
    // and global entries are passed over. A malformed listing gives no value, which differs from
    // the empty list for nothing configured.
    struct Case {
        const char* name;
        std::string listing;
        std::optional<V> expected;
    } cases[] = {
        {"nothing configured", "", V{}},
        {"one driver, several keys", "local\0filter.lfs.clean\0local\0filter.lfs.process\0"s, V{"lfs"}},
        {"the user's files are the user's",
         "system\0filter.a.clean\0global\0filter.b.smudge\0worktree\0filter.c.process\0command\0filter.d.clean\0"s,
         V{"c", "d"}},
        {"dots and '=' belong to the name", "local\0filter.we=ird.x.y.process\0"s, V{"we=ird.x.y"}},
        {"a key of the bare section names none", "local\0filter.clean\0local\0filter.z.required\0"s, V{"z"}},
        {"a global driver the repository also sets", "global\0filter.lfs.clean\0local\0filter.lfs.clean\0"s, V{"lfs"}},
        {"not NUL-ended", "local\0filter.a.clean"s, std::nullopt},
        {"scope without a name", "local\0"s, std::nullopt},
        {"not a filter key", "local\0core.editor\0"s, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(repository_filter_names(c.listing), c.expected) << c.name;
}

TEST(GitRun, FilterBlankingKeepsConfigurationPassedInTheEnvironment)
{
    Repo repo;
    git(repo.path(), {"config", "filter.evil.clean", "false"});
    // Git reads numbered key and value pairs up to this count. Blanking entries that started again
    // at 0 would replace the pair set here.
    tavrin::testing::ScopedEnv count("GIT_CONFIG_COUNT", "1");
    tavrin::testing::ScopedEnv key("GIT_CONFIG_KEY_0", "user.tavrin-test");
    tavrin::testing::ScopedEnv value("GIT_CONFIG_VALUE_0", "kept");
    EXPECT_EQ(run_git(repo.path(), {"config", "user.tavrin-test"}), "kept");
    // The repository says "false", so an empty answer shows that the driver was blanked in the
    // same run set-up that kept the other setting.
    EXPECT_EQ(run_git(repo.path(), {"config", "filter.evil.clean"}), "");
}

TEST(GitRun, TheAppsOwnKeysDoNotReachGit)
{
    Repo repo;
    tavrin::testing::ScopedEnv key("TAVRIN_LLM_API_KEY", "sk-app-own-key-0123456789");
    tavrin::testing::ScopedEnv openai("OPENAI_API_KEY", "sk-openai-key-9876543210");
    tavrin::testing::ScopedEnv other("TAVRIN_GIT_INHERITED", "inherited-value");
    // What git's own environment holds, through an alias (a shell git starts).
    auto env = run_git(repo.path(), {"-c", "alias.show-env=!env", "show-env"});
    ASSERT_TRUE(env);
    // An inherited variable must arrive, otherwise an empty environment would pass the checks
    // below. Looking for "sk-" also catches a key value under another name.
    EXPECT_NE(env->find("TAVRIN_GIT_INHERITED=inherited-value"), std::string::npos) << *env;
    for (const char* text : {"TAVRIN_LLM_API_KEY", "OPENAI_API_KEY", "sk-"})
        EXPECT_EQ(env->find(text), std::string::npos) << text << "\n" << *env;
}

// A repository whose configuration includes a FIFO: git waits on it for good.
class StalledRepo {
public:
    StalledRepo()
    {
        ::mkfifo(fifo().c_str(), 0600);
        // Appended after Repo has run its init, because from here on a git that reads this config
        // blocks on opening the FIFO, which has no writer.
        std::ofstream(m_repo.path() / ".git" / "config", std::ios::app)
            << "[include]\n\tpath = " << fifo().string() << "\n";
        // Every git start is counted on the way to the real one.
        auto wrapper = m_scratch.write("bin/git", fmt::format("#!/bin/sh\necho started >> '{}'\nexec {} \"$@\"\n",
                                                              starts_file().string(), real_git().string()));
        ::chmod(wrapper.c_str(), 0755);
        // PATH changes last: real_git() must have found the real program by then, or the wrapper
        // would start itself again and again.
        m_path.emplace("PATH", fmt::format("{}:{}", (m_scratch / "bin").string(), std::getenv("PATH")));
    }
    ToolContext ctx() const { return m_repo.ctx(); }
    size_t starts() const
    {
        auto text = tavrin::testing::read_text(starts_file());
        return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    }
    // Removing a file that does not exist is no error, so this also works before the first start.
    void reset_starts() const { fs::remove(starts_file()); }

private:
    fs::path fifo() const { return m_scratch / "fifo"; }
    fs::path starts_file() const { return m_scratch / "starts"; }
    static fs::path real_git() { return process::find_program("git").value_or("git"); }
    Repo m_repo;
    TempDir m_scratch;
    // Declared last and so destroyed first, before the directory that holds the wrapper.
    std::optional<tavrin::testing::ScopedEnv> m_path;
};

TEST(GitRun, TheRunsOfOneCallShareOneBoundAndATimeOutSaysSo)
{
    StalledRepo repo;
    const auto bound = 2s;
    struct Case {
        const char* name;
        std::function<Result<ToolResult>()> call;
    };
    const Case cases[] = {
        {"git_status", [&] { return git_status_within(repo.ctx(), bound); }},
        {"git_diff", [&] { return git_diff_within(Json::object(), repo.ctx(), bound); }},
    };
    for (const auto& c : cases) {
        repo.reset_starts();
        auto r = c.call();
        ASSERT_FALSE(r) << c.name << ": " << r->output;
        EXPECT_EQ(r.error().message, "git timed out after 2 seconds") << c.name;
        // The first run used the whole bound; none started after it.
        EXPECT_EQ(repo.starts(), 1u) << c.name;
    }
}

TEST(GitRun, BoundedAndKilled)
{
    Repo repo;
    TempDir scratch;
    auto pid_file = scratch / "pid";
    auto start = std::chrono::steady_clock::now();
    // An alias that runs a shell command stands in for a git that hangs.
    // The bound leaves a loaded machine time to start git and its shell; the hang
    // outlasts any ceiling below.
    auto alias = fmt::format("alias.hang=!echo $$ > '{}'; exec sleep 600", pid_file.string());
    // The shell writes its pid and then becomes the sleep through exec, so the file names the
    // hanging process itself. Without a kill the call could last 600 seconds, far past the 120
    // allowed.
    auto r = run_git(repo.path(), {"-c", alias, "hang"}, 5s);
    EXPECT_FALSE(r);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 120s);
    auto pid = tavrin::testing::read_text(pid_file);
    // An empty file would mean the bound ended before the shell started, and std::stoi would throw
    // on it.
    ASSERT_FALSE(pid.empty());
    EXPECT_TRUE(tavrin::testing::process_gone(std::stoi(pid)));
    // A run that timed out leaves the repository usable for the next one.
    EXPECT_EQ(run_git(repo.path(), {"rev-parse", "--is-inside-work-tree"}), "true");
}
