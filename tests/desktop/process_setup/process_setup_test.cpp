/*
 * Covers the start of the program from its arguments to its exit codes. The first tests call the
 * parts directly: parsing arguments, wording display problems, preparing the environment for the
 * web view and running a function on a large stack. The last ones start the real executable in a
 * temporary folder and check its exit code, its output and the files it leaves. The environment
 * tests change this process's own variables, so each change is held by a ScopedEnv that lasts only
 * for its block.
 */
#include <pthread.h>

#include <gtest/gtest.h>

#include "process/capture.hpp"
#include "process_setup/arguments.hpp"
#include "process_setup/big_stack.hpp"
#include "process_setup/environment.hpp"
#include "process_setup/texts.hpp"
#include "testing/temp_dir.hpp"

namespace tavrin::process_setup {
namespace {

using testing::read_text;
using testing::ScopedEnv;
using testing::TempDir;

TEST(Arguments, HelpVersionAutomationAndRefusals)
{
    using Kind = StartRequest::Kind;
    struct Case {
        std::vector<std::string> args;
        Kind kind;
        RunMode mode;
        std::string_view text; // the start of the text
    };
    // The automation flag counts only when it stands alone and is spelled exactly. An unknown
    // option wins over a valid --help beside it, and two valid options are refused too. A refused
    // request always has the normal mode here, even if --automation was among its arguments.
    const Case cases[] = {
        {{}, Kind::run, RunMode::normal, ""},
        {{"--automation"}, Kind::run, RunMode::automation, ""},
        {{"--help"}, Kind::help, RunMode::normal, "usage: tavrin [--help | --version]\n"},
        {{"-h"}, Kind::help, RunMode::normal, "usage: tavrin [--help | --version]\n"},
        {{"--version"}, Kind::version, RunMode::normal, "tavrin "},
        {{"--automation", "x"}, Kind::refused, RunMode::normal, "tavrin: unexpected argument x: "},
        {{"--Automation"}, Kind::refused, RunMode::normal, "tavrin: unknown option --Automation (see tavrin --help)"},
        {{"-automation"}, Kind::refused, RunMode::normal, "tavrin: unknown option -automation "},
        {{"--help", "--bogus"}, Kind::refused, RunMode::normal, "tavrin: unknown option --bogus "},
        {{"--help", "--version"}, Kind::refused, RunMode::normal, "tavrin: one option at a time "},
        {{"folder"}, Kind::refused, RunMode::normal, "tavrin: unexpected argument folder: tavrin takes no arguments"},
    };
    for (const auto& c : cases) {
        // The program name takes the first place, as in main. No null pointer closes the list, so
        // parse_arguments has to go by the count. The pointers lead into c.args, which outlives
        // the call.
        std::vector<char*> argv{const_cast<char*>("tavrin")};
        for (const auto& a : c.args)
            argv.push_back(const_cast<char*>(a.c_str()));
        const auto request = parse_arguments(static_cast<int>(argv.size()), argv.data());
        // The first argument and the number of those after it, such as "--help +1". The empty case
        // is split off because size() - 1 would wrap around.
        const std::string label = c.args.empty() ? "(none)" : c.args[0] + " +" + std::to_string(c.args.size() - 1);
        EXPECT_EQ(request.kind, c.kind) << label;
        EXPECT_EQ(request.mode, c.mode) << label;
        // An empty expected text matches any start, so the two run cases say nothing about their
        // text.
        EXPECT_TRUE(request.text.starts_with(c.text)) << label << ": " << request.text;
        // The text comes without its line feed; the executable tests below see one in the output,
        // added when it is printed.
        EXPECT_FALSE(request.text.ends_with('\n')) << label;
    }
    // The help leaves the test-only flag out.
    const char* help[] = {"tavrin", "--help"};
    EXPECT_EQ(parse_arguments(2, const_cast<char**>(help)).text.find("automation"), std::string::npos);
}

TEST(Arguments, DisplayProblemInTheWordsOfTheStartScript)
{
    // The advice for a plain X session. An empty DISPLAY counts as not set. The Wayland advice
    // appears only when DISPLAY is missing: with a display named that cannot be opened, this
    // advice is given even if WAYLAND_DISPLAY is set.
    const std::string x11 = "Tavrin needs a graphical session (an X display); start it from a terminal on the "
                            "desktop, or use ssh -X";
    EXPECT_EQ(display_problem(std::nullopt, std::nullopt), "tavrin: DISPLAY is not set: " + x11);
    EXPECT_EQ(display_problem("", std::nullopt), "tavrin: DISPLAY is not set: " + x11);
    EXPECT_EQ(display_problem(std::nullopt, "wayland-0"),
              "tavrin: DISPLAY is not set: Tavrin needs XWayland in this Wayland session (install and enable it, "
              "then log in again)");
    EXPECT_EQ(display_problem(":97", "wayland-0"), "tavrin: cannot open the display :97: " + x11);
}

TEST(RunMode, NormalStartDropsInheritedInspectorVariables)
{
    for (RunMode mode : {RunMode::normal, RunMode::automation}) {
        // Set anew for each mode, because the normal start removes both variables from this
        // process.
        ScopedEnv server("WEBKIT_INSPECTOR_SERVER", "127.0.0.1:9222");
        ScopedEnv http("WEBKIT_INSPECTOR_HTTP_SERVER", "127.0.0.1:9223");
        prepare_web_view_environment(mode);
        const bool kept = mode == RunMode::automation;
        EXPECT_EQ(std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr, kept);
        EXPECT_EQ(std::getenv("WEBKIT_INSPECTOR_HTTP_SERVER") != nullptr, kept);
    }
}

TEST(RunMode, WebProcessGetsTheFullCollectionTimerUnlessTheUserSetIt)
{
    const std::string name(texts::full_collection_timer_variable);
    for (RunMode mode : {RunMode::normal, RunMode::automation}) {
        {
            // The inner block ends before the second ScopedEnv for the same name is made, so the
            // two restore the variable in turn and do not overlap.
            ScopedEnv unset(name, std::nullopt);
            prepare_web_view_environment(mode);
            const char* value = std::getenv(name.c_str());
            ASSERT_NE(value, nullptr);
            EXPECT_EQ(std::string_view(value), texts::full_collection_timer_share);
        }
        ScopedEnv own(name, "0.5");
        prepare_web_view_environment(mode);
        // A value that was already there is kept as it is, so the user's choice wins over ours in
        // both modes.
        EXPECT_STREQ(std::getenv(name.c_str()), "0.5");
    }
}

// What this program sets for its own web process is not the user's: the programs it
// starts get the user's value, or none.
TEST(RunMode, OurEngineAndAllocatorSettingsReachNoOtherProgram)
{
    // Runs the env program through process::run and picks one variable from what it prints, so the
    // answer is what a started program really receives and not what this process holds.
    const auto seen_by_a_child = [&](const std::string& name) -> std::optional<std::string> {
        process::Command env;
        env.program = "env";
        auto r = process::run(env);
        EXPECT_TRUE(r) << r.error().message;
        // A lambda that returns a value cannot use ASSERT, so the failure is noted here and the
        // check below keeps r->out from being read.
        if (!r)
            return std::nullopt;
        // The line feed put before both strings ties the name to the start of a line, the first
        // line included. For a variable A, the output "BA=1\nA=2\n" gives "2" and not "1".
        const std::string prefix = "\n" + name + "=";
        const std::string out = "\n" + r->out;
        const auto at = out.find(prefix);
        if (at == std::string::npos)
            return std::nullopt;
        const auto from = at + prefix.size();
        return out.substr(from, out.find('\n', from) - from);
    };
    for (std::string_view variable :
         {texts::full_collection_timer_variable, texts::malloc_arena_variable, texts::malloc_mmap_threshold_variable}) {
        const std::string name(variable);
        for (RunMode mode : {RunMode::normal, RunMode::automation}) {
            {
                ScopedEnv unset(name, std::nullopt);
                prepare_web_view_environment(mode);
                // The variable must be set in this process, or the next check would pass without
                // showing that it is held back from the child.
                ASSERT_NE(std::getenv(name.c_str()), nullptr) << name;
                EXPECT_EQ(seen_by_a_child(name), std::nullopt) << name;
            }
            ScopedEnv own(name, "0.5");
            prepare_web_view_environment(mode);
            // The value now comes from the user, so it must pass through to the child. The same
            // text serves all three variables, as only its passage matters.
            EXPECT_EQ(seen_by_a_child(name), "0.5") << name;
        }
    }
}

TEST(RunMode, WebAndNetworkProcessesGetTheAllocatorBoundsUnlessTheUserSetThem)
{
    // Each variable with the value this program gives it when the user set none.
    const std::pair<std::string_view, std::string_view> bounds[] = {{texts::malloc_arena_variable,
                                                                     texts::malloc_arena_value},
                                                                    {texts::malloc_mmap_threshold_variable,
                                                                     texts::malloc_mmap_threshold_value}};
    for (const auto& [variable, ours] : bounds) {
        const std::string name(variable);
        for (RunMode mode : {RunMode::normal, RunMode::automation}) {
            {
                ScopedEnv unset(name, std::nullopt);
                prepare_web_view_environment(mode);
                const char* value = std::getenv(name.c_str());
                ASSERT_NE(value, nullptr) << name;
                EXPECT_EQ(std::string_view(value), ours);
            }
            ScopedEnv own(name, "8");
            prepare_web_view_environment(mode);
            EXPECT_STREQ(std::getenv(name.c_str()), "8") << name;
        }
    }
}

TEST(ContextThread, RunsOnTheLargeStackAndReportsAThrow)
{
    // Filled in by the other thread through a reference, so the run has to be over before
    // run_with_stack returns.
    size_t stack = 0;
    auto done = run_with_stack(context_stack_size, [&] {
        pthread_attr_t attr;
        // Asks for the attributes of the running thread, so the size is the one really in force
        // and not just the one requested.
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
    });
    EXPECT_EQ(done, StackRun::done);
    // At least, not exactly: the system may round a stack size up.
    EXPECT_GE(stack, context_stack_size);

    // Frames of this size need the large stack (a default thread has 8 MiB at most,
    // often less under a limit).
    auto deep = run_with_stack(context_stack_size, [] {
        // 6 MiB in a single frame. volatile keeps the compiler from dropping the block, and
        // writing to both ends touches the far side of the stack as well.
        volatile char block[6 * 1024 * 1024];
        block[0] = 1;
        block[sizeof block - 1] = block[0];
    });
    EXPECT_EQ(deep, StackRun::done);

    // The exception must not leave the thread, where it would end the whole test program; it comes
    // back as a result instead.
    EXPECT_EQ(run_with_stack(context_stack_size, [] { throw std::runtime_error("x"); }), StackRun::panicked);
}

// The real executable, isolated in `dir`, with `extra` on top of the environment.
Result<process::RunOutput> run_tavrin(const TempDir& dir,
                                      std::vector<std::pair<std::string, std::optional<std::string>>> extra)
{
    process::Command command{TAVRIN_EXE, {}};
    // Folders of the test's own keep the user's settings and a running instance out of reach. Both
    // display variables are removed, so a test that needs one has to pass it in extra.
    command.env = {
        {"TAVRIN_CONFIG_DIR", (dir / "cfg").string()},
        {"XDG_RUNTIME_DIR", (dir / "run").string()},
        {"HOME", (dir / "home").string()},
        {"XDG_DATA_HOME", (dir / "data").string()},
        {"XDG_CACHE_HOME", (dir / "cache").string()},
        {"DISPLAY", std::nullopt},
        {"WAYLAND_DISPLAY", std::nullopt},
    };
    // Added after the defaults, because an entry for the same name has to override the earlier
    // one: the display test passes DISPLAY again.
    for (auto& e : extra)
        command.env.push_back(std::move(e));
    std::filesystem::create_directories(dir / "run");
    // The limit turns a program that hangs at start into a failed test instead of a stuck one.
    return process::run(command, {.timeout = std::chrono::seconds(20)});
}

TEST(Executable, ContextPanicExitsWith101AndLeavesOneRecord)
{
    TempDir dir;
    auto out = run_tavrin(dir, {{std::string(texts::test_panic_variable), std::string(texts::test_panic_context)}});
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->status.as_code(), 101) << out->err;
    EXPECT_EQ(out->out, "");
    EXPECT_NE(out->err.find(":\npanic requested by the test seam\n"), std::string::npos) << out->err;
    EXPECT_TRUE(out->err.ends_with(std::string(texts::context_panicked) + "\n")) << out->err;
    const std::string record = read_text(dir / "cfg" / "crash.log");
    // The panic shows up in two places on stderr, as its own message and as the closing line, but
    // it may leave only one record.
    EXPECT_EQ(std::count(record.begin(), record.end(), '['), 1) << record;
    EXPECT_NE(record.find(" v0.1.0 panicked at "), std::string::npos) << record;
    EXPECT_NE(record.find(":\npanic requested by the test seam @ "), std::string::npos) << record;
}

TEST(Executable, WithoutADisplayOneLineExitOneAndNoRecord)
{
    struct Case {
        std::optional<std::string> display;
        // Built with display_problem itself, so this test checks that the program prints that
        // line, and the wording is checked in the test above.
        std::string line;
    } cases[] = {
        {std::nullopt, display_problem(std::nullopt, std::nullopt)},
        // A display nobody serves.
        {":987", display_problem(":987", std::nullopt)},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto out = run_tavrin(dir, {{"DISPLAY", c.display}});
        ASSERT_TRUE(out) << out.error().message;
        EXPECT_EQ(out->status.as_code(), no_display_exit_code) << out->err;
        // Compared as a whole, so a further warning on stderr fails the test too.
        EXPECT_EQ(out->err, c.line + "\n");
        EXPECT_EQ(out->out, "");
        EXPECT_FALSE(std::filesystem::exists(dir / "cfg" / "crash.log"));
    }
}

TEST(Executable, AnswersHelpAndVersionAndRefusesTheUnknownWithoutADisplay)
{
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out_start;
        std::string err;
    } cases[] = {
        {{"--help"}, 0, "usage: tavrin [--help | --version]\n", ""},
        {{"--version"}, 0, "tavrin " TAVRIN_VERSION "\n", ""},
        {{"--frobnicate"}, usage_exit_code, "", "tavrin: unknown option --frobnicate (see tavrin --help)\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // Not started through run_tavrin, which passes no arguments and creates the run folder
        // beforehand.
        process::Command command{TAVRIN_EXE, c.args};
        command.env = {{"TAVRIN_CONFIG_DIR", (dir / "cfg").string()},
                       {"XDG_RUNTIME_DIR", (dir / "run").string()},
                       {"DISPLAY", std::nullopt},
                       {"WAYLAND_DISPLAY", std::nullopt}};
        auto out = process::run(command, {.timeout = std::chrono::seconds(20)});
        ASSERT_TRUE(out) << out.error().message;
        EXPECT_EQ(out->status.as_code(), c.code) << c.args[0] << ": " << out->err;
        EXPECT_TRUE(out->out.starts_with(c.out_start)) << c.args[0] << ": " << out->out;
        // Every output starts with an empty string, so the case that must print nothing needs a
        // check of its own.
        if (c.out_start.empty()) {
            EXPECT_EQ(out->out, "");
        }
        EXPECT_EQ(out->err, c.err) << c.args[0];
        // Nothing was started: no folder of ours was made.
        EXPECT_FALSE(std::filesystem::exists(dir / "cfg")) << c.args[0];
        EXPECT_FALSE(std::filesystem::exists(dir / "run" / "tavrin")) << c.args[0];
    }
}

} // namespace
} // namespace tavrin::process_setup
