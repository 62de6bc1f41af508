/*
 * Carries out clicks, key combinations, typing and scrolling as down and up events on an input
 * backend, with short pauses between them. The backend and the sleeper both come in through
 * DesktopInput, so the functions here keep no state between calls. An event the backend refuses
 * ends the operation with an error; desktop_key first releases the keys it is holding. Key
 * combinations and typing end by reading the foreground window's title, so their answer tells
 * which window was in front afterwards.
 */
#include "tools/desktop/desktop_input.hpp"

#include <chrono>
#include <cstdlib>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "platform/key_names.hpp"

namespace tavrin::tools {

namespace {

using namespace std::chrono_literals;
using platform::KeyDirection;
using platform::MouseButton;
namespace texts = desktop_texts;

// Counted in UTF-16 units, so a character outside the basic plane takes two.
constexpr size_t max_title_units = 255;

void pause(DesktopInput& in, std::chrono::milliseconds d)
{
    in.sleeper.sleep_for(d, {});
}

// Matches the two words exactly; other text, the empty one included, means the left button.
MouseButton button_of(std::string_view text)
{
    if (text == "right")
        return MouseButton::right;
    if (text == "middle")
        return MouseButton::middle;
    return MouseButton::left;
}

// Down, `held` ms, up.
Result<void> click(DesktopInput& in, MouseButton button, std::chrono::milliseconds held)
{
    if (!in.input.button(button, KeyDirection::down))
        return fail(texts::button_failed);
    pause(in, held);
    if (!in.input.button(button, KeyDirection::up))
        return fail(texts::button_failed);
    return {};
}

// The code points of a text (ill-formed bytes count as U+FFFD).
std::u32string code_points(std::string_view text)
{
    std::u16string units = utf8::to_utf16(text);
    std::u32string out;
    out.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        char32_t c = units[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size()) {
            // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200
            // = 0x1F600. The second unit is then skipped, so the pair is typed and counted as one
            // character.
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        }
        out.push_back(c);
    }
    return out;
}

} // namespace

