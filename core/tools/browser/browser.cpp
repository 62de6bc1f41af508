// The browser tool's dispatch and its keyboard and screen actions.
#include "tools/browser/browser.hpp"

#include <cstdint>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "base/text.hpp"
#include "platform/key_names.hpp"
#include "tools/desktop/desktop_input.hpp"
#include "tools/desktop/lower_case.hpp"
#include "tools/registry/args.hpp"
#include "tools/registry/arms.hpp"

namespace tavrin::tools {

namespace {

using namespace std::chrono_literals;
namespace texts = browser_texts;
namespace vk = platform::vk;

// Function key codes are consecutive, so F5 lies four after F1.
constexpr std::uint16_t vk_f5 = vk::f1 + 4;

Error missing(std::string_view key, std::string_view action)
{
    return Error(fmt::format(fmt::runtime(texts::missing), key, action));
}

// An absent argument becomes an error naming key and action, such as "Missing 'url' for navigate".
// The actions call this first, so such a call ends before any input is opened or screenshot taken.
Result<std::string> required(const Json& args, std::string_view key, std::string_view action)
{
    auto value = opt_string(args, key);
    if (!value)
        return fail(missing(key, action));
    return *value;
}

// One call's input, opened when the first event is due and closed with the call.
class Session {
public:
    // deps is kept by reference and must outlive the session.
    Session(const BrowserDeps& deps, std::filesystem::path work_dir) : m_deps(deps), m_work_dir(std::move(work_dir)) {}

    // The first call opens the backend and builds the input on it; later calls return the same
    // object. If opening fails, m_in stays empty and the error goes to the caller. The pointer
    // belongs to the session and is valid no longer than it. Actions that only take a screenshot,
    // such as read_page, never get here.
    Result<DesktopInput*> input()
    {
        if (!m_in) {
            m_backend = TRY(m_deps.desktop.open_input());
            m_in.emplace(DesktopInput{*m_backend, *m_deps.desktop.sleeper});
        }
        return &*m_in;
    }
    // A plain pause of the calling thread, not cut short by a cancel.
    void pause(std::chrono::milliseconds d) { m_deps.desktop.sleeper->sleep_for(d, {}); }
    Result<Screenshot> screenshot(std::string_view label) { return m_deps.screenshot(label, m_work_dir); }

