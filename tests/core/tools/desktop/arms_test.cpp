// The desktop arms: argument readings, checks before anything is opened, clamps, and
// which results carry a duration.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_windows.hpp"
#include "platform/recording_input.hpp"
#include "tools/desktop/desktop.hpp"
#include "tools/registry/executor.hpp"
#include "tools/registry/tool_table.hpp"

namespace tavrin::tools {
namespace {

using platform::RecordingInput;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Runs desktop arms against a recording input and fake windows. The openers handed to the arm
// count each attempt to reach the desktop, which lets tests prove that bad arguments are refused
// before anything is opened.
class Arms : public ::testing::Test {
protected:
    Result<ToolResult> run(ToolKind kind, const std::string& json)
    {
        auto args = parse_json(json);
        EXPECT_TRUE(args) << json;
        // The dependencies live on this stack frame and the context only points at them, so they
        // are valid just for the one arm call made below.
        DesktopDeps deps{[this]() -> Result<std::shared_ptr<platform::InputBackend>> {
                             // Counted before the display check, so an attempt that fails still
                             // counts. Both openers share this counter.
                             ++opened;
                             if (!display)
                                 return fail("X display unavailable");
                             // The recorder is a fixture member, so the shared pointer gets a
                             // deleter that does nothing; the default one would delete an object
                             // that was never allocated on its own.
                             return std::shared_ptr<platform::InputBackend>(&rec, [](platform::InputBackend*) {});
                         },
                         &rec,
                         [this]() -> Result<std::shared_ptr<platform::WindowSystem>> {
                             ++opened;
                             if (!display)
                                 return fail("X display unavailable");
                             return std::shared_ptr<platform::WindowSystem>(&windows, [](platform::WindowSystem*) {});
                         },
                         [this](std::string_view action, const Json& args, const ToolContext&) -> Result<ToolResult> {
                             // Keeps the arguments for later comparison, then gives the canned
                             // answer whatever the action was.
                             browser_calls.push_back({std::string(action), args});
                             return browser_answer;
                         }};
        ToolContext ctx;
        ctx.desktop = &deps;
        return tool_record(kind).arm(args ? *args : Json(), ctx);
    }
    // Folds the three outcomes into one string: an error, a result with success false, and a
    // success. Tests can then compare kind and message at once.
    std::string text(ToolKind kind, const std::string& json)
    {
        auto r = run(kind, json);
        if (!r)
            return "error: " + r.error().message;
        return (r->success ? "ok: " : "failure: ") + r->output;
    }
    // False for an error as well as for a result without metrics, so a test that expects no
    // duration should check separately that the call gave a result.
    static bool timed(const Result<ToolResult>& r) { return r && r->metrics && r->metrics->contains("duration_ms"); }

