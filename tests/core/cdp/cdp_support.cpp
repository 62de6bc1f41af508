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
    s.chrome_locations = {dir / "no-browser-here"};
    s.profile_folder = dir / "profile";
    s.sleep = [](std::chrono::milliseconds, std::stop_token) { return true; };
    s.bounds.probe_connect = 1s;
    s.bounds.list = 2s;
    s.bounds.handshake = 2s;
    s.bounds.reply = 2s;
    return s;
}

tools::CdpSession connect(const peers::FakeCdp& fake, const testing::TempDir& dir)
{
    auto session = tools::cdp_connect(settings_for(fake.port(), dir));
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
    std::string script = "#!/bin/sh\n"
                         "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + d + "/argv'\n"
                         "for f in /proc/$$/fd/*; do echo \"${f##*/} -> $(readlink \"$f\")\"; done > '" + d + "/fds'\n"
                         "cat /proc/$$/stat > '" + d + "/stat'\n"
                         "echo $$ > '" + d + "/pid.tmp' && mv '" + d + "/pid.tmp' '" + d + "/pid'\n"
                         "exec sleep 60\n";
    dir.write(name, script);
    fs::permissions(m_path, fs::perms::owner_all);
}

StubBrowser::~StubBrowser()
{
    // Started but not yet done recording: wait for its pid.
    if (fs::exists(m_dir / "argv"))
        (void)wait_started();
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
    auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

std::function<bool(std::chrono::milliseconds, std::stop_token)> CountingSleeper::fn() const
{
    return [calls = calls, on_call = on_call](std::chrono::milliseconds, std::stop_token) {
        int n = ++*calls;
        if (on_call)
            on_call(n);
        return true;
    };
}

void end_group(int pid)
{
    if (pid <= 0)
        return;
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    for (int i = 0; i < 200 && fs::exists("/proc/" + std::to_string(pid)); ++i)
        std::this_thread::sleep_for(10ms);
}

Chromium::~Chromium()
{
    m_child.reset();
    // Its helpers may still be writing into the profile for a moment.
    for (int i = 0; i < 20; ++i) {
        std::error_code ec;
        fs::remove_all(m_profile.path(), ec);
        if (!fs::exists(m_profile.path()))
            break;
        std::this_thread::sleep_for(100ms);
    }
}

Chromium::Chromium()
{
    process::Command c;
    c.program = "/usr/bin/chromium";
    c.args = {"--headless", "--remote-debugging-port=0", "--user-data-dir=" + m_profile.path().string(),
              "--no-sandbox"};
    c.stdout_mode = process::Output::null;
    c.stderr_mode = process::Output::null;
    auto child = process::Child::spawn(c);
    if (!child)
        throw std::runtime_error("chromium did not start: " + child.error().message);
    m_child.emplace(std::move(*child));
    const fs::path port_file = m_profile / "DevToolsActivePort";
    for (int i = 0; i < 300 && m_port == 0; ++i) {
        std::ifstream in(port_file);
        std::string first;
        if (std::getline(in, first) && !first.empty() && in)
            m_port = std::atoi(first.c_str());
        if (m_port == 0)
            std::this_thread::sleep_for(50ms);
    }
    if (m_port == 0)
        throw std::runtime_error("chromium wrote no DevToolsActivePort within 15 s");
    // The port opens before the first tab is listed.
    for (int i = 0; i < 300; ++i) {
        auto list = tools::cdp_target_list(static_cast<std::uint16_t>(m_port), 2s);
        if (list && std::any_of(list->begin(), list->end(), [](const auto& t) { return t.target_type == "page"; }))
            return;
        std::this_thread::sleep_for(50ms);
    }
    throw std::runtime_error("chromium listed no page within 15 s");
}

} // namespace tavrin::cdp_test
