// The X11 input on the X test server, checked against what the X peer receives.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/utf8.hpp"
#include "platform/input_backend.hpp"
#include "platform/key_names.hpp"
#include "process/capture.hpp"
#include "testing/temp_dir.hpp"
#include "tools/desktop/desktop.hpp"
#include "tools/desktop/desktop_input.hpp"
#include "tools/registry/tool_table.hpp"
#include "x_harness.hpp"

namespace tavrin::tools {
namespace {

using namespace std::chrono_literals;
using testing::x11::unmapped_keycodes;
using testing::x11::XPeer;

// An event line without an "event" key reads as "" and so matches no real name.
bool is_event(const Json& e, const char* name)
{
    return e.value("event", "") == name;
}

// Needed because wait_for also returns the lines that came in between, such as key releases and
// motion. The order of arrival is kept, so index 0 is the earliest match.
std::vector<Json> only(const std::vector<Json>& events, const char* name)
{
    std::vector<Json> out;
    for (const auto& e : events)
        if (is_event(e, name))
            out.push_back(e);
    return out;
}

// Joins the two ends of a test: the peer is an X client whose window has the focus and which
// reports the events it gets, the backend is the code that sends them. The backend is declared
// last, so it is destroyed first and closes while the peer is still there.
class X11Input : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto display = testing::x11::use_test_display();
        ASSERT_TRUE(display) << display.error().message;
        // Skipping here returns from SetUp, and the test body is not run, so the bodies may use
        // peer and backend without a check.
        if (!*display)
            GTEST_SKIP() << "no X display";
        auto started = XPeer::start("T");
        ASSERT_TRUE(started) << started.error().message;
        peer.emplace(std::move(*started));
        // Keys go to the window with the focus. Without this check a missing focus would show up
        // only as a timeout in wait_for.
        ASSERT_TRUE(peer->ready()["focused"].get<bool>()) << peer->ready().dump();
        auto opened = platform::open_x11_input();
        ASSERT_TRUE(opened) << opened.error().message;
        backend = std::move(*opened);
    }

    // Built on the backend of the fixture, so it must not be called after backend.reset().
    DesktopInput input() { return DesktopInput{*backend, Sleeper::real()}; }

    // Lines until `count` events named `name` arrived (bounded, generously: on a loaded
    // machine the window manager can hold a click for seconds before it replays it).
    std::vector<Json> wait_for(const char* name, size_t count)
    {
        size_t seen = 0;
        // The counter rises only on a matching event, since && stops at a wrong name, and reading
        // ends exactly at the count-th match. Lines after that one are left for the next call,
        // which lets a test check its steps one by one.
        return peer->read_until([&](const Json& e) { return is_event(e, name) && ++seen == count; }, 20s);
    }

    std::optional<XPeer> peer;
    std::unique_ptr<platform::InputBackend> backend;
};

TEST_F(X11Input, TypedTextArrivesAsThoseCharactersInOrder)
{
    auto in = input();
    auto r = desktop_type(in, "a你b😀");
    ASSERT_TRUE(r) << r.error().message;
    // Characters are code points here: the text has 9 bytes in UTF-8 and 5 units in UTF-16, but
    // counts as 4 and arrives as 4 key presses, the emoji being one of them.
    EXPECT_EQ(r->output, "Typed 4 characters (foreground: T)");
    EXPECT_EQ(XPeer::typed_text(wait_for("KeyPress", 4)), "a你b😀");
}

