#pragma once
// Helpers of the DevTools client tests: settings aimed at a fake peer, a stub browser
// that records how it was started, and a real headless chromium.

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cdp/cdp_session.hpp"
#include "chromium.hpp"
#include "fake_cdp.hpp"
#include "process/child.hpp"
#include "testing/temp_dir.hpp"

namespace tavrin::cdp_test {

// Settings for a peer on `port`: no browser location, a profile folder in `dir`,
// short bounds (a started browser has half a second to answer).
tools::CdpSettings settings_for(int port, const testing::TempDir& dir);

// Connects to the fake's first page; fails the test when that fails.
tools::CdpSession connect(const peers::FakeCdp& fake, const testing::TempDir& dir);

// A script standing in for the browser: records its arguments, environment, pid,
// descriptors and /proc stat line in files beside it, then sleeps a minute (it stays
// "running" and never answers on its pipe).
class StubBrowser {
public:
    explicit StubBrowser(const testing::TempDir& dir, const std::string& name = "stub-browser");
    ~StubBrowser(); // kills the stub's group if it was started

    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }
    [[nodiscard]] bool started() const;
    // Waits up to 5 s for the stub to have written what it records.
    [[nodiscard]] bool wait_started() const;
    [[nodiscard]] std::vector<std::string> argv() const;
    [[nodiscard]] int pid() const;
    [[nodiscard]] std::string fds() const; // "N -> target" lines
    [[nodiscard]] std::string env() const; // "NAME=value" lines
    [[nodiscard]] std::string stat_line() const;
    [[nodiscard]] bool alive() const;

private:
    std::filesystem::path m_dir;
    std::filesystem::path m_path;
};

// Kills the process group led by `pid` and waits up to 2 s for the leader to go.
void end_group(int pid);

// Headless chromium on a port of its own choosing, killed with its group at the end.
using Chromium = peers::Chromium;

} // namespace tavrin::cdp_test
