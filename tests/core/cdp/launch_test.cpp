// Starting the browser when nothing of ours answers on the port: where it is looked for,
// how it is started, and its private profile folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "base/log.hpp"
#include "cdp/chrome_launch.hpp"
#include "cdp_support.hpp"
#include "platform/known_folders.hpp"
#include "testing/loopback.hpp"

using namespace tavrin;
using namespace tavrin::tools;
using tavrin::cdp_test::StubBrowser;
using tavrin::testing::TempDir;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Answers for the local data folder alone, so that the test decides where the default profile goes
// and the user's real folders are never touched.
class DataFolder final : public platform::KnownFolders {
public:
    explicit DataFolder(fs::path p) : m_path(std::move(p)) {}
    std::optional<fs::path> roaming_app_data() const override { return std::nullopt; }
    std::optional<fs::path> local_app_data() const override { return m_path; }
    std::optional<fs::path> cache() const override { return std::nullopt; }

private:
    fs::path m_path;
};

// Fields of /proc/PID/stat after the command: state ppid pgrp session …
std::vector<std::string> stat_fields(const std::string& line)
{
    std::vector<std::string> out;
    // The command stands in parentheses and may itself contain spaces or parentheses, so the cut
    // is made after the last ")" and the space behind it. "12 (a b) S 1 12 12" leaves "S 1 12 12",
    // in which index 2 is the process group and index 3 the session.
    std::string rest = line.substr(line.rfind(')') + 2);
    for (size_t start = 0; start < rest.size();) {
        size_t sp = rest.find(' ', start);
        // At the last field sp is npos; the count is then larger than what remains, and substr
        // stops at the end of the text.
        out.push_back(rest.substr(start, sp - start));
        if (sp == std::string::npos)
            break;
        start = sp + 1;
    }
    return out;
}

} // namespace

// The browser we start speaks DevTools over two pipes only we hold: no port of it is
// open to other local users.
TEST(CdpLaunch, StartsTheSecondLocationDetachedOnAPipeOfOurOwn)
{
    TempDir dir;
    // Neither "data" nor "share" exists yet, so the launch has to create the parents as well, and
    // their mode is checked below.
    platform::ScopedKnownFolders folders(std::make_shared<DataFolder>(dir / "data" / "share"));
    StubBrowser stub(dir);
    auto settings = cdp_test::settings_for(tavrin::testing::unused_loopback_port(), dir);
    // The first place does not exist and has to be passed over without an error.
    settings.chrome_locations = {dir / "first" / "chrome", stub.path()};
    // Without a folder in the settings the launch falls back to the local data folder supplied
    // above.
    settings.profile_folder.reset();
    // A descriptor of ours without close-on-exec must not reach the browser, nor the
    // app's own key.
    auto marker = dir.write("marker", "x");
    // Opened without O_CLOEXEC, so it would survive an exec by default. It stays open until after
    // the connect, which covers the moment of the launch.
    int leaked = ::open(marker.c_str(), O_RDONLY);
    ASSERT_GE(leaked, 0);
    // Both keys are really in our environment during the launch, so their absence from the stub's
    // record shows that they were removed.
    tavrin::testing::ScopedEnv key("TAVRIN_LLM_API_KEY", "sk-app-own-key-0123456789");
    tavrin::testing::ScopedEnv openai("OPENAI_API_KEY", "sk-openai-key-9876543210");
    log::Capture capture(log::Level::info);

    auto session = cdp_connect(settings);
    ::close(leaked);
    // The stub never answers on its pipe.
    ASSERT_FALSE(session.has_value());
    EXPECT_EQ(session.error().message, "Chrome started but its DevTools pipe never answered");
    EXPECT_FALSE(capture.contains("Chrome DevTools ready"));

    // The connect can give up before the stub has written its record, and everything read from
    // here on comes from that record.
    ASSERT_TRUE(stub.wait_started());
    const fs::path profile = dir / "data" / "share" / "tavrin-chrome-cdp";
    // Compared in full: the browser is asked for a pipe, and no argument opens a port.
    EXPECT_EQ(stub.argv(), (std::vector<std::string>{"--remote-debugging-pipe", "--user-data-dir=" + profile.string(),
                                                     "--no-first-run", "--no-default-browser-check"}));
    EXPECT_TRUE(fs::is_directory(profile));
    // The mask leaves only the permission bits. The created parent is held to the same mode as the
    // profile itself.
    EXPECT_EQ(tavrin::testing::mode_of(profile) & 0777, 0700u);
    EXPECT_EQ(tavrin::testing::mode_of(dir / "data") & 0777, 0700u);

    // Its own session, its streams on /dev/null, the two pipes, nothing else of ours.
    auto fields = stat_fields(stub.stat_line());
    // Checked first because fields 2 and 3 are read next. A process whose group and session both
    // equal its own pid leads a session of its own, so signals from our terminal do not reach it.
    ASSERT_GE(fields.size(), 4u);
    EXPECT_EQ(fields[2], std::to_string(stub.pid())); // process group
    EXPECT_EQ(fields[3], std::to_string(stub.pid())); // session
    std::string fds = stub.fds();
    // With --remote-debugging-pipe Chromium reads commands from descriptor 3 and writes answers to
    // 4, so the two pipes must sit at exactly these numbers.
    for (const char* stream : {"0 -> /dev/null", "1 -> /dev/null", "2 -> /dev/null", "3 -> pipe:", "4 -> pipe:"})
        EXPECT_NE(fds.find(stream), std::string::npos) << fds;
    EXPECT_EQ(fds.find(marker.string()), std::string::npos) << fds;
    // No socket of ours, such as one from trying the port, may be passed on.
    EXPECT_EQ(fds.find("socket:"), std::string::npos) << fds;
    std::string env = stub.env();
    EXPECT_EQ(env.find("TAVRIN_LLM_API_KEY"), std::string::npos) << env;
    EXPECT_EQ(env.find("OPENAI_API_KEY"), std::string::npos) << env;
    EXPECT_NE(env.find("TAVRIN_DETACHED=1"), std::string::npos) << env;
}

