#pragma once
// Debian's chromium as a test peer: its own profile, DevTools on a port of its own
// choosing, and the first tab listed before the constructor returns. Headless, or on
// the display of DISPLAY (a window the desktop tests can see, click and read).
// Killed with its process group at the end.
//
// Threads: one test thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "process/child.hpp"
#include "testing/temp_dir.hpp"

namespace tavrin::peers {

class Chromium {
public:
    struct Options {
        bool headless = true;
        // Further switches (a window size, --app=URL, …), before `url`.
        std::vector<std::string> args;
        // The first tab's address (empty: the browser's own start page).
        std::string url;
        // Bounds of the start: the port file, then the first page target. Generous,
        // since a loaded machine slows the browser's start many times over.
        std::chrono::milliseconds start_bound{std::chrono::seconds(60)};
        // Run as another local user (testing::other_uid); needs root.
        bool as_other_user = false;
    };

    Chromium();
    explicit Chromium(Options options);
    ~Chromium();
    Chromium(const Chromium&) = delete;
    Chromium& operator=(const Chromium&) = delete;

    [[nodiscard]] int port() const { return m_port; }

private:
    testing::TempDir m_profile;
    std::optional<process::Child> m_child;
    int m_port = 0;
};

} // namespace tavrin::peers
