#pragma once
// Tests on the X test server: the display to use, and the X peer (tavrin-x-peer) as a
// child whose JSON event lines can be waited for.
//
// The CTest fixture "tavrin_xvfb" starts Xvfb and openbox once for every test that
// needs them and hands the display over through the file TAVRIN_X_DISPLAY_FILE names.
// Run by hand, the tests take DISPLAY as it is.
//
// Threads: one test thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "process/child.hpp"

namespace tavrin::testing::x11 {

// Sets DISPLAY to the fixture's display when TAVRIN_X_DISPLAY_FILE is set (an error
// when that file cannot be read); otherwise keeps DISPLAY. Gives the display used, or
// nothing when there is none at all (the caller skips).
Result<std::optional<std::string>> use_test_display();

// Key codes of the display without any symbol (the spares input may borrow), or -1
// when the display cannot be opened.
int unmapped_keycodes();

// The names in a window's _NET_WM_STATE (empty when it has none or is gone).
std::vector<std::string> net_wm_state(std::uint64_t window);

// Polls `condition` every 20 ms until it holds or `timeout` passes; gives its last answer.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(5));

// A window of the test process itself (its _NET_WM_PID is ours), titled and taking
// WM_DELETE_WINDOW like any application window; destroyed with the object.
class OwnWindow {
public:
    // Maps it and waits (bounded) until the window manager manages it.
    static Result<OwnWindow> open(const std::string& title);
    OwnWindow(OwnWindow&&) noexcept;
    ~OwnWindow();

    [[nodiscard]] std::uint64_t id() const;
    // Whether a WM_DELETE_WINDOW request has reached it.
    bool was_asked_to_close();
    // Still there and still managed (WM_STATE not withdrawn).
    bool managed();

private:
    struct State;
    explicit OwnWindow(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

class XPeer {
public:
    // Starts the peer with a window titled `title` (and the peer's further options,
    // such as {"--on-close", "ignore"}, see x_peer.cpp) and waits (bounded) for its
    // "ready" line: the window is mapped, has the focus and is on the window manager's
    // client list. Generous: the window manager maps it only once it has caught up, and
    // a loaded machine slows it down many times over.
    static Result<XPeer> start(const std::string& title, std::chrono::milliseconds timeout = std::chrono::seconds(90));
    static Result<XPeer> start(const std::string& title, const std::vector<std::string>& options,
                               std::chrono::milliseconds timeout = std::chrono::seconds(90));

    // The ready line: window, x, y, width, height, focused.
    [[nodiscard]] const Json& ready() const { return m_ready; }
    [[nodiscard]] std::uint64_t window() const { return m_ready["window"].get<std::uint64_t>(); }
    // Whether the peer process has ended.
    bool exited() { return m_child.try_status().has_value(); }
    // The root point of the window's centre.
    [[nodiscard]] std::pair<int, int> centre() const;

    // Collects event lines until one satisfies `done` (which is included) or the time
    // runs out; gives every line read in that time, in order.
    std::vector<Json> read_until(const std::function<bool(const Json&)>& done, std::chrono::milliseconds timeout);
    // Collects event lines until the peer has been quiet for `quiet`.
    std::vector<Json> read_for(std::chrono::milliseconds quiet);

    // The text of the KeyPress lines among `events`, concatenated.
    static std::string typed_text(const std::vector<Json>& events);

private:
    explicit XPeer(process::Child child) : m_child(std::move(child)) {}
    std::optional<Json> next_line(std::chrono::steady_clock::time_point deadline);

    process::Child m_child;
    std::string m_buffer;
    Json m_ready;
};

} // namespace tavrin::testing::x11