TEST_F(X11Input, LayoutlessCharactersBorrowSparesAndGiveThemBack)
{
    // Counted before typing, both to size the text and to compare with at the end.
    int spares = unmapped_keycodes();
    ASSERT_GT(spares, 0);
    // More distinct characters than there are spares, so spares are bound again.
    std::string text = "Ab!\t";
    for (int i = 0; i < spares + 5; ++i)
        text += utf8::from_utf16(std::u16string(1, static_cast<char16_t>(0x4E00 + i)));
    {
        auto in = input();
        auto r = desktop_type(in, text);
        ASSERT_TRUE(r) << r.error().message;
        backend.reset(); // the backend gives back what it borrowed when it closes
    }
    // The text has 4 plain characters and spares + 5 others, so spares + 9 presses. With 10 spares
    // that is 15 others and 19 presses.
    auto events = wait_for("KeyPress", static_cast<size_t>(spares + 9));
    EXPECT_EQ(XPeer::typed_text(events), text);
    // A spare still bound after the close would make this count lower than at the start.
    EXPECT_EQ(unmapped_keycodes(), spares);
}

TEST_F(X11Input, ABusyWindowStillGetsEveryCharacterWhenSparesChange)
{
    // The window looks up its first key only after 1.5 s; spares must not be bound anew
    // (nor given back) before it has looked up the keys sent with them.
    peer.reset();
    auto started = XPeer::start("T", {"--stall-ms", "1500"});
    ASSERT_TRUE(started) << started.error().message;
    peer.emplace(std::move(*started));
    int spares = unmapped_keycodes();
    ASSERT_GT(spares, 0);
    std::string text = "Ab!";
    for (int i = 0; i < spares + 3; ++i)
        text += utf8::from_utf16(std::u16string(1, static_cast<char16_t>(0x4E80 + i)));
    {
        auto in = input();
        ASSERT_TRUE(desktop_type(in, text));
        // Closing right after typing is the hard case: the window may still be stalled while the
        // borrowed keycodes are due to be given back.
        backend.reset();
    }
    // 3 plain characters and spares + 3 others make spares + 6 presses.
    auto events = wait_for("KeyPress", static_cast<size_t>(spares + 6));
    EXPECT_EQ(XPeer::typed_text(events), text);
    EXPECT_EQ(unmapped_keycodes(), spares);
}

TEST_F(X11Input, ClickLandsAtTheRootPointWithTheButtonAsked)
{
    auto [x, y] = peer->centre();
    struct Case {
        const char* button;
        int pressed;
    };
    // Names are matched by exact case: "Right" is not known and falls back to the left button,
    // which X numbers 1, while "right" gives 3. The reply still repeats the name as it was asked.
    for (const auto& c : {Case{"Right", 1}, Case{"right", 3}, Case{"middle", 2}, Case{"left", 1}}) {
        auto in = input();
        auto r = desktop_click(in, x, y, c.button);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->output,
                  fmt::format("Clicked ({}, {}) with {} button | actual cursor: ({}, {})", x, y, c.button, x, y));
        // Waiting for the release takes in the press before it and leaves nothing of this click
        // behind, so the next round again finds exactly one of each.
        auto events = wait_for("ButtonRelease", 1);
        auto presses = only(events, "ButtonPress");
        auto releases = only(events, "ButtonRelease");
        ASSERT_EQ(presses.size(), 1u) << c.button;
        ASSERT_EQ(releases.size(), 1u) << c.button;
        EXPECT_EQ(presses[0]["button"], c.pressed) << c.button;
        EXPECT_EQ(releases[0]["button"], c.pressed) << c.button;
        EXPECT_EQ(presses[0]["x_root"], x);
        EXPECT_EQ(presses[0]["y_root"], y);
    }
}

TEST_F(X11Input, KeyComboArrivesWithTheModifierHeld)
{
    auto in = input();
    auto r = desktop_key(in, {"ctrl", "l"});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->output, "Sent key combo: ctrl+l (foreground: T)");
    auto keys = only(wait_for("KeyPress", 2), "KeyPress");
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0]["name"], "Control_L");
    EXPECT_EQ(keys[1]["name"], "l");
    // X reports the modifiers as they were just before an event, so the bit shows on the press of
    // l and not on that of Control_L itself.
    EXPECT_TRUE(keys[1]["state"].get<unsigned>() & 4u); // ControlMask
    // Released: a later plain key carries no modifier.
    ASSERT_TRUE(press_vk(in, platform::vk::letter_a));
    // This read begins with the key releases left over from the combo, which is why the result is
    // filtered again.
    auto after = only(wait_for("KeyPress", 1), "KeyPress");
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0]["text"], "a");
    EXPECT_EQ(after[0]["state"], 0);
}

