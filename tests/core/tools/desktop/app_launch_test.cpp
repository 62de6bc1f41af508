// Application launch: name resolution over a fake file system, and real starts of
// programs found on PATH or named by path.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include <sys/stat.h>

#include "testing/temp_dir.hpp"
#include "tools/desktop/app_launch.hpp"
#include "tools/registry/tool_table.hpp"
#include "x_harness.hpp"

namespace tavrin::tools {
namespace {

using namespace std::chrono_literals;
using testing::x11::eventually;

TEST(AppLaunch, ResolvesPathsAliasesAndPlainNames)
{
    struct Case {
        std::string app;
        std::set<std::string> files;
        LaunchTarget target;
    };
    const std::set<std::string> desktop{"/usr/bin/mousepad", "/usr/bin/libreoffice", "/usr/bin/galculator",
                                        "/usr/bin/xterm", "/opt/tool"};
    for (const auto& c : std::vector<Case>{
             {"NotePad", desktop, {"/usr/bin/mousepad", {}}},
             {"notepad", {"/usr/bin/gedit", "/usr/bin/mousepad"}, {"/usr/bin/gedit", {}}},
             {"notepad",
              {"/usr/bin/gnome-text-editor", "/usr/bin/gedit", "/usr/bin/kate"},
              {"/usr/bin/gnome-text-editor", {}}},
             {"notepad", {"/usr/bin/kwrite", "/usr/bin/kate", "/usr/bin/mousepad"}, {"/usr/bin/kate", {}}},
             {"notepad", {"/usr/bin/kwrite", "/usr/bin/mousepad"}, {"/usr/bin/kwrite", {}}},
             {"notepad", {}, {"notepad", {}}},
             {"EXCEL", desktop, {"/usr/bin/libreoffice", {"--calc"}}},
             {"excel", {}, {"excel", {}}},
             {"Calculator", desktop, {"/usr/bin/galculator", {}}},
             {"calc", desktop, {"/usr/bin/galculator", {}}},
             {"cmd", desktop, {"/usr/bin/xterm", {}}},
             {"mspaint", desktop, {"mspaint", {}}},
             {"cmd.exe", desktop, {"cmd.exe", {}}},
             {"/opt/tool", desktop, {"/opt/tool", {}}},
             {"/opt/missing", desktop, {"/opt/missing", {}}},
             {"bin/notepad", desktop, {"bin/notepad", {}}},
             {"", desktop, {"", {}}},
         }) {
        // The lambda answers from the row's own set, so the outcome does not depend on what is
        // installed on the machine running the test.
        auto target = resolve_app(c.app, [&](const std::filesystem::path& p) { return c.files.contains(p.string()); });
        EXPECT_EQ(target, c.target) << c.app;
    }
}

class Launch : public ::testing::Test {
protected:
    // Calls the arm straight from the tool table with a default context, so launching needs no
    // desktop set up.
    Result<ToolResult> launch(const std::string& json)
    {
        auto args = parse_json(json);
        EXPECT_TRUE(args) << json;
        return tool_record(ToolKind::desktop_app_launch).arm(*args, ToolContext{});
    }

    testing::TempDir dir;
};

TEST_F(Launch, StartsAProgramOnPathWithEachArgumentAsItsOwn)
{
    // The program writes its arguments beside itself, one a line, once it ran.
    auto script = dir.write("bin/tavrin-launch-check",
                            "#!/bin/sh\n"
                            "out=$(dirname \"$0\")/../args\n"
                            "printf '%s\\n' \"$#\" \"$@\" > \"$out.tmp\" && mv \"$out.tmp\" \"$out\"\n");
    ::chmod(script.c_str(), 0755);
    // The old search path is kept after the new directory because the script itself needs dirname
    // and mv. It may be unset, hence the null check.
    const char* path = std::getenv("PATH");
    testing::ScopedEnv env("PATH", (dir / "bin").string() + ":" + (path ? path : ""));

    // The number 3 is dropped, so four elements become three arguments. The semicolon and $HOME
    // must arrive as written, which shows that no shell reads them.
    auto r = launch(R"({"app": "tavrin-launch-check", "args": ["a b", 3, "c;rm -rf x", "$HOME"]})");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->output, "Launched tavrin-launch-check with args: a b c;rm -rf x $HOME");
    EXPECT_TRUE(r->success);
    EXPECT_TRUE(r->metrics && r->metrics->contains("duration_ms"));
    // The launch does not wait for the program, so the test polls. The script renames a finished
    // file into place, so once args exists it is complete.
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dir / "args"); }));
    EXPECT_EQ(testing::read_text(dir / "args"), "3\na b\nc;rm -rf x\n$HOME\n");

    // Without this removal the next wait would succeed at once on the first run's output.
    std::filesystem::remove(dir / "args");
    // An args value that is not a list counts as no arguments: the message loses its "with args"
    // part and the script reports 0.
    auto bare = launch(R"({"app": ")" + script.string() + R"(", "args": "not a list"})");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->output, "Launched " + script.string());
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dir / "args"); }));
    EXPECT_EQ(testing::read_text(dir / "args"), "0\n");
}

TEST_F(Launch, FailuresNameTheAppAndTheReason)
{
    auto plain = dir.write("plain.txt", "not a program\n");
    // The literal is split because E is a hex digit and would otherwise join the \x7f escape. The
    // execute bit is set below so that the start fails on the format, not on permission.
    auto garbage = dir.write("garbage", std::string("\x7f"
                                                    "ELF\x01\x02junk",
                                                    10));
    ::chmod(garbage.c_str(), 0755);
    struct Case {
        std::string app;
        std::string reason;
    };
    // The reasons follow the system error: a path that continues below a regular file is "path not
    // found", while a file without the execute bit and a directory are both "access denied".
    for (const auto& c : std::vector<Case>{
             {"nope", "file not found"},
             {"", "file not found"},
             {(dir / "missing").string(), "file not found"},
             {plain.string() + "/x", "path not found"},
             {plain.string(), "access denied"},
             {dir.path().string(), "access denied"},
             {garbage.string(), "out of memory (invalid exe format)"},
         }) {
        auto r = launch(R"({"app": ")" + c.app + R"(", "args": ["x"]})");
        // A failed start is still a result, with success false and no duration, not an error.
        ASSERT_TRUE(r) << c.app;
        EXPECT_EQ(r->output, "Could not launch " + c.app + ": " + c.reason);
        EXPECT_FALSE(r->success);
        EXPECT_FALSE(r->metrics) << c.app;
    }
    // An app that is not a string is read as an empty name, which leaves the gap before the colon.
    auto no_app = launch(R"({"app": 5})");
    ASSERT_TRUE(no_app);
    EXPECT_EQ(no_app->output, "Could not launch : file not found");
    // An error number without a wording of its own is reported as the number; EIO is 5 on Linux.
    EXPECT_EQ(launch_failure_reason(EIO), "launch failed (errno 5)");
    EXPECT_EQ(launch_failure_reason(EPERM), "access denied");
}

} // namespace
} // namespace tavrin::tools
