/*
 * Builds a browser command line, spawns it, and turns an asynchronous start into a blocking one by
 * polling. The constructor first polls the profile directory for the port file, then queries that
 * port until a page target is listed; both waits share one deadline. The destructor ends the child
 * before it clears the profile.
 */
#include "chromium.hpp"

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <unistd.h>

#include "cdp/cdp_session.hpp"
#include "testing/other_user.hpp"

namespace tavrin::peers {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

Chromium::Chromium() : Chromium(Options{}) {}

Chromium::Chromium(Options options)
{
    process::Command c;
    c.program = "/usr/bin/chromium";
    c.args = {"--remote-debugging-port=0", "--user-data-dir=" + m_profile.path().string(), "--no-sandbox",
              "--no-first-run", "--no-default-browser-check"};
    if (options.headless)
        c.args.insert(c.args.begin(), "--headless");
    c.args.insert(c.args.end(), options.args.begin(), options.args.end());
    if (!options.url.empty())
        c.args.push_back(options.url);
    if (options.as_other_user) {
        // Its own profile and home, which only that user may write.
        std::error_code ec;
        fs::permissions(m_profile.path(), fs::perms::owner_all, ec);
        if (::chown(m_profile.path().c_str(), testing::other_uid, testing::other_uid) != 0)
            throw std::runtime_error("cannot hand the profile to the other user");
        const std::string uid = std::to_string(testing::other_uid);
        // The initializer list copies c.program before the next line replaces it, so the result
        // reads: setpriv, the id switches, "--", the browser path, then the browser's own
        // switches.
        c.args.insert(c.args.begin(), {"--reuid=" + uid, "--regid=" + uid, "--clear-groups", "--", c.program});
        c.program = "/usr/bin/setpriv";
        c.env.emplace_back("HOME", m_profile.path().string());
    }
    c.stdout_mode = process::Output::null;
    c.stderr_mode = process::Output::null;
    auto child = process::Child::spawn(c);
    if (!child)
        throw std::runtime_error("chromium did not start: " + child.error().message);
    m_child.emplace(std::move(*child));

    const auto deadline = Clock::now() + options.start_bound;
    const fs::path port_file = m_profile / "DevToolsActivePort";
    while (m_port == 0 && Clock::now() < deadline) {
        std::ifstream in(port_file);
        std::string first;
        // A missing or empty file leaves m_port at 0, as does a first line that atoi cannot read,
        // and the loop tries again.
        if (std::getline(in, first) && !first.empty() && in)
            m_port = std::atoi(first.c_str());
        if (m_port == 0)
            std::this_thread::sleep_for(50ms);
    }
    if (m_port == 0)
        throw std::runtime_error("chromium wrote no DevToolsActivePort in time");
    // The port opens before the first tab is listed.
    while (Clock::now() < deadline) {
        auto list = tools::cdp_target_list(static_cast<std::uint16_t>(m_port), 2s);
        // A failed query counts as "not yet", like a list without a page, and is retried.
        if (list && std::any_of(list->begin(), list->end(), [](const auto& t) { return t.target_type == "page"; }))
            return;
        std::this_thread::sleep_for(50ms);
    }
    throw std::runtime_error("chromium listed no page in time");
}

Chromium::~Chromium()
{
    m_child.reset();
    // Its helpers may still be writing into the profile for a moment.
    for (int i = 0; i < 20; ++i) {
        std::error_code ec;
        // The error code keeps a failed removal from throwing out of the destructor; up to 20
        // tries, 100 ms apart, give about two seconds.
        fs::remove_all(m_profile.path(), ec);
        if (!fs::exists(m_profile.path()))
            break;
        std::this_thread::sleep_for(100ms);
    }
}

} // namespace tavrin::peers
