/*
 * Gives the DevTools client tests their settings, a connected session and a shell script that
 * plays the browser. The script writes its records one after another and its pid last, so the pid
 * file tells the other methods that the records are complete. Cleanup works from that pid and
 * kills the process group as well as the process.
 */
#include "cdp_support.hpp"

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace tavrin::cdp_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

tools::CdpSettings settings_for(int port, const testing::TempDir& dir)
{
    tools::CdpSettings s;
    s.port = static_cast<std::uint16_t>(port);
    // Nothing exists at this path, so a test that wants a browser started has to put its own
    // location here.
    s.chrome_locations = {dir / "no-browser-here"};
    s.chrome_names.clear(); // never the machine's own browser
    s.profile_folder = dir / "profile";
    s.start_bound = 500ms; // a stub browser never answers
    s.bounds.probe_connect = 1s;
    s.bounds.list = 2s;
    s.bounds.handshake = 2s;
    s.bounds.reply = 2s;
    return s;
}

tools::CdpSession connect(const peers::FakeCdp& fake, const testing::TempDir& dir)
{
    auto session = tools::cdp_connect(settings_for(fake.port(), dir));
    // The check records the failure with its message; the throw then ends the test, since a
    // function returning a value cannot use a fatal ASSERT.
    EXPECT_TRUE(session.has_value()) << session.error().message;
    if (!session)
        throw std::runtime_error(session.error().message);
    return std::move(*session);
}

StubBrowser::StubBrowser(const testing::TempDir& dir, const std::string& name)
    : m_dir(dir / (name + "-record")), m_path(dir / name)
{
    fs::create_directories(m_dir);
    const std::string d = m_dir.string();
    // The pid is written to a temporary name and renamed, so a reader never sees it half written.
    // The final exec keeps the shell's pid, so the recorded number is that of the sleeping
    // process.
    std::string script = "#!/bin/sh\n"
                         "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                         d +
                         "/argv'\n"
                         "for f in /proc/$$/fd/*; do echo \"${f##*/} -> $(readlink \"$f\")\"; done > '" +
                         d +
                         "/fds'\n"
                         "env > '" +
                         d +
                         "/env'\n"
                         "cat /proc/$$/stat > '" +
                         d +
                         "/stat'\n"
                         "echo $$ > '" +
                         d + "/pid.tmp' && mv '" + d + "/pid.tmp' '" + d +
                         "/pid'\n"
                         "exec sleep 60\n";
    dir.write(name, script);
    fs::permissions(m_path, fs::perms::owner_all);
}

StubBrowser::~StubBrowser()
{
    // Started but not yet done recording: wait for its pid.
    if (fs::exists(m_dir / "argv"))
        (void)wait_started();
    // The negative number reaches the whole group if the stub leads one, the second call the stub
    // itself if it does not. A pid of 0 must not get here, because kill would then signal the
    // test's own group.
    if (int p = pid(); p > 0) {
        ::kill(-p, SIGKILL);
        ::kill(p, SIGKILL);
    }
}

bool StubBrowser::started() const
{
    return fs::exists(m_dir / "pid");
}

bool StubBrowser::wait_started() const
{
    for (int i = 0; i < 500 && !started(); ++i)
        std::this_thread::sleep_for(10ms);
    return started();
}

std::vector<std::string> StubBrowser::argv() const
{
    // One line per argument; the list is empty if the stub never ran.
    std::vector<std::string> out;
    std::ifstream in(m_dir / "argv");
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

int StubBrowser::pid() const
{
    if (!started())
        return 0;
    return std::atoi(testing::read_text(m_dir / "pid").c_str());
}

std::string StubBrowser::fds() const
{
    return testing::read_text(m_dir / "fds");
}

std::string StubBrowser::env() const
{
    return testing::read_text(m_dir / "env");
}

std::string StubBrowser::stat_line() const
{
    return testing::read_text(m_dir / "stat");
}

bool StubBrowser::alive() const
{
    int p = pid();
    if (p <= 0)
        return false;
    // A zombie is not running; the state is the field after the command's ")".
    std::string stat;
    std::ifstream in("/proc/" + std::to_string(p) + "/stat");
    std::getline(in, stat);
    // Searching from the end copes with a ")" inside the command name. In "123 (sleep) S" the
    // bracket is at 10 and the state at 12. A process that is gone leaves the text empty and
    // counts as not alive.
    auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

void end_group(int pid)
{
    // Callers may pass 0 when no pid was recorded, and kill would take that as the caller's own
    // group.
    if (pid <= 0)
        return;
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    // A killed process keeps its /proc entry until its parent reaps it, so the wait is bounded:
    // 200 rounds of 10 ms.
    for (int i = 0; i < 200 && fs::exists("/proc/" + std::to_string(pid)); ++i)
        std::this_thread::sleep_for(10ms);
}

} // namespace tavrin::cdp_test
