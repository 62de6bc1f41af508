#pragma once
// The window tools' operations over a WindowSystem: the visible titled windows, the
// window list text, and the actions on the windows whose title contains a text.
//
// A window counts when it is visible and has a title. Titles are cut to 255 UTF-16
// units and class names to 127, each at its first NUL (what the tools have always
// shown). Matching lower-cases query and title with full Unicode case mapping and
// looks for the query as a substring; matches keep the topmost-first order.
//
// Each enumeration fills a list of its own behind its own lock; a lock poisoned by a
// failure inside the enumeration drops records there and fails the operation with
// "poisoned lock: another task failed inside" when the list is taken out.
//
// Threads: blocking; close holds the calling thread for its checks (at most 8 × 250 ms).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/guarded.hpp"
#include "platform/window_system.hpp"
#include "tools/registry/tool_result.hpp"

namespace tavrin::tools {

namespace window_texts {
inline constexpr const char* empty_list = "  (no visible windows with titles found)\n";
inline constexpr const char* refuse_empty_close = "Refusing to close: the title is empty and would match every window";
} // namespace window_texts

struct WindowInfo {
    std::string title;
    std::string class_name;
    platform::WindowId handle = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

struct WindowMatch {
    platform::WindowId handle = 0;
    std::string title;
};

// Appends the window's record when it counts (see above); a poisoned lock drops it.
void collect_windows_proc(platform::WindowSystem& windows, platform::WindowId window,
                          Guarded<std::vector<WindowInfo>>& list);
void match_windows_proc(platform::WindowSystem& windows, platform::WindowId window,
                        Guarded<std::vector<WindowMatch>>& list);

// Every visible titled window, topmost first.
Result<std::vector<WindowInfo>> collect_windows(platform::WindowSystem& windows);

// The titles of the visible titled windows owned by one of `of`, topmost first (the
// dialogs that keep them open); empty when the lock was poisoned.
std::vector<std::string> owned_window_titles(platform::WindowSystem& windows, const std::vector<WindowMatch>& of);

// "Visible windows:\n" and one line per window, sorted by the title's bytes (stable).
std::string window_list_text(std::vector<WindowInfo> windows);

// minimize, maximize, restore, focus (the topmost match) or close (every match but the
// windows of this process) the windows whose title contains `query`. Close asks each
// to close, then checks 8 times 250 ms apart which are gone, and stops early (from the
// second check on) when one still open owns a titled dialog, which it names.
Result<ToolResult> desktop_window_action(platform::WindowSystem& windows, Sleeper& sleeper, std::string_view query,
                                         std::string_view action);

} // namespace tavrin::tools