TEST_F(X11Input, WheelClicksAreButtonsFourAndFive)
{
    auto [x, y] = peer->centre();
    auto in = input();
    // X sends wheel buttons to the window under the pointer, so the cursor must be over the peer
    // first.
    ASSERT_TRUE(set_cursor(in, x, y));
    ASSERT_TRUE(desktop_scroll(in, -2));
    ASSERT_TRUE(desktop_scroll(in, 3));
    std::vector<int> buttons;
    for (const auto& e : only(wait_for("ButtonRelease", 5), "ButtonPress"))
        buttons.push_back(e["button"].get<int>());
    // A negative amount scrolls up as button 4, a positive one down as button 5, with one click
    // per unit: -2 gives 4, 4 and 3 gives 5, 5, 5.
    EXPECT_THAT(buttons, ::testing::ElementsAre(4, 4, 5, 5, 5));
}

TEST_F(X11Input, CursorBeyondTheScreenEndsOnItsEdge)
{
    auto in = input();
    // 66000 would wrap to 464 in the protocol's 16 bits; it must end at the edge.
    for (auto [x, y, ex, ey] : {std::tuple{66000, -3, 1919, 0}, std::tuple{-70000, 5000, 0, 1079}}) {
        ASSERT_TRUE(set_cursor(in, x, y));
        auto at = backend->cursor_position();
        ASSERT_TRUE(at);
        EXPECT_EQ(*at, (platform::ScreenPoint{ex, ey})) << x << "," << y;
    }
}

TEST_F(X11Input, HoverThroughTheArmMovesTheCursor)
{
    auto [x, y] = peer->centre();
    auto r = tool_record(ToolKind::desktop_hover).arm(Json{{"x", x - 10}, {"y", y + 10}}, ToolContext{});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->output, fmt::format("Mouse moved to ({}, {}) — no click, hover only", x - 10, y + 10));
    // The hover rests on the point before it returns, and the measured time includes that rest.
    EXPECT_GE(r->metrics->at("duration_ms"), 600.0);
    // The arm was not handed the fixture's backend, which here only reads back where the pointer
    // ended.
    EXPECT_EQ(backend->cursor_position(), (platform::ScreenPoint{x - 10, y + 10}));
}

TEST_F(X11Input, ProbeTypesIntoTheFocusedWindow)
{
    // The probe is a process of its own and opens its own input, so the one held here is closed
    // first.
    backend.reset();
    testing::TempDir work;
    auto run = process::run(process::Command{TAVRIN_PROBE,
                                             {"tool", "desktop_type", R"({"text": "hi 你"})", "--work-dir",
                                              work.path().string()}},
                            process::RunOptions{.timeout = 20s});
    ASSERT_TRUE(run) << run.error().message;
    ASSERT_TRUE(run->status.success()) << run->err;
    // Only the first line of the output is the JSON result. With no line break find gives npos,
    // and substr then takes the whole output.
    auto line = parse_json(run->out.substr(0, run->out.find('\n')));
    ASSERT_TRUE(line) << run->out;
    EXPECT_EQ((*line)["output"], "Typed 4 characters (foreground: T)");
    EXPECT_EQ((*line)["success"], true);
    EXPECT_EQ(XPeer::typed_text(wait_for("KeyPress", 4)), "hi 你");
}

// Uses no fixture, so it runs without a display too. DISPLAY is tried with no value, empty, and
// naming a display that cannot be reached; the error text is the same for the three.
TEST(X11InputWithoutDisplay, IsTheErrorXDisplayUnavailable)
{
    for (auto value :
         {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>(":65000")}) {
        testing::ScopedEnv env("DISPLAY", value);
        auto opened = platform::open_x11_input();
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().message, "X display unavailable");
    }
}

} // namespace
} // namespace tavrin::tools