    RecordingInput rec;
    // Both windows rely on the fake's defaults for position, size and the rest; the list test
    // spells those out.
    testing::FakeWindows windows{{{.id = 1, .title = "b"}, {.id = 2, .title = "a"}}};
    int opened = 0;
    // Set to false to make both openers fail as they would without an X server.
    bool display = true;
    std::vector<std::pair<std::string, Json>> browser_calls;
    Result<ToolResult> browser_answer = ToolResult::ok("done");
};

TEST_F(Arms, ScrollReadsAnIntegerAmountAndClampsIt)
{
    struct Case {
        std::string args;
        std::string outcome;
        std::vector<std::string> events;
    };
    // Amounts are held to 20 notches either way: 35 becomes 20, -100 becomes -20, and -7 passes as
    // it is. The largest 64-bit integer must clamp to 20 too, not wrap to a negative value. Only
    // JSON integers count, so 3.0 is refused although it is whole.
    for (const auto& c : std::vector<Case>{
             {R"({"amount": 35})", "ok: Scrolled down by 20 notch(es)", {"wheel 20"}},
             {R"({"amount": -100})", "ok: Scrolled up by 20 notch(es)", {"wheel -20"}},
             {R"({"amount": -7})", "ok: Scrolled up by 7 notch(es)", {"wheel -7"}},
             {R"({"amount": 9223372036854775807})", "ok: Scrolled down by 20 notch(es)", {"wheel 20"}},
             {R"({"amount": 0})", "ok: No scroll needed (amount=0)", {}},
             {R"({"amount": 2.5})", "error: Missing 'amount' argument", {}},
             {R"({"amount": 3.0})", "error: Missing 'amount' argument", {}},
             {R"({"amount": "3"})", "error: Missing 'amount' argument", {}},
             {R"({"amount": null})", "error: Missing 'amount' argument", {}},
             {R"([3])", "error: Missing 'amount' argument", {}},
         }) {
        // A fresh recorder for each row keeps the events of earlier rows out of the comparison.
        rec = RecordingInput{};
        EXPECT_EQ(text(ToolKind::desktop_scroll, c.args), c.outcome) << c.args;
        EXPECT_EQ(rec.events(), c.events) << c.args;
    }
    EXPECT_TRUE(timed(run(ToolKind::desktop_scroll, R"({"amount": 1})")));
    // A zero amount answers early and carries no duration.
    EXPECT_FALSE(timed(run(ToolKind::desktop_scroll, R"({"amount": 0})")));
}

TEST_F(Arms, KeyLowerCasesStringElementsAndDropsTheRest)
{
    // The 5 is dropped and the names are lower-cased before use. Ctrl goes down first and up last,
    // so it is held for the whole press of L.
    auto r = run(ToolKind::desktop_key, R"({"keys": ["Ctrl", 5, "L"]})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->output, "Sent key combo: ctrl+l (foreground: T)");
    EXPECT_THAT(rec.events(), ElementsAre("key 0x11 down", "key 0x4c down", "key 0x4c up", "key 0x11 up"));
    EXPECT_TRUE(timed(r));
    EXPECT_EQ(text(ToolKind::desktop_key, R"({"keys": ["F5"]})"), "ok: Sent key combo: f5 (foreground: T)");
}

TEST_F(Arms, KeyArgumentErrorsOpenNothing)
{
    EXPECT_EQ(text(ToolKind::desktop_key, R"({"keys": "ctrl"})"), "error: Missing 'keys' array");
    EXPECT_EQ(text(ToolKind::desktop_key, R"({})"), "error: Missing 'keys' array");
    // An empty list and a list with nothing left after dropping non-strings end the same way: a
    // failure result without a duration, not an error.
    auto empty = run(ToolKind::desktop_key, R"({"keys": []})");
    auto no_strings = run(ToolKind::desktop_key, R"({"keys": [1, true]})");
    for (const auto* r : {&empty, &no_strings}) {
        ASSERT_TRUE(*r);
        EXPECT_EQ((*r)->output, "No keys provided");
        EXPECT_FALSE((*r)->success);
        EXPECT_FALSE(timed(*r));
    }
    // The unknown name comes second, yet no event is recorded for ctrl: all names must be resolved
    // before the first key goes down, or a modifier could stay pressed.
    EXPECT_EQ(text(ToolKind::desktop_key, R"({"keys": ["ctrl", "K2"]})"), "error: Unknown key: k2");
    EXPECT_THAT(rec.events(), IsEmpty());
    EXPECT_EQ(opened, 1); // only the call with key names reached the desktop
}

TEST_F(Arms, ClickReadsIntegersAndPassesTheButtonText)
{
    struct Case {
        std::string args;
        std::string outcome;
    };
    // A button that is not a string falls back to left, and a given one is echoed in the caller's
    // spelling. The large x is 2^32 + 100, which would turn into a plausible 100 if it were cut to
    // 32 bits, so it has to be refused by range.
    for (const auto& c : std::vector<Case>{
             {R"({"x": 10, "y": 20})", "ok: Clicked (10, 20) with left button | actual cursor: (10, 20)"},
             {R"({"x": 10, "y": 20, "button": 3})", "ok: Clicked (10, 20) with left button | actual cursor: (10, 20)"},
             {R"({"x": 1, "y": 2, "button": "Right"})", "ok: Clicked (1, 2) with Right button | actual cursor: (1, 2)"},
             {R"({"x": 10.0, "y": 20})", "error: Missing 'x' argument"},
             {R"({})", "error: Missing 'x' argument"},
             {R"({"x": 1, "y": "2"})", "error: Missing 'y' argument"},
             {R"({"x": 4294967396, "y": 5})", "error: Coordinates out of range: (4294967396, 5)"},
         })
        EXPECT_EQ(text(ToolKind::desktop_click, c.args), c.outcome) << c.args;
    // Seven rows but three opens: the missing arguments and the out-of-range coordinate are all
    // refused before the desktop is reached.
    EXPECT_EQ(opened, 3);
}

TEST_F(Arms, HoverMovesPausesAndRefusesWhatDoesNotFit)
{
    // Negative coordinates are valid here; only values that do not fit are refused. The pause must
    // follow the move.
    auto r = run(ToolKind::desktop_hover, R"({"x": -5, "y": 700})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->output, "Mouse moved to (-5, 700) — no click, hover only");
    EXPECT_TRUE(timed(r));
    EXPECT_THAT(rec.log(), ElementsAre("move -5,700", "pause 600"));

    EXPECT_EQ(text(ToolKind::desktop_hover, R"({"x": 4294967396, "y": 5})"),
              "error: Coordinates out of range: (4294967396, 5)");
    EXPECT_EQ(text(ToolKind::desktop_hover, R"({"y": 5})"), "error: Missing 'x' argument");
    EXPECT_EQ(text(ToolKind::desktop_hover, R"({"x": 5})"), "error: Missing 'y' argument");
    // Makes the recorder refuse this exact move, so the backend's failure has to surface as the
    // call's error.
    rec.fail_on("move 1,1");
    EXPECT_EQ(text(ToolKind::desktop_hover, R"({"x": 1, "y": 1})"), "error: SetCursorPos failed");
    // The first hover and the failed move each opened the desktop; the three argument errors
    // between them did not.
    EXPECT_EQ(opened, 2);
}

TEST_F(Arms, TypeNeedsAStringAndIsTimed)
{
    EXPECT_EQ(text(ToolKind::desktop_type, R"({"text": 5})"), "error: Missing 'text' argument");
    EXPECT_EQ(opened, 0);
    // The text is three bytes in UTF-8 but two characters, so the count in the message is of
    // characters.
    auto r = run(ToolKind::desktop_type, R"({"text": "hé"})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->output, "Typed 2 characters (foreground: T)");
    EXPECT_TRUE(timed(r));
    // Text of 501 characters is turned down with a failure result that still carries a duration,
    // unlike the refusal of an empty key list.
    std::string long_text(501, 'x');
    auto refused = run(ToolKind::desktop_type, R"({"text": ")" + long_text + R"("})");
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->success);
    EXPECT_TRUE(timed(refused));
}

TEST_F(Arms, NoDisplayIsTheCallsError)
{
    display = false;
    EXPECT_EQ(text(ToolKind::desktop_type, R"({"text": "a"})"), "error: X display unavailable");
    // Scrolling by zero succeeds even without a display because it answers before opening one.
    EXPECT_EQ(text(ToolKind::desktop_scroll, R"({"amount": 0})"), "ok: No scroll needed (amount=0)");
    EXPECT_EQ(text(ToolKind::desktop_window_list, "{}"), "error: X display unavailable");
    EXPECT_EQ(text(ToolKind::desktop_window_action, R"({"title": "a", "action": "focus"})"),
              "error: X display unavailable");
}

TEST_F(Arms, WindowActionChecksTitleThenActionBeforeOpening)
{
    struct Case {
        std::string args;
        std::string outcome;
    };
    // The title is checked first, so an empty object complains about the title although the action
    // is missing too. A null or a number counts as missing.
    for (const auto& c : std::vector<Case>{
             {R"({})", "error: Missing 'title' argument"},
             {R"({"action": "close"})", "error: Missing 'title' argument"},
             {R"({"title": 7, "action": "close"})", "error: Missing 'title' argument"},
             {R"({"title": "a"})", "error: Missing 'action' argument"},
             {R"({"title": "a", "action": null})", "error: Missing 'action' argument"},
         })
        EXPECT_EQ(text(ToolKind::desktop_window_action, c.args), c.outcome) << c.args;
    EXPECT_EQ(opened, 0);
    // "A" finds the window titled "a", whose id is 2, so matching ignores case, while the message
    // keeps the caller's spelling.
    auto r = run(ToolKind::desktop_window_action, R"({"title": "A", "action": "minimize"})");
    EXPECT_EQ(r->output, "Minimized 'A'");
    EXPECT_TRUE(timed(r));
    EXPECT_THAT(windows.log(), ElementsAre("minimize 2"));
    // An action that is a string but not a known one gives a timed result, where a missing action
    // gives an error.
    auto unknown = run(ToolKind::desktop_window_action, R"({"title": "A", "action": "shake"})");
    EXPECT_EQ(unknown->output, "Unknown action: shake");
    EXPECT_TRUE(timed(unknown));
}

TEST_F(Arms, WindowListIsTimedFromTheStart)
{
    // The arguments are not looked at, so even a bare JSON string is accepted.
    auto r = run(ToolKind::desktop_window_list, R"("not an object")");
    ASSERT_TRUE(r);
    // The window titled "a" is listed first although the fixture holds "b" first.
    EXPECT_EQ(r->output,
              "Visible windows:\n  [C] \"a\" id=2 pos=(1,2) size=3×4\n  [C] \"b\" id=1 pos=(1,2) size=3×4\n");
    EXPECT_TRUE(r->success);
    EXPECT_TRUE(timed(r));
}

TEST_F(Arms, BrowserGetsTheActionTextAndTheWholeArguments)
{
    struct Case {
        std::string args;
        std::string action;
    };
    // The action is passed on without lower-casing or checking. When it is absent, not a string,
    // or the arguments are not an object, the browser tool gets an empty action and decides the
    // outcome itself.
    for (const auto& c : std::vector<Case>{
             {R"({"action": "cdp_type", "selector": "#q", "text": "a"})", "cdp_type"},
             {R"({"action": "Navigate"})", "Navigate"},
             {R"({})", ""},
             {R"({"action": 5})", ""},
             {R"({"action": null, "url": "x"})", ""},
             {R"(["navigate"])", ""},
         }) {
        // Cleared for each row so that the size check below proves exactly one call per run.
        browser_calls.clear();
        auto r = run(ToolKind::desktop_browser, c.args);
        ASSERT_TRUE(r) << c.args;
        EXPECT_TRUE(timed(r)) << c.args;
        ASSERT_EQ(browser_calls.size(), 1u) << c.args;
        EXPECT_EQ(browser_calls[0].first, c.action) << c.args;
        // The arguments arrive whole, with the action key still in them, and even an array passes
        // through unchanged.
        EXPECT_EQ(browser_calls[0].second, *parse_json(c.args)) << c.args;
    }
    // The tool's own failure result is timed too; its error passes unchanged.
    browser_answer = ToolResult::failure("Unknown browser action: ");
    auto unknown = run(ToolKind::desktop_browser, "{}");
    EXPECT_EQ(unknown->output, "Unknown browser action: ");
    EXPECT_TRUE(timed(unknown));
    browser_answer = fail("Missing 'url' for navigate");
    EXPECT_EQ(text(ToolKind::desktop_browser, R"({"action": "navigate"})"), "error: Missing 'url' for navigate");
    EXPECT_EQ(opened, 0); // the arm opens nothing itself
}

} // namespace
} // namespace tavrin::tools
