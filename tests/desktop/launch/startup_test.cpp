/*
 * Checks the start of the program at two levels. The first tests call the launch helpers in this
 * process: choosing the run mode from the arguments, clearing inspector variables and running a
 * function on a thread with a chosen stack size. The later ones start the built executable through
 * run_tavrin, which points its folders into a temporary directory and takes the display away. They
 * then compare the exit code and output with the crash record left in the configuration folder.
 */
#include <pthread.h>

#include <gtest/gtest.h>

#include "launch/big_stack.hpp"
#include "launch/launch_env.hpp"
#include "launch/texts.hpp"
#include "process/capture.hpp"
#include "testing/temp_dir.hpp"

namespace tavrin::launch {
namespace {

using testing::read_text;
using testing::ScopedEnv;
using testing::TempDir;

// The flag counts only when it is the sole argument and matches exactly; a second argument,
// another case or a single dash gives a normal start.
TEST(RunMode, OnlyTheLoneFlagTurnsAutomationOn)
{
    struct Case {
        std::vector<std::string> args;
        RunMode mode;
    };
    const Case cases[] = {
        {{}, RunMode::normal},
        {{"--automation"}, RunMode::automation},
        {{"--automation", "x"}, RunMode::normal},
        {{"--Automation"}, RunMode::normal},
        {{"-automation"}, RunMode::normal},
    };
    for (const auto& c : cases) {
        // The first element is the program name, so {"--automation"} makes an argc of 2. The
        // pointers refer to strings held by the case table, which outlives the call.
        std::vector<char*> argv{const_cast<char*>("tavrin")};
        for (const auto& a : c.args)
            argv.push_back(const_cast<char*>(a.c_str()));
        EXPECT_EQ(run_mode(static_cast<int>(argv.size()), argv.data()), c.mode) << c.args.size();
    }
}

TEST(RunMode, NormalStartDropsInheritedInspectorVariables)
{
    // Both variables are set again in each pass, because the normal pass is expected to remove
    // them.
    for (RunMode mode : {RunMode::normal, RunMode::automation}) {
        ScopedEnv server("WEBKIT_INSPECTOR_SERVER", "127.0.0.1:9222");
        ScopedEnv http("WEBKIT_INSPECTOR_HTTP_SERVER", "127.0.0.1:9223");
        prepare_web_view_environment(mode);
        const bool kept = mode == RunMode::automation;
        EXPECT_EQ(std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr, kept);
        EXPECT_EQ(std::getenv("WEBKIT_INSPECTOR_HTTP_SERVER") != nullptr, kept);
    }
}

// The calling thread reads what the lambda stored right after run_with_stack returns, so that call
// must not return before the function has finished.
TEST(ContextThread, RunsOnTheLargeStackAndReportsAThrow)
{
    size_t stack = 0;
    auto done = run_with_stack(context_stack_size, [&] {
        // pthread_getattr_np, a GNU extension, reports the attributes of the running thread, so
        // this measures the real stack rather than the size asked for.
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
    });
    EXPECT_EQ(done, StackRun::done);
    EXPECT_GE(stack, context_stack_size);

    // Frames of this size need the large stack (a default thread has 8 MiB at most,
    // often less under a limit).
    auto deep = run_with_stack(context_stack_size, [] {
        // The array is 6 MiB; volatile keeps the writes to its first and last bytes from being
        // optimised away, so both ends of the frame are touched.
        volatile char block[6 * 1024 * 1024];
        block[0] = 1;
        block[sizeof block - 1] = block[0];
    });
    EXPECT_EQ(deep, StackRun::done);

    // An exception leaving a thread's function would normally end the process; here it has to come
    // back as a result.
    EXPECT_EQ(run_with_stack(context_stack_size, [] { throw std::runtime_error("x"); }), StackRun::panicked);
}

// The real executable, isolated in `dir`, with `extra` on top of the environment.
Result<process::RunOutput> run_tavrin(const TempDir& dir,
                                      std::vector<std::pair<std::string, std::optional<std::string>>> extra)
{
    process::Command command{TAVRIN_EXE, {}};
    // A variable paired with nothing is removed from the child's environment, so a display of the
    // desktop running the tests is not inherited.
    command.env = {
        {"TAVRIN_CONFIG_DIR", (dir / "cfg").string()}, {"XDG_RUNTIME_DIR", (dir / "run").string()},
        {"HOME", (dir / "home").string()},             {"XDG_DATA_HOME", (dir / "data").string()},
        {"XDG_CACHE_HOME", (dir / "cache").string()},  {"DISPLAY", std::nullopt},
        {"WAYLAND_DISPLAY", std::nullopt},
    };
    for (auto& e : extra)
        command.env.push_back(std::move(e));
    // Only the runtime folder is made beforehand; cfg, where the tests look for crash.log, is left
    // to the program.
    std::filesystem::create_directories(dir / "run");
    // The limit turns a start that hangs into a failed test.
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
    // Counting '[' stands in for counting records, so this breaks if the record's message ever
    // contains that character itself.
    EXPECT_EQ(std::count(record.begin(), record.end(), '['), 1) << record;
    EXPECT_NE(record.find(" v" PROJECT_VERSION_TEXT " panicked at "), std::string::npos) << record;
    EXPECT_NE(record.find(":\npanic requested by the test seam @ "), std::string::npos) << record;
}

TEST(Executable, WithoutADisplayTheBuildFailsAsAPanic)
{
    TempDir dir;
    // Nothing is added to the environment, so the run fails simply because both display variables
    // are gone; it must end with the same code, 101, as the requested panic.
    auto out = run_tavrin(dir, {});
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->status.as_code(), 101) << out->err;
    const std::string record = read_text(dir / "cfg" / "crash.log");
    EXPECT_NE(record.find(std::string(texts::build_failed) + ": cannot open the display @ "), std::string::npos)
        << record;
}

} // namespace
} // namespace tavrin::launch
