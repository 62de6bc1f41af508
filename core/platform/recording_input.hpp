#pragma once
// An input backend for tests: injects nothing and writes every event, and every pause
// taken through it as a Sleeper, into one log, so a test sees events and pauses in
// their order:
//   "move 10,20"  "button left down"  "key 0x11 up"  "wheel -3"  "char U+4F60 down"
//   "pause 10"    (milliseconds)
// An event can be made to fail; a failed event is logged with " (failed)" after it.
//
// Threads: one thread at a time, like any backend.

#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "platform/input_backend.hpp"

namespace tavrin::platform {

class RecordingInput final : public InputBackend, public Sleeper {
public:
    bool move_cursor(std::int32_t x, std::int32_t y) override
    {
        if (!record(fmt::format("move {},{}", x, y)))
            return false;
        m_cursor = ScreenPoint{x, y};
        return true;
    }
    std::optional<ScreenPoint> cursor_position() override
    {
        if (m_cursor_override)
            return *m_cursor_override;
        return m_cursor;
    }
    bool button(MouseButton b, KeyDirection d) override
    {
        const char* name = b == MouseButton::left ? "left" : b == MouseButton::middle ? "middle" : "right";
        return record(fmt::format("button {} {}", name, direction(d)));
    }
    bool key(std::uint16_t vk, KeyDirection d) override
    {
        return record(fmt::format("key {:#04x} {}", vk, direction(d)));
    }
    bool wheel(std::int32_t notches) override { return record(fmt::format("wheel {}", notches)); }
    bool character(char32_t c, KeyDirection d) override
    {
        return record(fmt::format("char U+{:04X} {}", static_cast<std::uint32_t>(c), direction(d)));
    }
    std::optional<std::string> foreground_window_title() override { return m_title; }

    bool sleep_for(std::chrono::milliseconds d, std::stop_token stop) override
    {
        m_log.push_back(fmt::format("pause {}", d.count()));
        return !stop.stop_requested();
    }

    // The events and pauses so far, in order.
    [[nodiscard]] const std::vector<std::string>& log() const { return m_log; }
    // Only the events (pauses left out).
    [[nodiscard]] std::vector<std::string> events() const
    {
        std::vector<std::string> out;
        for (const auto& line : m_log)
            if (!line.starts_with("pause "))
                out.push_back(line);
        return out;
    }

    // The event written exactly so (without " (failed)") fails from now on.
    void fail_on(std::string event) { m_failing.push_back(std::move(event)); }
    // The focused window's title (nothing: no window has the focus).
    void set_title(std::optional<std::string> title) { m_title = std::move(title); }
    // What cursor_position answers instead of the last move (nothing: it cannot read).
    void set_cursor_reading(std::optional<std::optional<ScreenPoint>> reading) { m_cursor_override = reading; }

private:
    static const char* direction(KeyDirection d) { return d == KeyDirection::down ? "down" : "up"; }

    bool record(std::string event)
    {
        for (const auto& failing : m_failing) {
            if (failing == event) {
                m_log.push_back(event + " (failed)");
                return false;
            }
        }
        m_log.push_back(std::move(event));
        return true;
    }

    std::vector<std::string> m_log;
    std::vector<std::string> m_failing;
    std::optional<ScreenPoint> m_cursor;
    std::optional<std::optional<ScreenPoint>> m_cursor_override;
    std::optional<std::string> m_title = std::string("T");
};

} // namespace tavrin::platform
