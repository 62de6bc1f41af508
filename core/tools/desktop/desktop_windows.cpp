/*
 * Finds the visible, titled windows of a WindowSystem and lists them or acts on those whose title
 * contains a query. An enumeration hands each top-level window id to a function that appends a
 * record to a guarded list, which is then moved out whole. An action filters those records by
 * lower-cased title and works on the front match, except close, which takes every match outside
 * this process. Close can only ask, so it polls until the windows are gone, then enumerates afresh
 * to report what is left and which dialogs hold it open.
 */
#include "tools/desktop/desktop_windows.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include <unistd.h>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "tools/desktop/lower_case.hpp"

namespace tavrin::tools {

namespace {

using namespace std::chrono_literals;
using platform::WindowId;
using platform::WindowSystem;

// Counted in UTF-16 units, not characters: a title of 200 emoji at two units each is cut to 127 of
// them and half a pair.
constexpr size_t max_title_units = 255;
constexpr size_t max_class_units = 127;
// The pause comes before each check, so even windows that close at once cost 250 ms.
constexpr int close_checks = 8;
constexpr auto close_check_pause = 250ms;

constexpr const char* no_window_text = "No visible window with title containing '{}'";
constexpr const char* dialog_marker = "检测到模态对话框: ";

// A window text as a fixed buffer of UTF-16 units would hold it: up to the first NUL,
// at most `max_units` (a pair cut in half leaves U+FFFD).
std::string window_text(std::string text, size_t max_units)
{
    // The NUL cut comes first, so that text behind it does not count towards the limit.
    if (auto nul = text.find('\0'); nul != std::string::npos)
        text.resize(nul);
    if (utf8::utf16_units(text) <= max_units)
        return text;
    std::u16string units = utf8::to_utf16(text);
    units.resize(max_units);
    return utf8::from_utf16(units);
}

// The title of a window that counts, or nothing.
std::optional<std::string> counted_title(WindowSystem& windows, WindowId window)
{
    if (!windows.is_visible(window))
        return std::nullopt;
    auto title = window_text(windows.title(window), max_title_units);
    // Tested after the cut: a title that starts with a NUL is empty here and its window does not
    // count.
    if (title.empty())
        return std::nullopt;
    return title;
}

Result<std::vector<WindowMatch>> enumerate_matches(WindowSystem& windows)
{
    // The list is local, so moving the vector out under the lock leaves nothing behind that anyone
    // reads.
    Guarded<std::vector<WindowMatch>> list;
    for (WindowId window : windows.top_level_windows())
        match_windows_proc(windows, window, list);
    return list.with([](std::vector<WindowMatch>& v) { return std::move(v); });
}

std::vector<WindowMatch> matching(std::vector<WindowMatch> all, const std::string& lowered_query)
{
    // An empty query is found at position 0 of every title and so keeps all windows.
    std::erase_if(all, [&](const WindowMatch& m) {
        return unicode_lower(m.title).find(lowered_query) == std::string::npos;
    });
    return all;
}

// This process's own windows are never closed.
std::vector<WindowMatch> without_own(WindowSystem& windows, std::vector<WindowMatch> matches)
{
    const std::int64_t self = ::getpid();
    std::erase_if(matches, [&](const WindowMatch& m) { return windows.process_id(m.handle) == self; });
    return matches;
}

std::vector<std::string> titles_of(const std::vector<WindowMatch>& matches)
{
    std::vector<std::string> out;
    for (const auto& m : matches)
        out.push_back(m.title);
    return out;
}

Result<ToolResult> close_windows(WindowSystem& windows, Sleeper& sleeper, std::string_view query,
                                 const std::string& lowered_query, const std::vector<WindowMatch>& matches)
{
    // All requests go out before the first pause, so the windows share one waiting time instead of
    // having one each.
    for (const auto& m : matches)
        windows.request_close(m.handle);
    size_t closed = 0;
    std::vector<WindowMatch> still_open;
    for (int check = 0; check < close_checks; ++check) {
        sleeper.sleep_for(close_check_pause, {});
        // Counted anew in each check; after the loop both hold the result of the last check made.
        closed = 0;
        still_open.clear();
        for (const auto& m : matches) {
            if (windows.exists(m.handle))
                still_open.push_back(m);
            else
                ++closed;
        }
        if (still_open.empty())
            return ToolResult::ok(fmt::format("Closed {} window(s) matching '{}'", closed, query));
        // A dialog needs a moment to come up; from the second check on it means waiting
        // longer will not help.
        if (check >= 1 && !owned_window_titles(windows, still_open).empty())
            break;
    }
    // Titles can change while closing and new matching windows can appear, so the report uses a
    // new enumeration. When no title matches any more, still_open stands in with the old titles;
    // it cannot be empty here, because the loop would have returned.
    auto fresh = TRY(enumerate_matches(windows));
    auto remaining = without_own(windows, matching(std::move(fresh), lowered_query));
    if (remaining.empty())
        remaining = still_open;
    // Asked again for the windows being reported, which need not be the ones the loop looked at.
    auto dialogs = owned_window_titles(windows, remaining);
    auto text = fmt::format("Closed {} window(s); {} still open (可能被模态对话框拦截): {}", closed, remaining.size(),
                            join(titles_of(remaining), " | "));
    if (!dialogs.empty())
        text += fmt::format(
            " — {}{}. 请先处置对话框（截图确认按钮，用 desktop_click/desktop_key 选「不保存」或按 Esc），再重试 close。",
            dialog_marker, join(dialogs, " | "));
    return ToolResult::failure(std::move(text));
}

} // namespace

// Checks the title first, so the rectangle and class name are fetched only for windows that count.
// The record is built before the lock is taken, which is then held for the append alone.
void collect_windows_proc(WindowSystem& windows, WindowId window, Guarded<std::vector<WindowInfo>>& list)
{
    auto title = counted_title(windows, window);
    if (!title)
        return;
    auto rect = windows.rect(window);
    WindowInfo info{std::move(*title),
                    window_text(windows.class_name(window), max_class_units),
                    window,
                    rect.x,
                    rect.y,
                    rect.width,
                    rect.height};
    (void)list.with([&](std::vector<WindowInfo>& v) { v.push_back(std::move(info)); });
}

void match_windows_proc(WindowSystem& windows, WindowId window, Guarded<std::vector<WindowMatch>>& list)
{
    auto title = counted_title(windows, window);
    if (!title)
        return;
    (void)list.with([&](std::vector<WindowMatch>& v) { v.push_back(WindowMatch{window, std::move(*title)}); });
}

Result<std::vector<WindowInfo>> collect_windows(WindowSystem& windows)
{
    Guarded<std::vector<WindowInfo>> list;
    for (WindowId window : windows.top_level_windows())
        collect_windows_proc(windows, window, list);
    return list.with([](std::vector<WindowInfo>& v) { return std::move(v); });
}

// Makes its own enumeration, so a dialog that came up since the caller's is found, whatever its
// title. Only direct ownership counts: a dialog owned by another dialog is named only if that one
// is in `of`.
std::vector<std::string> owned_window_titles(WindowSystem& windows, const std::vector<WindowMatch>& of)
{
    auto all = enumerate_matches(windows);
    if (!all)
        return {};
    std::vector<std::string> out;
    for (const auto& m : *all) {
        auto owner = windows.owner(m.handle);
        if (owner && std::any_of(of.begin(), of.end(), [&](const WindowMatch& o) { return o.handle == *owner; }))
            out.push_back(m.title);
    }
    return out;
}

// Byte order puts "Zebra" (Z is 0x5A) before "apple" (a is 0x61); windows with equal titles stay
// in the order received.
std::string window_list_text(std::vector<WindowInfo> windows)
{
    std::stable_sort(windows.begin(), windows.end(),
                     [](const WindowInfo& a, const WindowInfo& b) { return a.title < b.title; });
    std::string out = "Visible windows:\n";
    if (windows.empty())
        return out + window_texts::empty_list;
    for (const auto& w : windows)
        out += fmt::format("  [{}] \"{}\" id={} pos=({},{}) size={}×{}\n", w.class_name, w.title,
                           static_cast<std::int64_t>(w.handle), w.x, w.y, w.width, w.height);
    return out;
}

// Matching comes before the action is looked at, so an unknown action is reported as such only
// when some window matches.
Result<ToolResult> desktop_window_action(WindowSystem& windows, Sleeper& sleeper, std::string_view query,
                                         std::string_view action)
{
    // Only close is refused; the other actions accept an empty query and then take the topmost
    // window.
    if (action == "close" && utf8::trim_white_space(query).empty())
        return ToolResult::failure(window_texts::refuse_empty_close);
    const std::string lowered = unicode_lower(query);
    auto all = TRY(enumerate_matches(windows));
    auto matches = matching(std::move(all), lowered);
    // fmt::runtime turns off the compile-time check, so a second placeholder in no_window_text
    // would throw here at run time.
    auto no_window = [&] { return ToolResult::failure(fmt::format(fmt::runtime(no_window_text), query)); };
    if (matches.empty())
        return no_window();
    const WindowId first = matches.front().handle;
    if (action == "minimize") {
        windows.minimize(first);
        return ToolResult::ok(fmt::format("Minimized '{}'", query));
    }
    if (action == "maximize") {
        windows.maximize(first);
        return ToolResult::ok(fmt::format("Maximized '{}'", query));
    }
    if (action == "restore") {
        windows.restore(first);
        return ToolResult::ok(fmt::format("Restored '{}'", query));
    }
    if (action == "focus") {
        // Restored before it is activated, since a minimized window would have nothing on screen
        // to focus.
        if (windows.is_iconic(first))
            windows.restore(first);
        windows.activate(first);
        return ToolResult::ok(fmt::format("Focused '{}'", query));
    }
    if (action == "close") {
        // When all matches belong to this process, the answer is the same as for no match at all.
        auto closable = without_own(windows, std::move(matches));
        if (closable.empty())
            return no_window();
        return close_windows(windows, sleeper, query, lowered, closable);
    }
    return ToolResult::failure(fmt::format("Unknown action: {}", action));
}

} // namespace tavrin::tools
