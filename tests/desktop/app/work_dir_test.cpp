// The work directory's helpers beside its commands: the system opener, the initial
// work directory and the display form of a path.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app/dispatch/display_path.hpp"
#include "app/dispatch/initial_states.hpp"
#include "app/dispatch/services.hpp"
#include "testing/temp_dir.hpp"

using namespace tavrin;
using namespace tavrin::app;
namespace fs = std::filesystem;

// A stub script named xdg-open stands first and alone on PATH and records the arguments it gets,
// one per line, so the test sees exactly what the opener passed.
TEST(WorkDir, SystemOpenerStartsXdgOpenWithOneArgument)
{
    tavrin::testing::TempDir dir;
    const auto record = dir / "argv";
    // The stub writes to a .tmp file and renames it, so the record is complete as soon as it
    // exists. It calls /bin/mv by its full path because PATH holds only the stub's folder.
    const auto stub =
        dir.write("bin/xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + record.string() +
                                      ".tmp\"\n/bin/mv \"" + record.string() + ".tmp\" \"" + record.string() + "\"\n");
    fs::permissions(stub, fs::perms::owner_all);
    tavrin::testing::ScopedEnv path("PATH", (dir / "bin").string());

    // Polls for up to 500 x 10 ms, about 5 seconds, so the test does not depend on the opener
    // waiting for the child. Removing the record afterwards makes the next call wait for its own.
    auto wait_record = [&] {
        for (int i = 0; i < 500 && !fs::exists(record); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        auto text = tavrin::testing::read_text(record);
        fs::remove(record);
        return text;
    };
    SystemOpener opener;
    // Spaces, the semicolon and $(id) must arrive unchanged on one line: a shell in between would
    // split or expand them.
    ASSERT_TRUE(opener.open("/a folder; rm -rf x $(id)"));
    EXPECT_EQ(wait_record(), "/a folder; rm -rf x $(id)\n");
    // Never taken for an option of the opener.
    ASSERT_TRUE(opener.open("-folder"));
    EXPECT_EQ(wait_record(), "./-folder\n");

    // With no xdg-open to be found, the failure to start comes back from open itself.
    tavrin::testing::ScopedEnv empty_path("PATH", (dir / "nothing").string());
    auto missing = opener.open("/tmp");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
}

TEST(WorkDir, InitialWorkDirIsTheConfiguredDirectoryElseTheCurrentOne)
{
    tavrin::testing::TempDir dir;
    fs::create_directories(dir / "proj");
    fs::create_symlink(dir / "proj", dir / "link");
    const auto file = dir.write("file.txt", "x");
    const std::string cwd = fs::current_path().string();

    // The configured link is resolved, so the result names the real folder.
    EXPECT_EQ(initial_work_dir((dir / "link").string()), fs::canonical(dir / "proj").string());
    // Unset, empty, a file and a missing path all fall back to the current directory.
    for (const std::optional<std::string>& configured :
         {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>(file.string()),
          std::optional<std::string>((dir / "missing").string())}) {
        EXPECT_EQ(initial_work_dir(configured), cwd);
    }

    // From config.toml, and the current directory when config.toml cannot be read.
    tavrin::testing::ScopedEnv env("TAVRIN_CONFIG_DIR", (dir / "config").string());
    fs::create_directories(dir / "config");
    {
        std::ofstream(dir / "config" / "config.toml") << "work_dir = \"" << (dir / "link").string() << "\"\n";
    }
    EXPECT_EQ(initial_work_dir_from_config(), fs::canonical(dir / "proj").string());
    {
        // Opening the stream again truncates the earlier contents, and the unclosed array makes
        // the file invalid TOML.
        std::ofstream(dir / "config" / "config.toml") << "work_dir = [";
    }
    EXPECT_EQ(initial_work_dir_from_config(), cwd);
}

TEST(WorkDir, StripVerbatimPrefixRemovesExactlyTheFourCharacters)
{
    EXPECT_EQ(strip_verbatim_prefix("\\\\?\\C:\\Work"), "C:\\Work");
    EXPECT_EQ(strip_verbatim_prefix("C:\\Work"), "C:\\Work");
    EXPECT_EQ(strip_verbatim_prefix("\\\\?"), "\\\\?");
    EXPECT_EQ(strip_verbatim_prefix("\\\\?\\UNC\\server\\share"), "UNC\\server\\share");
    EXPECT_EQ(strip_verbatim_prefix("\\\\.\\C:\\Work"), "\\\\.\\C:\\Work");
    // A byte that is not valid UTF-8 is shown as U+FFFD, whose UTF-8 form is EF BF BD.
    EXPECT_EQ(strip_verbatim_prefix(fs::path("/tmp/a\xff")), "/tmp/a\xEF\xBF\xBD");
}