Result<platform::ScreenPoint> screen_point(std::int64_t x, std::int64_t y)
{
    constexpr auto lo = std::numeric_limits<std::int32_t>::min();
    constexpr auto hi = std::numeric_limits<std::int32_t>::max();
    // Compared at 64 bits, before the casts: 2147483648 is refused and does not wrap to a negative
    // number. Negative coordinates within the range pass.
    if (x < lo || x > hi || y < lo || y > hi)
        return failf("Coordinates out of range: ({}, {})", x, y);
    return platform::ScreenPoint{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
}

Result<void> set_cursor(DesktopInput& in, std::int32_t x, std::int32_t y)
{
    if (!in.input.move_cursor(x, y))
        return fail(texts::cursor_failed);
    return {};
}

Result<ToolResult> desktop_click(DesktopInput& in, std::int64_t x, std::int64_t y, std::string_view button)
{
    // Refused before the clock starts: an approved click must land where it was asked.
    auto point = TRY(screen_point(x, y));
    auto started = std::chrono::steady_clock::now();
    TRY(set_cursor(in, point.x, point.y));
    pause(in, 30ms);
    // Read between the move and the press, so the note shows where the pointer was when the button
    // went down. If it cannot be read, the click still happens and the note is left out.
    auto actual = in.input.cursor_position();
    TRY(click(in, button_of(button), 20ms));
    std::string note = actual ? fmt::format(" | actual cursor: ({}, {})", actual->x, actual->y) : "";
    auto result = ToolResult::ok(fmt::format("Clicked ({}, {}) with {} button{}", x, y, button, note));
    return with_duration(std::move(result), started);
}

// The click for callers that need no answer text: it has longer pauses than desktop_click and
// takes coordinates that are already narrowed.
Result<void> left_click_at(DesktopInput& in, std::int32_t x, std::int32_t y)
{
    TRY(set_cursor(in, x, y));
    pause(in, 50ms);
    return click(in, MouseButton::left, 30ms);
}

Result<ToolResult> desktop_key(DesktopInput& in, const std::vector<std::string>& names)
{
    if (names.empty())
        return ToolResult::failure(texts::no_keys);
    std::vector<std::uint16_t> codes;
    codes.reserve(names.size());
    // All names are translated before the first event, so an unknown one presses nothing. For
    // ctrl, shift and s the events are: ctrl down, shift down, s down, s up, shift up, ctrl up.
    for (const auto& name : names) {
        auto code = platform::key_name_to_vk(name);
        if (!code)
            return failf("Unknown key: {}", name);
        codes.push_back(*code);
    }

    // Every key that went down goes up again, also when a later event fails.
    std::vector<std::uint16_t> held;
    auto release_held = [&](bool paced) {
        bool all_up = true;
        for (auto it = held.rbegin(); it != held.rend(); ++it) {
            if (paced)
                pause(in, 10ms);
            // The key call stands before all_up on purpose: the other way round, one failed
            // release would skip the calls for the remaining keys.
            all_up = in.input.key(*it, KeyDirection::up) && all_up;
        }
        held.clear();
        return all_up;
    };
    auto abandon = [&]() -> Result<ToolResult> {
        // Releases without pauses and ignores the outcome, since the combination is reported as
        // failed either way.
        release_held(false);
        return fail(texts::vk_failed);
    };

    // Holds down every key but the last; with a single name the loop does not run. codes has at
    // least one entry here, which codes.back() below relies on.
    for (size_t i = 0; i + 1 < codes.size(); ++i) {
        if (!in.input.key(codes[i], KeyDirection::down))
            return abandon();
        // Recorded only once the press has succeeded, so a key that never went down is not
        // released.
        held.push_back(codes[i]);
        pause(in, 10ms);
    }
    if (!in.input.key(codes.back(), KeyDirection::down))
        return abandon();
    pause(in, 20ms);
    bool last_up = in.input.key(codes.back(), KeyDirection::up);
    if (!last_up)
        return abandon();
    if (!release_held(true))
        return fail(texts::vk_failed);

    auto title = foreground_window_title(in.input);
    return ToolResult::ok(fmt::format("Sent key combo: {} (foreground: {})", join(names, "+"), title));
}

// The first key is held while the second is pressed, following the order desktop_key gives its
// names.
Result<ToolResult> press_combo(DesktopInput& in, std::string_view first, std::string_view second)
{
    return desktop_key(in, {std::string(first), std::string(second)});
}

// For callers that already have a key code: no name is looked up and no window title is read.
Result<void> press_vk(DesktopInput& in, std::uint16_t vk)
{
    if (!in.input.key(vk, KeyDirection::down))
        return fail(texts::vk_failed);
    pause(in, 20ms);
    if (!in.input.key(vk, KeyDirection::up))
        return fail(texts::vk_failed);
    return {};
}

Result<ToolResult> desktop_scroll(DesktopInput& in, std::int32_t amount)
{
    if (!in.input.wheel(amount))
        return fail(texts::wheel_failed);
    // Widened before the sign is dropped, because the smallest 32-bit number has no positive
    // counterpart in 32 bits. An amount of -3 reads "Scrolled up by 3 notch(es)".
    auto notches = std::llabs(static_cast<long long>(amount));
    return ToolResult::ok(fmt::format("Scrolled {} by {} notch(es)", amount >= 0 ? "down" : "up", notches));
}

Result<ToolResult> desktop_type(DesktopInput& in, std::string_view text)
{
    std::u32string chars = code_points(text);
    // Measured in code points and before the first event, so a text that is too long types
    // nothing.
    if (chars.size() > max_typed_chars)
        return ToolResult::failure(texts::text_too_long);
    // A failure part way leaves the characters before it typed. The pause follows each character,
    // so 200 of them take at least a second.
    for (char32_t c : chars) {
        if (!in.input.character(c, KeyDirection::down))
            return fail(texts::key_down_failed);
        if (!in.input.character(c, KeyDirection::up))
            return fail(texts::key_up_failed);
        pause(in, 5ms);
    }
    auto title = foreground_window_title(in.input);
    return ToolResult::ok(fmt::format("Typed {} characters (foreground: {})", chars.size(), title));
}

std::string foreground_window_title(platform::InputBackend& input)
{
    auto title = input.foreground_window_title();
    // No foreground window and a window with an empty title are told apart, each with its own
    // text.
    if (!title)
        return texts::no_foreground;
    std::u16string units = utf8::to_utf16(*title);
    if (units.empty())
        return texts::untitled;
    // A cut through a surrogate pair leaves its first half, which becomes U+FFFD.
    if (units.size() > max_title_units)
        units.resize(max_title_units);
    return utf8::from_utf16(units);
}

} // namespace tavrin::tools
