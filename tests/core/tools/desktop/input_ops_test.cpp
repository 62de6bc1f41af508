// The input operations over the recording backend: event order, pauses, texts, and
// what is released after a failure.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/key_names.hpp"
#include "platform/recording_input.hpp"
#include "tools/desktop/desktop_input.hpp"

namespace tavrin::tools {
namespace {

using platform::RecordingInput;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Puts both ways of failing into one string: "error" when no result came back, "failure" when the
// tool returned a result that reports no success.
std::string outcome(const Result<ToolResult>& r)
{
    if (!r)
        return "error: " + r.error().message;
    return (r->success ? "ok: " : "failure: ") + r->output;
}

class InputOps : public ::testing::Test {
protected:
    // One recorder is passed for both arguments, so input events and pauses land in a single log
    // in the order they happened. It is declared before `in`, so it is built first and outlives
    // it.
    RecordingInput rec;
    DesktopInput in{rec, rec};
};

TEST(KeyNames, TableAndItsEdges)
{
    struct Case {
        std::string_view name;
        std::optional<std::uint16_t> vk;
    };
    // Letters map to the code of their capital, so "a" is 0x41, and function keys count up from
    // 0x70, so f10 is 0x70 + 9 = 0x79. The names without a code show the limits: nothing past f12,
    // no leading zero, no upper case and no stray space.
    for (const auto& c : std::initializer_list<Case>{{"a", 0x41},
                                                     {"z", 0x5A},
                                                     {"0", 0x30},
                                                     {"9", 0x39},
                                                     {"ctrl", 0x11},
                                                     {"control", 0x11},
                                                     {"menu", 0x12},
                                                     {"windows", 0x5B},
                                                     {"rwin", 0x5C},
                                                     {"return", 0x0D},
                                                     {"back", 0x08},
                                                     {"pgdn", 0x22},
                                                     {"printscreen", 0x2C},
                                                     {"f1", 0x70},
                                                     {"f10", 0x79},
                                                     {"f12", 0x7B},
                                                     {"f13", std::nullopt},
                                                     {"f0", std::nullopt},
                                                     {"f01", std::nullopt},
                                                     {"F1", std::nullopt},
                                                     {"Ctrl", std::nullopt},
                                                     {"A", std::nullopt},
                                                     {"", std::nullopt},
                                                     {"k2", std::nullopt},
                                                     {"ctrl ", std::nullopt},
                                                     {"ab", std::nullopt}})
        EXPECT_EQ(platform::key_name_to_vk(c.name), c.vk) << c.name;
}

// The last key is held for 20 ms, and 10 ms separate the other steps. Releasing in reverse keeps
// the modifiers down until the main key is up again.
TEST_F(InputOps, KeyComboPressesInOrderAndReleasesInReverseWithItsPauses)
{
    auto r = desktop_key(in, {"ctrl", "shift", "escape"});
    EXPECT_EQ(outcome(r), "ok: Sent key combo: ctrl+shift+escape (foreground: T)");
    EXPECT_THAT(rec.log(),
                ElementsAre("key 0x11 down", "pause 10", "key 0x10 down", "pause 10", "key 0x1b down", "pause 20",
                            "key 0x1b up", "pause 10", "key 0x10 up", "pause 10", "key 0x11 up"));
    // Key combos carry no metrics, unlike clicks.
    EXPECT_FALSE(r->metrics);
}

TEST_F(InputOps, SingleKeyIsDownHoldUp)
{
    ASSERT_TRUE(desktop_key(in, {"enter"}));
    EXPECT_THAT(rec.log(), ElementsAre("key 0x0d down", "pause 20", "key 0x0d up"));
}

TEST_F(InputOps, UnknownKeyFailsBeforeAnythingGoesDown)
{
    // The bad name comes second, yet ctrl is never pressed: all names are looked up before the
    // first event.
    EXPECT_EQ(outcome(desktop_key(in, {"ctrl", "k2"})), "error: Unknown key: k2");
    // Called directly, names are not folded: only the lower-case forms are keys.
    EXPECT_EQ(outcome(desktop_key(in, {"Ctrl", "l"})), "error: Unknown key: Ctrl");
    EXPECT_THAT(rec.log(), IsEmpty());
    // An empty list comes back as a tool result without success, not as an error.
    EXPECT_EQ(outcome(desktop_key(in, {})), "failure: No keys provided");
}

TEST_F(InputOps, FailedComboReleasesWhatItPressed)
{
    // 0x4c is the l key, the last of the three to go down.
    rec.fail_on("key 0x4c down");
    EXPECT_EQ(outcome(desktop_key(in, {"ctrl", "shift", "l"})), "error: SendInput (vk key) failed");
    // The key that failed to go down gets no release. The two modifiers that did go down are
    // released, last one first, so that none stays stuck.
    EXPECT_THAT(rec.events(),
                ElementsAre("key 0x11 down", "key 0x10 down", "key 0x4c down (failed)", "key 0x10 up", "key 0x11 up"));
}

TEST_F(InputOps, FailedReleaseStillReleasesTheOtherModifiers)
{
    // Here the failure comes on the way up. The error is still reported, but only after ctrl has
    // been released as well.
    rec.fail_on("key 0x10 up");
    EXPECT_EQ(outcome(desktop_key(in, {"ctrl", "shift", "l"})), "error: SendInput (vk key) failed");
    EXPECT_THAT(rec.events(), ElementsAre("key 0x11 down", "key 0x10 down", "key 0x4c down", "key 0x4c up",
                                          "key 0x10 up (failed)", "key 0x11 up"));
}

TEST_F(InputOps, PressVkIsFollowedByItsRelease)
{
    // f1 is 0x70, so four further is 0x74, the F5 key.
    ASSERT_TRUE(press_vk(in, platform::vk::f1 + 4));
    EXPECT_THAT(rec.log(), ElementsAre("key 0x74 down", "pause 20", "key 0x74 up"));
    rec.fail_on("key 0x0d up");
    EXPECT_EQ(press_vk(in, platform::vk::enter).error().message, "SendInput (vk key) failed");
    // Here "left" is the arrow key, not a mouse button. The text has the same form as the one
    // desktop_key gives.
    EXPECT_EQ(outcome(press_combo(in, "alt", "left")), "ok: Sent key combo: alt+left (foreground: T)");
}

TEST_F(InputOps, ClickPositionsReadsBackAndNamesTheButtonAsReceived)
{
    struct Case {
        std::string button;
        std::string pressed;
    };
    // Only the exact lower-case names choose another button. "Right" and the empty name press the
    // left one, while the text repeats the name as it came in, which leaves two spaces for the
    // empty one.
    for (const auto& c : std::initializer_list<Case>{{"left", "left"},
                                                     {"right", "right"},
                                                     {"middle", "middle"},
                                                     {"Right", "left"},
                                                     {"", "left"}}) {
        // A fresh recorder for each case, so that the log compared below holds one click only.
        RecordingInput r;
        DesktopInput local{r, r};
        auto result = desktop_click(local, 10, -20, c.button);
        EXPECT_EQ(outcome(result), "ok: Clicked (10, -20) with " + c.button + " button | actual cursor: (10, -20)");
        EXPECT_THAT(r.log(), ElementsAre("move 10,-20", "pause 30", "button " + c.pressed + " down", "pause 20",
                                         "button " + c.pressed + " up"))
            << c.button;
        // The duration differs from run to run, so only its presence is checked.
        ASSERT_TRUE(result->metrics);
        EXPECT_TRUE(result->metrics->contains("duration_ms"));
    }
}

TEST_F(InputOps, ClickReportsWhereTheCursorWentOrNothing)
{
    // The reading is set apart from the move, as when the system stops the cursor at the screen's
    // edge. The text then shows both the point asked for and the point reached.
    rec.set_cursor_reading(platform::ScreenPoint{1919, 0});
    EXPECT_EQ(outcome(desktop_click(in, 5000, -3, "left")),
              "ok: Clicked (5000, -3) with left button | actual cursor: (1919, 0)");
    // Without a reading the click still succeeds and the text leaves out the cursor part.
    rec.set_cursor_reading(std::optional<platform::ScreenPoint>());
    EXPECT_EQ(outcome(desktop_click(in, 1, 2, "left")), "ok: Clicked (1, 2) with left button");
}

TEST_F(InputOps, ClickRefusesCoordinatesBeyond32Bits)
{
    // 4294967396 is 2^32 + 100, so cutting it to 32 bits would quietly click at x = 100. The
    // second call is one below the lowest 32-bit value.
    EXPECT_EQ(outcome(desktop_click(in, 4294967396LL, 5, "left")), "error: Coordinates out of range: (4294967396, 5)");
    EXPECT_EQ(outcome(desktop_click(in, 0, -2147483649LL, "left")),
              "error: Coordinates out of range: (0, -2147483649)");
    EXPECT_THAT(rec.log(), IsEmpty());
    // Both limits themselves are still accepted.
    EXPECT_TRUE(desktop_click(in, 2147483647LL, -2147483648LL, "left"));
}

TEST_F(InputOps, ClickFailures)
{
    rec.fail_on("move 1,2");
    EXPECT_EQ(outcome(desktop_click(in, 1, 2, "left")), "error: SetCursorPos failed");
    rec.fail_on("button right up");
    EXPECT_EQ(outcome(desktop_click(in, 3, 4, "right")), "error: SendInput (button) failed");
    // The failure set for "move 1,2" at the start still holds after another was added, so this
    // call runs into it too.
    EXPECT_EQ(left_click_at(in, 1, 2).error().message, "SetCursorPos failed");
}

// The same steps as desktop_click, with longer pauses: 50 ms after the move instead of 30, and 30
// ms of holding instead of 20.
TEST_F(InputOps, LeftClickAtHasTheBrowserPauses)
{
    ASSERT_TRUE(left_click_at(in, 7, 8));
    EXPECT_THAT(rec.log(), ElementsAre("move 7,8", "pause 50", "button left down", "pause 30", "button left up"));
}

TEST_F(InputOps, ScrollSignsAndTexts)
{
    // Positive is down and negative is up. The backend gets the number with its sign, while the
    // text gives the direction in words and the count without it.
    EXPECT_EQ(outcome(desktop_scroll(in, 3)), "ok: Scrolled down by 3 notch(es)");
    EXPECT_EQ(outcome(desktop_scroll(in, -2)), "ok: Scrolled up by 2 notch(es)");
    EXPECT_THAT(rec.log(), ElementsAre("wheel 3", "wheel -2"));
    rec.fail_on("wheel 1");
    EXPECT_EQ(outcome(desktop_scroll(in, 1)), "error: SendInput (mouse wheel) failed");
}

TEST_F(InputOps, TypeSendsOneEventPairAndOnePausePerCharacter)
{
    // The count is of characters, not bytes: these four take 1 + 3 + 1 + 4 = 9 bytes in UTF-8. The
    // line break is sent as a character like the others, not as the enter key, and the last
    // character is followed by a pause too.
    EXPECT_EQ(outcome(desktop_type(in, "a你\n😀")), "ok: Typed 4 characters (foreground: T)");
    EXPECT_THAT(rec.log(), ElementsAre("char U+0061 down", "char U+0061 up", "pause 5", "char U+4F60 down",
                                       "char U+4F60 up", "pause 5", "char U+000A down", "char U+000A up", "pause 5",
                                       "char U+1F600 down", "char U+1F600 up", "pause 5"));
}

TEST_F(InputOps, TypeTakes500CharactersAndRefuses501)
{
    // Each of these characters takes three bytes, so the text is 1500 bytes long and passes only
    // because the limit counts characters.
    std::string text;
    for (int i = 0; i < 500; ++i)
        text += "中";
    EXPECT_EQ(outcome(desktop_type(in, text)), "ok: Typed 500 characters (foreground: T)");
    // A down and an up for each of the 500 characters. Unlike log(), events() leaves the pauses
    // out.
    EXPECT_EQ(rec.events().size(), 1000u);

    RecordingInput other;
    DesktopInput in2{other, other};
    // The length is checked before anything is sent, so a text that is too long is not typed in
    // part.
    EXPECT_EQ(outcome(desktop_type(in2, text + "文")), "failure: Text too long (max 500 characters for safety)");
    EXPECT_THAT(other.log(), IsEmpty());
    // Empty text is no failure, unlike an empty list of keys.
    EXPECT_EQ(outcome(desktop_type(in2, "")), "ok: Typed 0 characters (foreground: T)");
}

TEST_F(InputOps, TypeStopsAtTheFailedCharacter)
{
    rec.fail_on("char U+0062 down");
    EXPECT_EQ(outcome(desktop_type(in, "abc")), "error: SendInput (key down) failed");
    // The b that failed to go down gets no up event, and c is never tried.
    EXPECT_THAT(rec.events(), ElementsAre("char U+0061 down", "char U+0061 up", "char U+0062 down (failed)"));
    RecordingInput other;
    DesktopInput in2{other, other};
    // A failed release has its own message, which tells it from a failed press.
    other.fail_on("char U+0061 up");
    EXPECT_EQ(outcome(desktop_type(in2, "a")), "error: SendInput (key up) failed");
}

TEST(ForegroundTitle, NoWindowEmptyAndCutAt255Units)
{
    RecordingInput rec;
    // No window at all and a window with an empty title give different texts.
    rec.set_title(std::nullopt);
    EXPECT_EQ(foreground_window_title(rec), "(no foreground window)");
    rec.set_title("");
    EXPECT_EQ(foreground_window_title(rec), "(untitled)");
    rec.set_title(std::string(300, 'x'));
    EXPECT_EQ(foreground_window_title(rec), std::string(255, 'x'));
    // Unit 255 would be the second half of a pair: the first half alone is U+FFFD.
    rec.set_title(std::string(254, 'x') + "😀tail");
    // The three bytes are U+FFFD in UTF-8. The emoji takes two UTF-16 units, and only one fits
    // after 254 letters.
    EXPECT_EQ(foreground_window_title(rec), std::string(254, 'x') + "\xEF\xBF\xBD");
    // One letter fewer leaves room for both halves, 253 + 2 = 255, so the emoji survives and only
    // "tail" is cut.
    rec.set_title(std::string(253, 'x') + "😀tail");
    EXPECT_EQ(foreground_window_title(rec), std::string(253, 'x') + "😀");
}

} // namespace
} // namespace tavrin::tools
