/*
 * Plays the window system and the clock in one object, so code that closes windows and waits for
 * them can be tested without real windows or real delays. A close request only records the pause
 * count at which it came, and each sleep raises that count. Queries compare the two to decide
 * whether a window is there or visible, and leave the stored list as it is. Actions and pauses go
 * into one log, so a test can check their order. The code under test has to sleep through this
 * same object, or no window ever reacts to its close request.
 */
#pragma once
// A desktop of windows for tests, which is also the sleeper of the close checks: time
// passes one pause at a time, and windows go away or come up counted in pauses after
// a close request.
//   "minimize 1"  "maximize 1"  "restore 1"  "activate 1"  "close 1"  "pause 250"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "platform/window_system.hpp"

namespace tavrin::tools::testing {

using platform::WindowId;

// The three counts at the end are independent and optional. A window with none of them set ignores
// close requests and stays as it was described.
struct FakeWindow {
    WindowId id = 0;
    std::string title;
    std::string class_name = "C";
    bool visible = true;
    platform::WindowRect rect{1, 2, 3, 4};
    std::optional<WindowId> owner;
    std::optional<std::int64_t> pid;
    bool iconic = false;
    // Gone this many pauses after it was asked to close (nothing: it never goes).
    std::optional<int> closes_after;
    // Not visible from this many pauses after it was asked to close (still there).
    std::optional<int> hides_after_close;
    // Only there from this many pauses after its owner was asked to close (a prompt).
    std::optional<int> appears_after_owner_close;
};

class FakeWindows final : public platform::WindowSystem, public Sleeper {
public:
    explicit FakeWindows(std::vector<FakeWindow> windows = {}) : m_windows(std::move(windows)) {}

    // Gives out the list itself, so a test can change windows between calls.
    std::vector<FakeWindow>& windows() { return m_windows; }
    [[nodiscard]] const std::vector<std::string>& log() const { return m_log; }
    [[nodiscard]] int pauses() const { return m_pauses; }

    std::vector<WindowId> top_level_windows() override
    {
        std::vector<WindowId> out;
        // Keeps the order of the list given, and includes invisible windows, since being there and
        // being visible are separate questions.
        for (const auto& w : m_windows)
            if (present(w))
                out.push_back(w.id);
        return out;
    }
    bool is_visible(WindowId id) override
    {
        return with(id, false, [&](const FakeWindow& w) {
            auto since = pauses_since_asked(w.id);
            // With hides_after_close at 2, the window is visible after one pause and hidden from
            // the second on, while exists() still says true.
            return w.visible && !(w.hides_after_close && since && *since >= *w.hides_after_close);
        });
    }
    std::string title(WindowId id) override
    {
        return with(id, std::string(), [](const FakeWindow& w) { return w.title; });
    }
    std::string class_name(WindowId id) override
    {
        return with(id, std::string(), [](const FakeWindow& w) { return w.class_name; });
    }
    platform::WindowRect rect(WindowId id) override
    {
        return with(id, platform::WindowRect{}, [](const FakeWindow& w) { return w.rect; });
    }
    std::optional<WindowId> owner(WindowId id) override
    {
        return with(id, std::optional<WindowId>(), [](const FakeWindow& w) { return w.owner; });
    }
    std::optional<std::int64_t> process_id(WindowId id) override
    {
        return with(id, std::optional<std::int64_t>(), [](const FakeWindow& w) { return w.pid; });
    }
    bool exists(WindowId id) override
    {
        // The lookup has already turned unknown and gone windows into false, so whatever reaches
        // this point exists.
        return with(id, false, [](const FakeWindow&) { return true; });
    }
    bool is_iconic(WindowId id) override
    {
        return with(id, false, [](const FakeWindow& w) { return w.iconic; });
    }

    // These four only write to the log: iconic and the rest of the window keep their values, and
    // the id is not looked up.
    void minimize(WindowId id) override { m_log.push_back(fmt::format("minimize {}", id)); }
    void maximize(WindowId id) override { m_log.push_back(fmt::format("maximize {}", id)); }
    void restore(WindowId id) override { m_log.push_back(fmt::format("restore {}", id)); }
    void activate(WindowId id) override { m_log.push_back(fmt::format("activate {}", id)); }
    void request_close(WindowId id) override
    {
        m_log.push_back(fmt::format("close {}", id));
        // emplace leaves an existing entry alone, so a second request is logged but does not
        // restart the count.
        m_asked.emplace(id, m_pauses);
    }

    // Returns at once. A call counts as one pause whatever its length, which appears only in the
    // log.
    bool sleep_for(std::chrono::milliseconds d, std::stop_token) override
    {
        m_log.push_back(fmt::format("pause {}", d.count()));
        ++m_pauses;
        return true;
    }

private:
    std::optional<int> pauses_since_asked(WindowId id) const
    {
        // Nothing means never asked, which differs from 0, asked with no pause since.
        auto it = m_asked.find(id);
        if (it == m_asked.end())
            return std::nullopt;
        return m_pauses - it->second;
    }

    bool present(const FakeWindow& w) const
    {
        // A window asked at pause 3 with closes_after 2 is there at pause 4 and gone at pause 5.
        // With 0 it is gone as soon as it is asked.
        if (w.closes_after) {
            auto since = pauses_since_asked(w.id);
            if (since && *since >= *w.closes_after)
                return false;
        }
        if (w.appears_after_owner_close) {
            // The count runs from the request to the owner, not to this window. Without an owner
            // there is nothing to count from, so the window never appears.
            auto since = w.owner ? pauses_since_asked(*w.owner) : std::nullopt;
            return since && *since >= *w.appears_after_owner_close;
        }
        return true;
    }

    template<class T, class F>
    T with(WindowId id, T absent, F&& read) const
    {
        auto it = std::find_if(m_windows.begin(), m_windows.end(), [&](const FakeWindow& w) { return w.id == id; });
        // A gone window answers exactly like an id that was never there.
        if (it == m_windows.end() || !present(*it))
            return absent;
        return read(*it);
    }

    std::vector<FakeWindow> m_windows;
    std::vector<std::string> m_log;
    // The pause count at each window's first close request.
    std::map<WindowId, int> m_asked;
    int m_pauses = 0;
};

} // namespace tavrin::tools::testing
