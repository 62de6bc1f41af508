/*
 * Exercises the commands that set, read, browse for and open the work directory, with a fake
 * picker and opener in place of the desktop. Setting a folder resolves it, changes the shared
 * state and then stores it in config.toml, and the tests look at each of these separately because
 * storing may fail while the command succeeds. Relative paths depend on the process's current
 * directory, which ScopedCwd switches for the length of a test.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app_test_support.hpp"
#include "base/log.hpp"
#include "config/load.hpp"

using namespace tavrin;
using namespace tavrin::app;
using tavrin::app::test::TestApp;
namespace fs = std::filesystem;

namespace {

// Reads the value back through the config loader instead of app state, so it shows what really
// reached the disk. A config that fails to load and one without a work directory both give
// nullopt.
std::optional<std::string> stored_work_dir()
{
    auto config = config::load_config();
    return config ? config->work_dir : std::nullopt;
}

Json path_payload(const std::string& path)
{
    return Json{{"path", path}};
}

InvokeAnswer call(TestApp& app, const std::string& command, const std::string& path)
{
    return test::invoke(*app.dispatcher, command, InvokePayload{path_payload(path)});
}

// Runs in `dir` and goes back when done.
class ScopedCwd {
public:
    // The old directory is saved in the initialiser, which runs before the body changes it.
    explicit ScopedCwd(const fs::path& dir) : m_old(fs::current_path()) { fs::current_path(dir); }
    ~ScopedCwd() { fs::current_path(m_old); }

private:
    fs::path m_old;
};

} // namespace

TEST(WorkDir, SetWorkDirAppliesTheCanonicalFolderAndStoresIt)
{
    TestApp app;
    const fs::path real = app.dir.path() / "real" / "project";
    fs::create_directories(real);
    fs::create_symlink(app.dir.path() / "real", app.dir.path() / "link");
    const std::string canonical = fs::canonical(real).string();

    struct Case {
        std::string sent;
        const char* why;
    };
    // Declared after the app, so the process leaves the temporary folder before the app's own
    // cleanup runs.
    ScopedCwd cwd(app.dir.path() / "real");
    const Case cases[] = {
        {(app.dir.path() / "link" / "project").string(), "through a link: its target"},
        {"project", "relative: against the current directory"},
        {"./project/../project/", "relative with dots and a trailing slash"},
        {"  \t" + real.string() + " \n", "surrounding blanks are trimmed"},
        {"\u3000" + real.string() + "\u00a0", "Unicode blanks too"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Moves the state elsewhere before each case, so the folder read back cannot be left over
        // from the case before.
        ASSERT_TRUE(app.states().work_dir.set("/elsewhere"));
        auto answer = call(app, "set_work_dir", c.sent);
        ASSERT_TRUE(answer.ok) << answer.value;
        EXPECT_EQ(answer.value, canonical);
        EXPECT_EQ(app("get_work_dir").value, canonical);
        EXPECT_EQ(stored_work_dir(), canonical);
    }
}

TEST(WorkDir, RefusedFoldersNameThePathAsSentAndChangeNothing)
{
    TestApp app;
    const auto file = app.dir.write("notes.txt", "x");
    fs::create_symlink(app.dir.path() / "gone", app.dir.path() / "dangling");
    fs::create_symlink(file, app.dir.path() / "file_link");
    const std::string before = app("get_work_dir").value;

    struct Case {
        std::string sent;
        std::string answer;
    };
    // The message quotes the path untrimmed: " notes.txt " sent with its blanks gives two spaces
    // after the colon. A link to a file counts as "not a directory", a dangling link as "does not
    // exist".
    const Case cases[] = {
        {" " + file.string() + " ", "不是目录:  " + file.string() + " "},
        {(app.dir.path() / "file_link").string(), "不是目录: " + (app.dir.path() / "file_link").string()},
        {(app.dir.path() / "missing").string(), "目录不存在: " + (app.dir.path() / "missing").string()},
        {(app.dir.path() / "dangling").string(), "目录不存在: " + (app.dir.path() / "dangling").string()},
        {"   ", "目录不存在:    "},
        {"", "目录不存在: "},
        // A NUL ends no path early: "<work>\0x" is not the work directory.
        {app.dir.path().string() + std::string("\0x", 2),
         "目录不存在: " + app.dir.path().string() + std::string("\0x", 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        // Setting and opening refuse the same inputs with the same texts.
        for (const char* command : {"set_work_dir", "open_folder_path"}) {
            auto answer = call(app, command, c.sent);
            EXPECT_FALSE(answer.ok);
            EXPECT_EQ(answer.value, c.answer);
        }
    }
    // After all refusals the state is unchanged, no config file has been created and the opener
    // was never called.
    EXPECT_EQ(app("get_work_dir").value, before);
    EXPECT_FALSE(fs::exists(app.config_dir() / "config.toml"));
    EXPECT_TRUE(app.opener->opened.empty());
}

TEST(WorkDir, PersistFailuresOnlyWarn)
{
    TestApp app;
    fs::create_directories(app.config_dir());
    {
        // The inner block closes the stream, so the broken text is on disk before the command
        // loads the config.
        std::ofstream(app.config_dir() / "config.toml") << "this is = = not toml";
    }
    const std::string target = fs::canonical(app.dir.path()).string();
    log::Capture capture(log::Level::warn);
    auto answer = call(app, "set_work_dir", target);
    ASSERT_TRUE(answer.ok) << answer.value;
    // The new folder is in force for the running app although it could not be stored.
    EXPECT_EQ(app("get_work_dir").value, target);
    EXPECT_TRUE(capture.contains("failed to load config for work_dir persist error="));
    // The damaged file is left as it was.
    EXPECT_EQ(tavrin::testing::read_text(app.config_dir() / "config.toml"), "this is = = not toml");

    // A save that cannot write (its temporary file's place is taken by a folder): the
    // command still succeeds.
    fs::remove(app.config_dir() / "config.toml");
    fs::create_directories(app.config_dir() / "config.toml.tmp");
    // The config loads this time and the failure comes at saving, hence a different warning from
    // the one above.
    answer = call(app, "set_work_dir", (app.dir.path() / "work").string());
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_TRUE(capture.contains("failed to persist work_dir error="));
    EXPECT_EQ(app("get_work_dir").value, fs::canonical(app.dir.path() / "work").string());
    EXPECT_FALSE(fs::exists(app.config_dir() / "config.toml"));
}

TEST(WorkDir, PoisonedLockAnswersTheTextAndStoresNothing)
{
    // An exception thrown while the lock is held marks it as poisoned, and later uses report that
    // instead of reading the value.
    TestApp app;
    try {
        (void)app.states().work_dir.work_dir->with([](std::string&) { throw std::runtime_error("task failed"); });
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(app("get_work_dir").value, "poisoned lock: another task failed inside");
    EXPECT_EQ(call(app, "set_work_dir", app.dir.path().string()).value, "poisoned lock: another task failed inside");
    EXPECT_FALSE(fs::exists(app.config_dir() / "config.toml"));
    // Internal callers get a message of their own for the same condition, not the lock's text.
    EXPECT_EQ(app.states().work_dir.bound_work_dir().error().message, "工作区锁定失败");
}

TEST(WorkDir, BrowseAnswersThePickedFolderUncheckedOrNull)
{
    TestApp app;
    app.picker->answer = "\\\\?\\UNC\\server\\share\\not-checked";
    auto answer = app("browse_work_dir");
    EXPECT_EQ(answer.value, "UNC\\server\\share\\not-checked");
    ASSERT_EQ(app.picker->titles.size(), 1u);
    EXPECT_EQ(app.picker->titles[0], "选择项目工作目录");

    const std::string before = app("get_work_dir").value;
    // Cancelling is not an error: the answer is a successful null and the work directory stays as
    // it was.
    app.picker->answer.reset();
    answer = app("browse_work_dir");
    EXPECT_TRUE(answer.ok);
    EXPECT_TRUE(answer.value.is_null());
    EXPECT_EQ(app("get_work_dir").value, before);
}

TEST(WorkDir, OpenFolderPathHandsTheTrimmedFolderToTheOpener)
{
    TestApp app;
    // Makes the relative name "work" resolve to the app's folder, which has to exist for the
    // command to reach the opener.
    ScopedCwd cwd(app.dir.path());
    auto answer = call(app, "open_folder_path", "  work ");
    EXPECT_TRUE(answer.ok);
    EXPECT_TRUE(answer.value.is_null());
    // As given, not canonicalised.
    EXPECT_EQ(app.opener->opened, std::vector<std::string>{"work"});

    // A failure reported by the opener is passed on behind the command's own prefix.
    app.opener->failure = "No such file or directory (os error 2)";
    EXPECT_EQ(call(app, "open_folder_path", "work").value, "无法打开文件夹: No such file or directory (os error 2)");
}