TEST(CdpLaunch, NoBrowserAnywhere)
{
    TempDir dir;
    int port = tavrin::testing::unused_loopback_port();
    auto settings = cdp_test::settings_for(port, dir);
    // Neither place exists, so the search ends empty and the message names the port the user would
    // have to open by hand.
    settings.chrome_locations = {dir / "a" / "chrome", dir / "b" / "chrome"};
    auto session = cdp_connect(settings);
    ASSERT_FALSE(session.has_value());
    EXPECT_EQ(session.error().message,
              fmt::format("Chrome not found. Install Chrome or set --remote-debugging-port={} manually.", port));
    // The search comes before the profile is prepared: without a browser no folder is left behind.
    EXPECT_FALSE(fs::exists(dir / "profile"));
}

TEST(CdpLaunch, StartRefusedByTheSystem)
{
    TempDir dir;
    auto not_executable = dir.write("chrome", "#!/bin/sh\nexit 0\n");
    // Takes away the execute bit while the file remains in place.
    fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);
    auto settings = cdp_test::settings_for(tavrin::testing::unused_loopback_port(), dir);
    // A listed place that does not exist is passed over, but one that exists is settled on even if
    // it cannot be run. The system's refusal then ends the connect, and the third place is not
    // tried.
    settings.chrome_locations = {dir / "missing", not_executable, dir / "never-reached"};
    auto session = cdp_connect(settings);
    ASSERT_FALSE(session.has_value());
    // Root may run what it cannot read; nobody runs a file without an execute bit.
    EXPECT_EQ(session.error().message, "Permission denied (os error 13)");
}

TEST(CdpLaunch, CancelWhileTheBrowserStarts)
{
    TempDir dir;
    StubBrowser stub(dir);
    auto settings = cdp_test::settings_for(tavrin::testing::unused_loopback_port(), dir);
    settings.chrome_locations = {stub.path()};
    // The common test settings use a short bound, which could run out before the cancel. The
    // default of 15 s makes sure that the stop arrives while the connect is still waiting.
    settings.start_bound = CdpSettings{}.start_bound;
    std::stop_source stop;
    // The stop is tied to the stub's own sign of life and not to a fixed delay, so it comes after
    // the launch however slow the machine is. It is also sent if that wait gives up, so the
    // connect is not left to its full bound.
    std::jthread trigger([&] {
        (void)stub.wait_started();
        stop.request_stop();
    });
    auto started = std::chrono::steady_clock::now();
    auto session = cdp_connect(settings, stop.get_token());
    ASSERT_FALSE(session.has_value());
    EXPECT_EQ(session.error().code, error_code::cancelled);
    // Returning before the bound shows that the cancel ended the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - started, settings.start_bound);
    EXPECT_TRUE(stub.started());
}