    Result<void> combo(std::string_view first, std::string_view second)
    {
        auto* in = TRY(input());
        TRY(press_combo(*in, first, second));
        return {};
    }
    Result<void> key(std::uint16_t code)
    {
        auto* in = TRY(input());
        return press_vk(*in, code);
    }
    // What typing answers on success or refusal (a too long text) is not looked at.
    Result<void> type(std::string_view text)
    {
        auto* in = TRY(input());
        TRY(desktop_type(*in, text));
        return {};
    }
    Result<void> move(std::int32_t x, std::int32_t y)
    {
        auto* in = TRY(input());
        return set_cursor(*in, x, y);
    }
    Result<void> click(std::int32_t x, std::int32_t y)
    {
        auto* in = TRY(input());
        return left_click_at(*in, x, y);
    }

private:
    const BrowserDeps& m_deps;
    std::filesystem::path m_work_dir;
    // Declared before m_in, which is built on it, so that it is destroyed after m_in.
    std::shared_ptr<platform::InputBackend> m_backend;
    std::optional<DesktopInput> m_in;
};

std::string with_words(std::string text, const Screenshot& shot)
{
    format_ocr_words(text, shot.ocr.words);
    return text;
}

std::string ocr_part(const Screenshot& shot)
{
    return with_words(fmt::format("{}\n{}", texts::ocr_heading, shot.ocr.text), shot);
}

std::string visible_words(const std::vector<platform::OcrWord>& words)
{
    std::vector<std::string> list;
    list.reserve(words.size());
    for (const auto& w : words)
        list.push_back(w.text);
    return join(list, ", ");
}

struct Centre {
    std::uint32_t x;
    std::uint32_t y;
};

// Whole-pixel centre, rounded down: x=10 and width=5 give 10 + 2 = 12.
Centre centre_of(const platform::OcrWord& w)
{
    return {w.x + w.width / 2, w.y + w.height / 2};
}

// Screen pixels of a recognised image fit a signed coordinate.
std::int32_t coordinate(std::uint32_t v)
{
    return static_cast<std::int32_t>(v);
}

// Ctrl+L moves the focus to the address bar and selects its content, so the typed url replaces it.
// The pauses give the browser time to react; without them keys could land in the page. The 3000 ms
// after Enter is a fixed wait, not a check that the page has loaded, so a slow page may be
// captured half drawn.
Result<ToolResult> navigate(const Json& args, Session& s)
{
    auto url = TRY(required(args, "url", "navigate"));
    TRY(s.combo("ctrl", "l"));
    s.pause(150ms);
    TRY(s.type(url));
    s.pause(100ms);
    TRY(s.key(vk::enter));
    s.pause(3000ms);
    auto shot = TRY(s.screenshot("browser"));
    return ToolResult::ok(
        with_words(fmt::format("Navigated to {}\n\n{}\n{}", url, texts::ocr_heading, shot.ocr.text), shot));
}

// Looks at the screen before opening any input, so a text that is not found leads to no click.
// word points into shot, which must stay alive until the output is formatted.
Result<ToolResult> click_text(const Json& args, Session& s)
{
    auto text = TRY(required(args, "text", "click_text"));
    auto shot = TRY(s.screenshot("click"));
    const auto* word = find_word(shot.ocr.words, text, true);
    if (!word)
        return ToolResult::failure(
            fmt::format("Text \"{}\" not found on screen. Visible words: {}", text, visible_words(shot.ocr.words)));
    auto c = centre_of(*word);
    TRY(s.click(coordinate(c.x), coordinate(c.y)));
    return ToolResult::ok(fmt::format("Clicked \"{}\" at center=({},{}), bbox=({},{},{},{})", word->text, c.x, c.y,
                                      word->x, word->y, word->width, word->height));
}

// The browser's own search scrolls a match into view, so text from further down the page can
// appear in the screenshot. The recognised words then give the place to click.
Result<ToolResult> find_and_click(const Json& args, Session& s)
{
    auto text = TRY(required(args, "text", "find_and_click"));
    TRY(s.combo("ctrl", "f"));
    s.pause(200ms);
    TRY(s.type(text));
    s.pause(300ms);
    // Closes the find bar, whose field holds the same text and could otherwise be the word that is
    // found and clicked.
    TRY(s.key(vk::escape));
    s.pause(300ms);
    auto shot = TRY(s.screenshot("find"));
    // Contains-only, unlike click_text: the first word holding the text is taken, even if an equal
    // one comes later.
    const auto* word = find_word(shot.ocr.words, text, false);
    if (!word)
        return ToolResult::failure(
            fmt::format("After Ctrl+F search, \"{}\" not found in OCR. Page text: {}", text, shot.ocr.text));
    auto c = centre_of(*word);
    TRY(s.click(coordinate(c.x), coordinate(c.y)));
    return ToolResult::ok(fmt::format("Found and clicked \"{}\" at center=({},{})", word->text, c.x, c.y));
}

Result<ToolResult> combo_action(Session& s, std::string_view first, std::string_view second, const char* output)
{
    TRY(s.combo(first, second));
    return ToolResult::ok(output);
}

// The pause gives the page time to settle before the call returns, so that a following read_page
// sees the new position.
Result<ToolResult> scroll(Session& s, std::uint16_t code, const char* output)
{
    TRY(s.key(code));
    s.pause(200ms);
    return ToolResult::ok(output);
}

Result<ToolResult> refresh(Session& s)
{
    TRY(s.key(vk_f5));
    s.pause(1500ms);
    auto shot = TRY(s.screenshot("refresh"));
    return ToolResult::ok(fmt::format("Page refreshed. OCR text:\n{}", shot.ocr.text));
}

Result<ToolResult> read_page(Session& s)
{
    auto shot = TRY(s.screenshot("read"));
    return ToolResult::ok(ocr_part(shot));
}

// x is checked before y, so a call lacking both is told of x. The output repeats the integers as
// given, while the cursor goes to the point screen_point made of them.
Result<ToolResult> hover(const Json& args, Session& s)
{
    auto x = opt_integer(args, "x");
    if (!x)
        return failf(fmt::runtime(texts::missing_coordinate), "x");
    auto y = opt_integer(args, "y");
    if (!y)
        return failf(fmt::runtime(texts::missing_coordinate), "y");
    // Converted before the move, so an error here ends the call with no input opened.
    auto point = TRY(screen_point(*x, *y));
    TRY(s.move(point.x, point.y));
    s.pause(800ms);
    auto shot = TRY(s.screenshot("hover"));
    return ToolResult::ok(fmt::format("Hovered at ({}, {})\n\n{}", *x, *y, ocr_part(shot)));
}

Result<ToolResult> hover_text(const Json& args, Session& s)
{
    auto text = TRY(required(args, "text", "hover_text"));
    auto shot = TRY(s.screenshot("hoverfind"));
    const auto* word = find_word(shot.ocr.words, text, true);
    if (!word)
        return ToolResult::failure(
            fmt::format("hover_text: \"{}\" not found. Visible: {}", text, visible_words(shot.ocr.words)));
    auto c = centre_of(*word);
    TRY(s.move(coordinate(c.x), coordinate(c.y)));
    s.pause(800ms);
    // A second capture, because the first was taken before the cursor moved and cannot show a
    // tooltip or menu opened by the hover. The reported position still comes from the first.
    auto after = TRY(s.screenshot("hovered"));
    return ToolResult::ok(fmt::format("Hovered over \"{}\" at ({}, {})\n\n{}", word->text, c.x, c.y, ocr_part(after)));
}

Result<ToolResult> keyboard_action(std::string_view action, const Json& args, Session& s)
{
    if (action == "navigate")
        return navigate(args, s);
    if (action == "click_text")
        return click_text(args, s);
    if (action == "find_and_click")
        return find_and_click(args, s);
    if (action == "new_tab")
        return combo_action(s, "ctrl", "t", "Opened new browser tab (Ctrl+T)");
    if (action == "close_tab")
        return combo_action(s, "ctrl", "w", "Closed current tab (Ctrl+W)");
    if (action == "refresh")
        return refresh(s);
    if (action == "go_back")
        return combo_action(s, "alt", "left", "Navigated back (Alt+Left)");
    if (action == "go_forward")
        return combo_action(s, "alt", "right", "Navigated forward (Alt+Right)");
    if (action == "scroll_down")
        return scroll(s, vk::page_down, "Scrolled down (PageDown)");
    if (action == "scroll_up")
        return scroll(s, vk::page_up, "Scrolled up (PageUp)");
    if (action == "read_page")
        return read_page(s);
    if (action == "hover")
        return hover(args, s);
    if (action == "hover_text")
        return hover_text(args, s);
    return ToolResult::failure(fmt::format(fmt::runtime(texts::unknown_action), action));
}

} // namespace

// Returns a pointer into words, or null when nothing matches; it is valid only while the caller
// keeps that vector unchanged. For the target "save" and the words "Saved", "Save", exact_first
// returns "Save", while contains-only returns "Saved".
const platform::OcrWord* find_word(const std::vector<platform::OcrWord>& words, std::string_view target,
                                   bool exact_first)
{
    const std::string wanted = unicode_lower(target);
    // Kept index for index with words, so both passes share the lower-casing and i leads back to
    // the original word.
    std::vector<std::string> lowered;
    lowered.reserve(words.size());
    for (const auto& w : words)
        lowered.push_back(unicode_lower(w.text));
    if (exact_first)
        for (size_t i = 0; i < words.size(); ++i)
            if (lowered[i] == wanted)
                return &words[i];
    for (size_t i = 0; i < words.size(); ++i)
        if (lowered[i].find(wanted) != std::string::npos)
            return &words[i];
    return nullptr;
}

BrowserDeps real_browser()
{
    return BrowserDeps{real_desktop(),
                       [](std::string_view label, const std::filesystem::path& work_dir) {
        return take_screenshot(label, work_dir);
                       },
                       CdpSettings{}, NavigationWaits{}};
}

Result<ToolResult> run_browser_action(std::string_view action, const Json& args, const ToolContext& ctx,
                                      const BrowserDeps& deps)
{
    // Tested first, because keyboard_action does not know the DevTools names and would answer them
    // as unknown.
    if (is_cdp_action(action))
        return run_cdp_action(action, args, ctx, deps);
    Session session(deps, ctx.work_dir);
    return keyboard_action(action, args, session);
}

Result<ToolResult> desktop_browser(std::string_view action, const Json& args, const ToolContext& ctx)
{
    // The temporary from real_browser lives until the whole return expression is done, which
    // covers the session's reference to it.
    return run_browser_action(action, args, ctx, real_browser());
}

} // namespace tavrin::tools
