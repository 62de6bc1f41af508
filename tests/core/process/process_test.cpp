/*
 * Runs real shell commands and small system programs to check how children are started, fed, read,
 * bounded and killed, and what they find in their environment. A Command takes one of two ways:
 * run collects everything and turns a time-out or cancel into an error, while Child::spawn with
 * capture reports how the run ended and keeps the output read until then. Where a kill must reach
 * background processes, the shell prints their pid with "echo $!" and the test looks that pid up
 * after the run. Time limits are loose upper bounds, well below the length of the sleeps, so only
 * a run that really waited for a sleep exceeds them.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/process/proc_watch.hpp"
#include "process/capture.hpp"
#include "process/child.hpp"
#include "process/child_environment.hpp"
#include "testing/temp_dir.hpp"

using namespace tavrin;
using namespace tavrin::process;
using namespace std::chrono_literals;
using tavrin::testing::process_gone;

namespace {

// Program and arguments go to the child as they are, with no shell between to split or expand
// them.
Command argv(std::string program, std::vector<std::string> args)
{
    Command c;
    c.program = std::move(program);
    c.args = std::move(args);
    return c;
}

// Without a newline, find gives npos and the whole text comes back; "42\nrest" gives "42".
std::string first_line(const std::string& text)
{
    return text.substr(0, text.find('\n'));
}

// Spawns, collects stdout through capture and returns what it printed.
struct Captures {
    // The output is kept beside the result, so the pid a command printed can still be read after a
    // time-out or cancel.
    Result<Captured> result;
    std::string out;
    std::string err;
};

Captures capture_command(Command c, CaptureOptions options)
{
    // Holds an error until capture has given its answer, so a result that was never filled in
    // can't pass for a success.
    Captures r{fail("not run"), {}, {}};
    auto child = Child::spawn(c);
    if (!child) {
        r.result = fail(child.error());
        return r;
    }
    // Takes the place of any callback in the options passed in. It writes into r by reference, so
    // r has to outlive the capture call.
    options.on_output = [&](Stream s, std::string_view b) { (s == Stream::out ? r.out : r.err).append(b); };
    r.result = capture(*child, options);
    return r;
}

} // namespace

TEST(Run, CapturesStreamsExitCodesAndSignals)
{
    struct Case {
        const char* name;
        Command command;
        std::string out, err;
        // as_code folds both into one number: the exit code after a normal end, or the negated
        // signal, so signal 15 gives -15.
        int code, signal, as_code;
    };
    Case cases[] = {
        {"both streams and a status", shell_command("echo out; echo err >&2; exit 3"), "out\n", "err\n", 3, 0, 3},
        {"argv reaches the program unsplit", argv("printf", {"%s|", "a b", "'c'", "$HOME"}), "a b|'c'|$HOME|", "", 0, 0,
         0},
        {"a signal is a negative code", shell_command("kill -TERM $$"), "", "", 0, 15, -15},
        {"killed by SIGKILL", shell_command("kill -KILL $$"), "", "", 0, 9, -9},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = run(c.command);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->out, c.out);
        EXPECT_EQ(r->err, c.err);
        EXPECT_EQ(r->status.code, c.code);
        EXPECT_EQ(r->status.signal, c.signal);
        EXPECT_EQ(r->status.as_code(), c.as_code);
        // A signalled child has code 0 as well, so success must look at the signal too: code 0
        // with signal 15 is a failure.
        EXPECT_EQ(r->status.success(), c.as_code == 0);
    }
}

TEST(Run, ChildSeesNullStdinAndNoInheritedDescriptors)
{
    // A descriptor this process leaves open without close-on-exec must not reach the child.
    int leaked = ::open("/dev/null", O_RDONLY);
    // A number below 3 would be a standard stream, which the child has in any case, and the check
    // would prove nothing.
    ASSERT_GE(leaked, 3);
    auto stdin_target = run(argv("readlink", {"/proc/self/fd/0"}));
    auto fds = run(argv("ls", {"/proc/self/fd"})); // ls's own directory handle is 3
    // With no arguments cat copies its standard input, so it ends at once, with no output, only if
    // that input is already at its end.
    auto cat = run(argv("cat", {}));
    ::close(leaked);
    ASSERT_TRUE(stdin_target && fds && cat);
    EXPECT_EQ(stdin_target->out, "/dev/null\n");
    // The handle ls opens takes the lowest free number, 3; an inherited descriptor would add a
    // line to this list.
    EXPECT_EQ(fds->out, "0\n1\n2\n3\n");
    EXPECT_EQ(cat->out, "");
    EXPECT_TRUE(cat->status.success());
}

TEST(Run, ChildLeadsItsOwnProcessGroup)
{
    auto child = Child::spawn(argv("sleep", {"30"}));
    ASSERT_TRUE(child);
    auto stat = tavrin::testing::read_text("/proc/" + std::to_string(child->pid()) + "/stat");
    // The process name stands in parentheses and may itself hold spaces or a closing one, so the
    // fields are counted from the last ')'. Skipping two characters turns "123 (sleep) S 77 123"
    // into "S 77 123".
    auto rest = stat.substr(stat.rfind(')') + 2); // state ppid pgrp ...
    std::istringstream fields(rest);
    std::string state, ppid, pgrp;
    fields >> state >> ppid >> pgrp;
    EXPECT_EQ(pgrp, std::to_string(child->pid()));
    // In our own group, a kill meant for the child's group would hit this program too.
    EXPECT_NE(::getpgrp(), child->pid());
}

TEST(Run, InputIsWrittenWhileOutputIsRead)
{
    // Far beyond a pipe's buffer in both directions: writing first would deadlock.
    std::string big(4 << 20, 'x');
    // The newlines come every 4097 bytes, one more than a 4096-byte block, so a block lost or out
    // of place shows up in the comparison.
    for (size_t i = 0; i < big.size(); i += 4097)
        big[i] = '\n';
    RunOptions o;
    o.input = big;
    o.timeout = 60s;
    auto r = run(argv("cat", {}), o);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->out.size(), big.size());
    // Compared inside EXPECT_TRUE, so a mismatch doesn't print both 4 MiB strings.
    EXPECT_TRUE(r->out == big);

    // A child that never reads its input: the rest is dropped, no SIGPIPE here.
    auto ignored = run(shell_command("exit 0"), o);
    ASSERT_TRUE(ignored);
    EXPECT_TRUE(ignored->status.success());

    // An empty input is an already-ended stdin.
    o.input = "";
    // wc prints its count only at the end of its input, so an answer of 0 shows that the pipe was
    // closed and not just left empty.
    auto empty = run(argv("wc", {"-c"}), o);
    ASSERT_TRUE(empty);
    EXPECT_EQ(first_line(empty->out), "0");
}

TEST(Run, TimeOutKillsTheWholeGroup)
{
    CaptureOptions o;
    o.deadline = std::chrono::steady_clock::now() + 500ms;
    auto start = std::chrono::steady_clock::now();
    // Two sleeps, one in the background and one the shell waits for: killing just the shell would
    // leave the printed pid alive.
    auto r = capture_command(shell_command("sleep 300 & echo $!; sleep 300"), o);
    ASSERT_TRUE(r.result) << r.result.error().message;
    EXPECT_EQ(r.result->end, CaptureEnd::timed_out);
    // A run that was cut off carries no exit status, so callers must look at how it ended first.
    EXPECT_FALSE(r.result->status);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
    pid_t grandchild = std::stoi(first_line(r.out));
    EXPECT_TRUE(process_gone(grandchild));

    RunOptions ro;
    ro.timeout = 300ms;
    // The same ending through run is an error, whose text gives the limit in milliseconds.
    auto timed = run(shell_command("sleep 30"), ro);
    ASSERT_FALSE(timed);
    EXPECT_EQ(timed.error().code, error_code::timed_out);
    EXPECT_EQ(timed.error().message, "timed out after 300 ms");
}

TEST(Run, StopTokenAndCancelCheckEndTheRun)
{
    std::stop_source source;
    // The source is declared before the thread, so the thread is joined before the source it uses
    // is destroyed; flag and setter below keep the same order.
    std::jthread stopper([&] {
        std::this_thread::sleep_for(300ms);
        source.request_stop();
    });
    RunOptions ro;
    ro.stop = source.get_token();
    auto start = std::chrono::steady_clock::now();
    auto stopped = run(shell_command("sleep 300"), ro);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().code, error_code::cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);

    std::atomic<bool> flag{false};
    std::jthread setter([&] {
        std::this_thread::sleep_for(300ms);
        flag.store(true);
    });
    CaptureOptions o;
    // Unlike the stop token, this is a plain check that capture has to call while the child runs.
    // Relaxed order is enough, because the flag guards no other data.
    o.cancelled = [&] { return flag.load(std::memory_order_relaxed); };
    auto r = capture_command(shell_command("sleep 30 & echo $!; sleep 30"), o);
    ASSERT_TRUE(r.result);
    EXPECT_EQ(r.result->end, CaptureEnd::cancelled);
    EXPECT_TRUE(process_gone(std::stoi(first_line(r.out))));
}

TEST(Run, BackgroundGrandchildHoldingThePipesDoesNotHoldTheRun)
{
    auto start = std::chrono::steady_clock::now();
    auto r = run(shell_command("sleep 30 & echo $!"));
    // Taken before the checks below, since process_gone may itself wait for seconds.
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(r->status.success());
    // The shell ends at once, but the background sleep has inherited its output pipe and holds it
    // open for 30 seconds. Waiting for the end of the pipe instead of the end of the child would
    // exceed this limit.
    EXPECT_LT(took, 10s);
    // The run dropped the child, and with it the rest of its group.
    EXPECT_TRUE(process_gone(std::stoi(first_line(r->out))));
}

TEST(Child, DroppingKillsTheGroup)
{
    // Declared outside the block, because both pids are looked up after the Child has been
    // destroyed.
    pid_t leader, grandchild;
    {
        Command c = shell_command("sleep 30 & echo $!; sleep 30");
        auto child = Child::spawn(c);
        ASSERT_TRUE(child);
        leader = child->pid();
        std::string line;
        auto until = std::chrono::steady_clock::now() + 10s;
        // A read may return part of a line, so it goes on until the newline; parsing earlier could
        // take "12" for pid 1234. One deadline covers all the reads.
        while (line.find('\n') == std::string::npos)
            ASSERT_EQ(child->stdout_pipe().read_some(line, 4096, until), IoStatus::ok);
        grandchild = std::stoi(first_line(line));
        // Asks without waiting: no status yet, so the shell is still running when the block ends
        // and the drop has something to kill.
        EXPECT_FALSE(child->try_status());
    }
    EXPECT_TRUE(process_gone(grandchild));
    // The leader is checked once, without polling, so it must already have ended when the
    // destructor returns. The grandchild gets time above, as whoever adopted it has to reap it.
    EXPECT_FALSE(tavrin::testing::process_alive(leader));
}

TEST(Child, LongLivedPipes)
{
    Command c = argv("cat", {});
    // Has to be asked for: by default the child's standard input is /dev/null and there is no pipe
    // to write to.
    c.stdin_mode = Stdin::pipe;
    auto child = Child::spawn(c);
    ASSERT_TRUE(child);
    // Counts five seconds from each call, so an earlier step doesn't use up the time of a later
    // one.
    auto soon = [] { return std::chrono::steady_clock::now() + 5s; };
    ASSERT_EQ(child->stdin_pipe().write_all("ping\n", soon()), IoStatus::ok);
    std::string got;
    while (got.size() < 5)
        ASSERT_EQ(child->stdout_pipe().read_some(got, 4096, soon()), IoStatus::ok);
    EXPECT_EQ(got, "ping\n");

    std::string none;
    // The child is alive but silent, which is a time-out and not an end; the pipe stays usable, as
    // the reads after it show.
    EXPECT_EQ(child->stdout_pipe().read_some(none, 4096, std::chrono::steady_clock::now() + 50ms), IoStatus::timed_out);
    std::stop_source stop;
    // Stopped before the read begins. With no deadline given, the token is the one thing that can
    // end this read.
    stop.request_stop();
    EXPECT_EQ(child->stdout_pipe().read_some(none, 4096, std::nullopt, stop.get_token()), IoStatus::stopped);

    // Closing our end is what ends cat: it sees the end of its input and exits, which in turn ends
    // its output and lets the wait succeed.
    child->stdin_pipe().close();
    EXPECT_EQ(child->stdout_pipe().read_some(none, 4096, soon()), IoStatus::eof);
    auto status = child->wait_for(5s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success());

    // Writing to a child that is gone is an error, not a SIGPIPE.
    Command gone = shell_command("exit 0");
    gone.stdin_mode = Stdin::pipe;
    auto g = Child::spawn(gone);
    ASSERT_TRUE(g);
    // Waits for the end first, so that nothing holds the reading end any more when the write
    // starts; otherwise part of it could still go into the pipe.
    ASSERT_TRUE(g->wait_for(5s));
    EXPECT_EQ(g->stdin_pipe().write_all(std::string(1 << 20, 'x'), soon()), IoStatus::error);
}

TEST(Spawn, StartFailuresCarryTheSystemText)
{
    tavrin::testing::TempDir dir;
    struct Case {
        const char* name;
        Command command;
    };
    Command missing_cwd = argv("true", {});
    missing_cwd.cwd = dir / "absent";
    Case cases[] = {
        {"program not on PATH", argv("tavrin-no-such-program", {})},
        {"missing path", argv((dir / "nope").string(), {})},
        {"missing working directory", missing_cwd},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto child = Child::spawn(c.command);
        // The failure comes from spawn itself, not as the exit status of a child that could not
        // start, and a missing working directory reads the same as a missing program.
        ASSERT_FALSE(child);
        EXPECT_EQ(child.error().message, "No such file or directory (os error 2)");
        EXPECT_EQ(child.error().code, error_code::not_found);
    }
}

TEST(Spawn, EnvironmentChangesAndPathLookup)
{
    tavrin::testing::TempDir dir;
    auto script = dir.write("bin/hello-tool", "#!/bin/sh\necho hello from tool\n");
    ::chmod(script.c_str(), 0755);
    dir.write("bin/not-executable", "#!/bin/sh\necho no\n");

    // ${HOME-unset} prints "unset" only for a variable that does not exist, not for an empty one,
    // so this tells removal by nullopt from setting an empty value.
    Command c = shell_command("echo \"$TAVRIN_A-${HOME-unset}\"");
    c.env = {{"TAVRIN_A", "1"}, {"HOME", std::nullopt}};
    auto r = run(c);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out, "1-unset\n");

    // A PATH given to the child is also the one its program is looked up on.
    Command tool = argv("hello-tool", {});
    tool.env = {{"PATH", (dir / "bin").string()}};
    auto t = run(tool);
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ(t->out, "hello from tool\n");

    EXPECT_EQ(find_program("hello-tool", (dir / "bin").string()), dir / "bin/hello-tool");
    // The file is there but lacks the execute bit that chmod gave the other script, so the lookup
    // must pass over it.
    EXPECT_FALSE(find_program("not-executable", (dir / "bin").string()));
    EXPECT_FALSE(find_program("hello-tool", "/nonexistent"));
    // /bin/sh is a file, so nothing can exist below it; getting the path back shows that a name
    // with a slash is not checked here.
    EXPECT_EQ(find_program("/bin/sh/x"), std::filesystem::path("/bin/sh/x")); // a path is taken as given
}

TEST(Spawn, TheAppsOwnKeysStayBehindUnlessTheCommandSetsThem)
{
    tavrin::testing::ScopedEnv key("TAVRIN_LLM_API_KEY", "sk-app-own-key-0123456789");
    tavrin::testing::ScopedEnv openai("OPENAI_API_KEY", "sk-openai-key-9876543210");
    tavrin::testing::ScopedEnv other("TAVRIN_SPAWN_INHERITED", "inherited-value");
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::optional<std::string>>> env;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    const std::vector<Case> cases{
        {"nothing named",
         {},
         {"TAVRIN_SPAWN_INHERITED=inherited-value\n"},
         {"TAVRIN_LLM_API_KEY", "OPENAI_API_KEY", "sk-"}},
        {"one named with a value of its own",
         {{"OPENAI_API_KEY", "its-own"}},
         {"OPENAI_API_KEY=its-own\n", "TAVRIN_SPAWN_INHERITED=inherited-value\n"},
         {"TAVRIN_LLM_API_KEY", "sk-"}},
    };
    // The absent "sk-" covers the values of both keys. In the second case it also shows that the
    // command's own value replaced the inherited one and was not added beside it.
    for (const auto& c : cases) {
        Command env = argv("env", {});
        env.env = c.env;
        auto r = run(env);
        ASSERT_TRUE(r) << r.error().message;
        for (const auto& text : c.present)
            EXPECT_NE(r->out.find(text), std::string::npos) << c.name << ": " << text << "\n" << r->out;
        for (const auto& text : c.absent)
            EXPECT_EQ(r->out.find(text), std::string::npos) << c.name << ": " << text << "\n" << r->out;
    }
}

TEST(Spawn, WhatTheProgramSetForItselfStaysWithIt)
{
    tavrin::testing::ScopedEnv ours("TAVRIN_SPAWN_OWN_SETTING", std::nullopt);
    tavrin::testing::ScopedEnv theirs("TAVRIN_SPAWN_USERS_SETTING", "theirs");
    tavrin::testing::ScopedEnv key("TAVRIN_LLM_API_KEY", "sk-app-own-key-0123456789");
    set_own_default("TAVRIN_SPAWN_OWN_SETTING", "ours");
    // This name is already set from outside, so the call changes nothing and the value still
    // counts as the user's, to be passed on. The name above was absent, so its value is the
    // program's own and stays behind.
    set_own_default("TAVRIN_SPAWN_USERS_SETTING", "ours");
    ASSERT_STREQ(std::getenv("TAVRIN_SPAWN_OWN_SETTING"), "ours");
    ASSERT_STREQ(std::getenv("TAVRIN_SPAWN_USERS_SETTING"), "theirs");

    auto r = run(argv("env", {}));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->out.find("TAVRIN_SPAWN_OWN_SETTING"), std::string::npos) << r->out;
    EXPECT_NE(r->out.find("TAVRIN_SPAWN_USERS_SETTING=theirs\n"), std::string::npos) << r->out;

    // A command that names it gets the value it names.
    Command named = argv("env", {});
    named.env = {{"TAVRIN_SPAWN_OWN_SETTING", "named"}};
    auto n = run(named);
    ASSERT_TRUE(n) << n.error().message;
    EXPECT_NE(n->out.find("TAVRIN_SPAWN_OWN_SETTING=named\n"), std::string::npos) << n->out;

    // This program started again keeps its keys and sets its own values afresh.
    auto again = child_environment({}, OwnKeys::keep);
    // Compares whole NAME=value entries, so a name with the wrong value does not match.
    const auto has = [&](std::string_view entry) { return std::ranges::find(again, entry) != again.end(); };
    EXPECT_TRUE(has("TAVRIN_LLM_API_KEY=sk-app-own-key-0123456789"));
    EXPECT_TRUE(has("TAVRIN_SPAWN_USERS_SETTING=theirs"));
    EXPECT_FALSE(
        std::ranges::any_of(again, [](const std::string& e) { return e.starts_with("TAVRIN_SPAWN_OWN_SETTING="); }));
    // A name given twice must leave one entry with the last value; with two entries, which one
    // counts would depend on the program reading them.
    auto changed = child_environment({{"TAVRIN_SPAWN_USERS_SETTING", "first"}, {"TAVRIN_SPAWN_USERS_SETTING", "last"}});
    EXPECT_EQ(std::ranges::count_if(changed,
                                    [](const std::string& e) { return e.starts_with("TAVRIN_SPAWN_USERS_SETTING="); }),
              1);
    EXPECT_NE(std::ranges::find(changed, "TAVRIN_SPAWN_USERS_SETTING=last"), changed.end());
}

TEST(Run, OutputBeyondTheBoundIsDropped)
{
    RunOptions o;
    o.max_output = 1000;
    auto r = run(shell_command("head -c 5000 /dev/zero; echo e >&2"), o);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out.size(), 1000u);
    EXPECT_TRUE(r->out_truncated);
    // The echo comes after the 5000 bytes, so its arrival shows that the run goes on past the
    // bound. The first stream's excess takes nothing from the second, which is neither cut nor
    // marked as cut.
    EXPECT_EQ(r->err, "e\n");
    EXPECT_FALSE(r->err_truncated);
}