TEST(CdpProfileFolder, PrivateAndOurs)
{
    TempDir dir;
    using cdp_detail::prepare_profile_folder;

    // Ours but open to others: closed to them.
    fs::create_directories(dir / "loose");
    // Set explicitly, because the mode given at creation depends on the umask.
    fs::permissions(dir / "loose", fs::perms::all);
    ASSERT_TRUE(prepare_profile_folder(dir / "loose").has_value());
    EXPECT_EQ(tavrin::testing::mode_of(dir / "loose") & 0777, 0700u);

    // A link, even to a folder of ours, is refused and its target left alone.
    fs::create_directories(dir / "elsewhere");
    fs::permissions(dir / "elsewhere", fs::perms::all);
    fs::create_directory_symlink(dir / "elsewhere", dir / "link");
    auto link = prepare_profile_folder(dir / "link");
    ASSERT_FALSE(link.has_value());
    EXPECT_EQ(link.error().message,
              "Refusing to use the Chrome profile folder " + (dir / "link").string() + ": it is a symbolic link");
    // Still open to all: the mode was not changed through the link, so the link was recognised
    // before anything was altered.
    EXPECT_EQ(tavrin::testing::mode_of(dir / "elsewhere") & 0777, 0777u);

    dir.write("file", "");
    EXPECT_EQ(prepare_profile_folder(dir / "file").error().message,
              "Refusing to use the Chrome profile folder " + (dir / "file").string() + ": it is not a folder");

    fs::create_directories(dir / "theirs");
    // Giving a folder away needs privileges. The ASSERT stops the test if that is denied, since
    // the next check would otherwise run on a folder that is still ours.
    ASSERT_EQ(::chown((dir / "theirs").c_str(), 65534, 65534), 0);
    EXPECT_EQ(prepare_profile_folder(dir / "theirs").error().message, "Refusing to use the Chrome profile folder " +
                                                                          (dir / "theirs").string() +
                                                                          ": it belongs to another user");

    // The browser is not started when its folder is refused.
    StubBrowser stub(dir);
    auto settings = cdp_test::settings_for(tavrin::testing::unused_loopback_port(), dir);
    settings.chrome_locations = {stub.path()};
    // The browser itself could be started; the refused folder alone has to prevent it.
    settings.profile_folder = dir / "link";
    EXPECT_FALSE(cdp_connect(settings).has_value());
    // A start made by mistake would happen in another process, so the stub gets a moment to leave
    // its mark before its absence is checked.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(stub.started());

    // Nowhere to put it.
    struct NoFolders final : platform::KnownFolders {
        std::optional<fs::path> roaming_app_data() const override { return std::nullopt; }
        std::optional<fs::path> local_app_data() const override { return std::nullopt; }
        std::optional<fs::path> cache() const override { return std::nullopt; }
    };
    // Replaces the real folders for the rest of the test. With no folder given and no local data
    // folder known, there is nowhere left to go, and the error names the variables that would
    // help.
    platform::ScopedKnownFolders nothing(std::make_shared<NoFolders>());
    EXPECT_EQ(prepare_profile_folder(std::nullopt).error().message,
              "Cannot place the Chrome profile: no local data folder (set XDG_DATA_HOME or HOME)");
}

TEST(CdpLaunch, TheBrowserIsLookedForAtItsPlacesThenByNameOnThePath)
{
    TempDir dir;
    // Writes a small script below the test folder, gives it exactly this mode and returns its full
    // path, which is what the search should find.
    auto program = [&](const std::string& path, fs::perms mode) {
        auto file = dir.write(path, "#!/bin/sh\n");
        fs::permissions(file, mode);
        return file;
    };
    const auto exec = fs::perms::owner_all;
    const auto plain = fs::perms::owner_read | fs::perms::owner_write;
    auto listed = program("fixed/chrome", exec);
    auto stable = program("b/google-chrome-stable", exec);
    auto browser = program("c/chromium-browser", exec);
    program("a/chromium", plain);                        // not executable
    fs::create_directories(dir / "a" / "google-chrome"); // a folder of that name
    // Besides the three real folders the path holds a relative entry and, through the double
    // colon, an empty one, which by custom means the current folder. The search has to get past
    // both to reach "c".
    const std::string path =
        "relative:" + (dir / "a").string() + ":" + (dir / "b").string() + "::" + (dir / "c").string();
    const std::vector<std::string> names{"chromium", "chromium-browser", "google-chrome", "google-chrome-stable"};
    struct Case {
        const char* name;
        std::vector<fs::path> locations;
        std::vector<std::string> names;
        std::string path;
        std::optional<fs::path> found;
    };
    // In the second case "chromium" exists only in "a" and is not executable, so the next name is
    // tried in every folder and found in "c", although "b" comes earlier and holds a later name.
    // In the third case "google-chrome" in "a" is a folder and does not count, which leaves the
    // stable one in "b".
    const std::vector<Case> cases = {
        {"a listed place first", {dir / "absent", listed}, names, path, listed},
        {"names in their order, before folders", {dir / "absent"}, names, path, browser},
        {"a later name when the earlier are missing", {}, {"google-chrome", "google-chrome-stable"}, path, stable},
        {"nothing executable", {}, {"chromium", "google-chrome"}, path, std::nullopt},
        {"relative folders are passed over", {}, {"chromium-browser"}, "c", std::nullopt},
        {"no path", {}, names, "", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cdp_detail::find_chrome(c.locations, c.names, c.path), c.found) << c.name;
}
