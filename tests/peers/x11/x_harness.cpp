#include "x_harness.hpp"

#include <X11/Xlib.h>

#include <cstdlib>
#include <fstream>

namespace tavrin::testing::x11 {

Result<std::optional<std::string>> use_test_display()
{
    if (const char* file = std::getenv("TAVRIN_X_DISPLAY_FILE"); file != nullptr && *file != '\0') {
        std::ifstream in(file);
        std::string display;
        if (!in || !std::getline(in, display) || display.empty())
            return failf("the X fixture's display file {} cannot be read (did the fixture start?)", file);
        ::setenv("DISPLAY", display.c_str(), 1);
        return std::optional<std::string>(display);
    }
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0')
        return std::optional<std::string>();
    return std::optional<std::string>(display);
}

int unmapped_keycodes()
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return -1;
    int min = 0, max = 0, per = 0;
    XDisplayKeycodes(display, &min, &max);
    KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(min), max - min + 1, &per);
    int count = 0;
    for (int code = 0; map != nullptr && code <= max - min; ++code) {
        bool empty = true;
        for (int i = 0; i < per; ++i)
            empty = empty && map[code * per + i] == NoSymbol;
        count += empty;
    }
    if (map != nullptr)
        XFree(map);
    XCloseDisplay(display);
    return count;
}

Result<XPeer> XPeer::start(const std::string& title, std::chrono::milliseconds timeout,
                           const std::vector<std::string>& options)
{
    process::Command command{TAVRIN_X_PEER, {"--title", title}};
    command.args.insert(command.args.end(), options.begin(), options.end());
    command.stderr_mode = process::Output::null;
    auto child = TRY(process::Child::spawn(command));
    XPeer peer(std::move(child));
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (auto line = peer.next_line(deadline)) {
        if (line->value("event", "") == "ready") {
            peer.m_ready = std::move(*line);
            return peer;
        }
    }
    return fail("the X peer did not report its window in time");
}

std::pair<int, int> XPeer::centre() const
{
    return {m_ready["x"].get<int>() + m_ready["width"].get<int>() / 2,
            m_ready["y"].get<int>() + m_ready["height"].get<int>() / 2};
}

std::optional<Json> XPeer::next_line(std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        if (auto end = m_buffer.find('\n'); end != std::string::npos) {
            std::string line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            auto value = parse_json(line);
            if (value)
                return std::move(*value);
            continue;
        }
        if (m_child.stdout_pipe().read_some(m_buffer, 65536, deadline) != process::IoStatus::ok)
            return std::nullopt;
    }
}

std::vector<Json> XPeer::read_until(const std::function<bool(const Json&)>& done, std::chrono::milliseconds timeout)
{
    std::vector<Json> lines;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (auto line = next_line(deadline)) {
        lines.push_back(*line);
        if (done(lines.back()))
            break;
    }
    return lines;
}

std::vector<Json> XPeer::read_for(std::chrono::milliseconds quiet)
{
    std::vector<Json> lines;
    while (auto line = next_line(std::chrono::steady_clock::now() + quiet))
        lines.push_back(std::move(*line));
    return lines;
}

std::string XPeer::typed_text(const std::vector<Json>& events)
{
    std::string out;
    for (const auto& e : events)
        if (e.value("event", "") == "KeyPress")
            out += e.value("text", "");
    return out;
}

} // namespace tavrin::testing::x11
