// The keyboard and screen actions over recording input and scripted screenshots: their
// steps and pauses in order, the word search, and the texts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "browser_support.hpp"

namespace tavrin::tools {
namespace {

using browser_test::Desk;
using browser_test::word;
using platform::OcrResult;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

using Steps = std::vector<std::string>;

// A two-key combination as press_combo sends it.
Steps combo(const std::string& held, const std::string& key)
{
    // The held key goes down first and up last, so the other key's press and release both fall
    // inside it. Held 0x11 with key 0x54 gives seven steps: four key events with three pauses
    // between them.
    return {"key " + held + " down", "pause 10", "key " + key + " down", "pause 20",
            "key " + key + " up",    "pause 10", "key " + held + " up"};
}

Steps key(const std::string& code)
{
    return {"key " + code + " down", "pause 20", "key " + code + " up"};
}

Steps click_at(const std::string& point)
{
    return {"move " + point, "pause 50", "button left down", "pause 30", "button left up"};
}

// Gives three steps per character, a down event, an up event and a pause, so "a.io" becomes
// twelve, starting with "char U+0061 down". Pass plain ASCII: the cast works byte by byte, so a
// character of several UTF-8 bytes would not come out as one code.
Steps typed(const std::string& ascii)
{
    Steps out;
    for (char c : ascii) {
        auto code = fmt::format("U+{:04X}", static_cast<unsigned>(c));
        out.insert(out.end(), {"char " + code + " down", "char " + code + " up", "pause 5"});
    }
    return out;
}

// Takes the left side by value and appends to that copy, so expected sequences can be chained in
// reading order without changing the pieces they are built from.
Steps operator+(Steps a, const Steps& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Flattens a result to one string so that a single comparison covers both its kind and its text.
// "error: " means the call gave no ToolResult at all, while "failure: " means it gave one whose
// success flag is false. The tests below rely on that difference.
std::string outcome(const Result<ToolResult>& r)
{
    if (!r)
        return "error: " + r.error().message;
    return (r->success ? "ok: " : "failure: ") + r->output;
}

// The text and the word list differ on purpose: "more" is in the text but has no box, so a test
// can tell which of the two an output was built from. "Book" stands first and contains "ok", which
// separates an exact match from a containing one.
const OcrResult page{"Book ok\nmore", {word("Book", 100, 10, 5, 7), word("ok", 200, 20, 20, 10)}};
// Centres are the corner plus half the size in whole numbers: for "Book", 100 + 5/2 = 102 and 10 +
// 7/2 = 13. The same points come back below as the places where the cursor is sent.
const std::string page_words = "\n\n--- OCR Words (click targets) ---\n\"Book\" bbox=(100,10,5,7) center=(102,13)"
                               "\n\"ok\" bbox=(200,20,20,10) center=(210,25)";

TEST(BrowserKeys, ShortcutActionsSendTheirKeysAndPauses)
{
    struct Case {
        const char* action;
        std::string output;
        Steps steps;
    };
    for (const auto& c : std::vector<Case>{
             {"new_tab", "Opened new browser tab (Ctrl+T)", combo("0x11", "0x54")},
             {"close_tab", "Closed current tab (Ctrl+W)", combo("0x11", "0x57")},
             {"go_back", "Navigated back (Alt+Left)", combo("0x12", "0x25")},
             {"go_forward", "Navigated forward (Alt+Right)", combo("0x12", "0x27")},
             {"scroll_down", "Scrolled down (PageDown)", key("0x22") + Steps{"pause 200"}},
             {"scroll_up", "Scrolled up (PageUp)", key("0x21") + Steps{"pause 200"}},
         }) {
        Desk desk;
        // The arguments hold a url of the wrong type and a text that has no use here. These
        // actions must succeed all the same, which shows that they don't check arguments they
        // don't need.
        auto r = desk.run(c.action, R"({"url": 5, "text": "ignored"})");
        EXPECT_EQ(outcome(r), "ok: " + c.output) << c.action;
        EXPECT_FALSE(r->metrics) << c.action;
        EXPECT_THAT(desk.steps(), ElementsAreArray(c.steps)) << c.action;
    }
}

TEST(BrowserKeys, NavigateTypesTheAddressAndReadsTheScreenAfterThreeSeconds)
{
    Desk desk;
    desk.shots.push_back(page);
    auto r = desk.run("navigate", R"({"url": "a.io"})");
    EXPECT_EQ(outcome(r), "ok: Navigated to a.io\n\n--- OCR Text ---\nBook ok\nmore" + page_words);
    // The order matters: the combination comes first, then a pause, the typed address, key 0x0d,
    // and the long pause before the screenshot. A screenshot taken sooner would break the expected
    // sequence even if its text were the same.
    EXPECT_THAT(desk.steps(), ElementsAreArray(combo("0x11", "0x4c") + Steps{"pause 150"} + typed("a.io") +
                                               Steps{"pause 100"} + key("0x0d") + Steps{"pause 3000", "shot browser"}));

    // An address longer than typing takes: nothing is typed, and the rest goes on.
    Desk longer;
    // With an empty word list the heading for click targets is left out too, so the expected
    // output ends straight after the text heading.
    longer.shots.push_back(OcrResult{"", {}});
    std::string url(501, 'u');
    EXPECT_EQ(outcome(longer.run("navigate", R"({"url": ")" + url + R"("})")),
              "ok: Navigated to " + url + "\n\n--- OCR Text ---\n");
    EXPECT_THAT(longer.steps(), ElementsAreArray(combo("0x11", "0x4c") + Steps{"pause 150", "pause 100"} + key("0x0d") +
                                                 Steps{"pause 3000", "shot browser"}));
}

TEST(BrowserKeys, RefreshAndReadPageShowTheRecognisedText)
{
    Desk desk;
    // Screenshots are handed out in order, one for each call below. Both hold the same page, so
    // the difference in output comes from the actions: refresh shows the text alone, read_page
    // adds the word list.
    desk.shots = {page, page};
    EXPECT_EQ(outcome(desk.run("refresh", "{}")), "ok: Page refreshed. OCR text:\nBook ok\nmore");
    EXPECT_EQ(outcome(desk.run("read_page", "{}")), "ok: --- OCR Text ---\nBook ok\nmore" + page_words);
    EXPECT_THAT(desk.steps(), ElementsAreArray(key("0x74") + Steps{"pause 1500", "shot refresh", "shot read"}));
    EXPECT_EQ(desk.inputs_opened, 1); // reading the screen needs no input
}

TEST(BrowserKeys, ClickTextPrefersAnExactWordAndClicksItsCentre)
{
    struct Case {
        std::string text;
        std::vector<platform::OcrWord> words;
        std::string outcome;
        Steps steps;
    };
    // The first two rows search for the same text. With both words on screen the exact "ok" wins
    // although "Book" comes earlier and contains it; with "Book" alone the containing word is
    // taken. In the third row "ok" is passed over, since the word must contain the target and not
    // the other way round. The "ÉTÉ" row needs lower-casing beyond ASCII, and its one-pixel box
    // has its centre on its own corner, as 1/2 is 0.
    for (const auto& c : std::vector<Case>{
             {"OK", page.words, "ok: Clicked \"ok\" at center=(210,25), bbox=(200,20,20,10)", click_at("210,25")},
             {"OK",
              {word("Book", 100, 10, 5, 7)},
              "ok: Clicked \"Book\" at center=(102,13), bbox=(100,10,5,7)",
              click_at("102,13")},
             {"book",
              {word("ok", 1, 1), word("BOOK", 50, 60, 9, 3)},
              "ok: Clicked \"BOOK\" at center=(54,61), bbox=(50,60,9,3)",
              click_at("54,61")},
             {"ÉTÉ", {word("été", 0, 0, 1, 1)}, "ok: Clicked \"été\" at center=(0,0), bbox=(0,0,1,1)", click_at("0,0")},
             {"Login", page.words, "failure: Text \"Login\" not found on screen. Visible words: Book, ok", {}},
             {"Login", {}, "failure: Text \"Login\" not found on screen. Visible words: ", {}},
         }) {
        Desk desk;
        desk.shots.push_back(OcrResult{"t", c.words});
        EXPECT_EQ(outcome(desk.run("click_text", Json{{"text", c.text}}.dump())), c.outcome) << c.text;
        // The screenshot comes before the click, because the point is taken from it. When no word
        // matches, the expected steps are empty and the screenshot is all that happens.
        EXPECT_THAT(desk.steps(), ElementsAreArray(Steps{"shot click"} + c.steps)) << c.text;
    }
}

TEST(BrowserKeys, FindAndClickSearchesThenTakesTheFirstContainingWord)
{
    Desk desk;
    desk.shots.push_back(page);
    // On this same page click_text picks "ok" for the same target. Here the first word that
    // contains the target wins, so the click lands on "Book" at (102,13).
    EXPECT_EQ(outcome(desk.run("find_and_click", R"({"text": "OK"})")),
              "ok: Found and clicked \"Book\" at center=(102,13)");
    // The text is typed as given, in capitals, though words are matched without regard to case.
    // Key 0x1b and a pause come before the screenshot, so the picture is taken after the search
    // keys are done.
    EXPECT_THAT(desk.steps(),
                ElementsAreArray(combo("0x11", "0x46") + Steps{"pause 200"} + typed("OK") + Steps{"pause 300"} +
                                 key("0x1b") + Steps{"pause 300", "shot find"} + click_at("102,13")));

    Desk missing;
    missing.shots.push_back(page);
    EXPECT_EQ(outcome(missing.run("find_and_click", R"({"text": "zz"})")),
              "failure: After Ctrl+F search, \"zz\" not found in OCR. Page text: Book ok\nmore");
    // The screenshot is the last step, so a search without a match moves and clicks nothing. The
    // failure text quotes the page text here, not the word list.
    EXPECT_EQ(missing.steps().back(), "shot find");
}

TEST(BrowserKeys, HoverMovesWaitsAndReads)
{
    Desk desk;
    desk.shots.push_back(page);
    // A negative coordinate is accepted and passed on unchanged.
    EXPECT_EQ(outcome(desk.run("hover", R"({"x": -5, "y": 7})")),
              "ok: Hovered at (-5, 7)\n\n--- OCR Text ---\nBook ok\nmore" + page_words);
    EXPECT_THAT(desk.steps(), ElementsAre("move -5,7", "pause 800", "shot hover"));

    struct Case {
        const char* args;
        const char* error;
    };
    // A coordinate that is not a whole JSON number counts as missing, be it 10.5 or the string
    // "1". The two large values test the range check: 4294967396 is 2^32 + 100 and would become
    // 100 if cut to 32 bits, and -2147483649 is one below the smallest 32-bit integer. The message
    // must show the values as they were given.
    for (const auto& c : std::vector<Case>{
             {R"({"x": 10.5, "y": 1})", "Missing 'x' coordinate for hover"},
             {R"({"y": 1})", "Missing 'x' coordinate for hover"},
             {R"({"x": 1, "y": "1"})", "Missing 'y' coordinate for hover"},
             {R"({"x": 4294967396, "y": 5})", "Coordinates out of range: (4294967396, 5)"},
             {R"({"x": 5, "y": -2147483649})", "Coordinates out of range: (5, -2147483649)"},
         }) {
        Desk refused;
        EXPECT_EQ(outcome(refused.run("hover", c.args)), std::string("error: ") + c.error) << c.args;
        EXPECT_THAT(refused.steps(), IsEmpty()) << c.args;
    }
}

TEST(BrowserKeys, HoverTextMovesToTheWordAndReadsTheScreenAgain)
{
    Desk desk;
    // The first screenshot locates the word and the second supplies the output, so the result
    // shows "Tooltip" and nothing of the first page. The target "OK" goes to the exact word "ok",
    // as in click_text.
    desk.shots = {page, OcrResult{"Tooltip", {word("Tooltip", 5, 6, 7, 8)}}};
    EXPECT_EQ(outcome(desk.run("hover_text", R"({"text": "OK"})")),
              "ok: Hovered over \"ok\" at (210, 25)\n\n--- OCR Text ---\nTooltip\n\n--- OCR Words (click targets) ---"
              "\n\"Tooltip\" bbox=(5,6,7,8) center=(8,10)");
    EXPECT_THAT(desk.steps(), ElementsAre("shot hoverfind", "move 210,25", "pause 800", "shot hovered"));

    // The second screenshot fails after the cursor moved: the call ends with its error.
    Desk second_fails;
    second_fails.shots = {page, fail("GetDIBits failed")};
    EXPECT_EQ(outcome(second_fails.run("hover_text", R"({"text": "book"})")), "error: GetDIBits failed");
    EXPECT_THAT(second_fails.steps(), ElementsAre("shot hoverfind", "move 102,13", "pause 800", "shot hovered"));

    Desk missing;
    missing.shots.push_back(page);
    EXPECT_EQ(outcome(missing.run("hover_text", R"({"text": "x"})")),
              "failure: hover_text: \"x\" not found. Visible: Book, ok");
    EXPECT_THAT(missing.steps(), ElementsAre("shot hoverfind"));
}

TEST(BrowserKeys, MissingArgumentsAreErrorsBeforeAnythingHappens)
{
    struct Case {
        const char* action;
        const char* args;
        const char* error;
    };
    // A value of the wrong type, a null and arguments that are not an object at all get the same
    // message as an absent key.
    for (const auto& c : std::vector<Case>{
             {"navigate", R"({})", "Missing 'url' for navigate"},
             {"navigate", R"({"url": ["a"]})", "Missing 'url' for navigate"},
             {"click_text", R"({"text": 1})", "Missing 'text' for click_text"},
             {"find_and_click", R"({"text": null})", "Missing 'text' for find_and_click"},
             {"hover_text", R"("text")", "Missing 'text' for hover_text"},
         }) {
        Desk desk;
        // A screenshot is ready, so an action that went ahead by mistake would leave it in the
        // steps instead of stopping for lack of one.
        desk.shots.push_back(page);
        EXPECT_EQ(outcome(desk.run(c.action, c.args)), std::string("error: ") + c.error) << c.action;
        EXPECT_THAT(desk.steps(), IsEmpty()) << c.action;
        EXPECT_EQ(desk.inputs_opened, 0) << c.action;
    }
}

TEST(BrowserKeys, UnknownActionsAreFailureResults)
{
    // Names must match exactly: a capital letter, a prefix, a trailing space or a newline makes
    // them unknown. The arguments would suit the known actions, so the refusal can come from the
    // name alone.
    for (const char* action : {"Navigate", "", "cdp_Navigate", "navigate ", "hover_text\n"}) {
        Desk desk;
        auto r = desk.run(action, R"({"url": "a", "text": "b", "x": 1, "y": 2})");
        EXPECT_EQ(outcome(r), std::string("failure: Unknown browser action: ") + action);
        EXPECT_FALSE(r->metrics);
        EXPECT_THAT(desk.steps(), IsEmpty());
        EXPECT_EQ(desk.inputs_opened, 0);
    }
}

TEST(BrowserKeys, AFailingStepEndsTheCallWithItsError)
{
    struct Case {
        const char* action;
        const char* args;
        const char* failing; // the event that fails; "" for none
        bool display;
        const char* error;
        size_t steps; // taken before the end, the failed one included
    };
    // The counts follow from the sequences above. In navigate the combination takes 7 steps and
    // the pause 1, so the first character event is step 9. One typed character ends at 11, the
    // pause is 12, and key 0x0d goes down, waits and goes up as 13, 14 and 15. In click_text the
    // screenshot, the move and a pause come before the button, which makes it step 4.
    for (const auto& c : std::vector<Case>{
             {"navigate", R"({"url": "a"})", "key 0x11 down", true, "SendInput (vk key) failed", 1},
             {"navigate", R"({"url": "a"})", "char U+0061 down", true, "SendInput (key down) failed", 9},
             {"navigate", R"({"url": "a"})", "key 0x0d up", true, "SendInput (vk key) failed", 15},
             {"new_tab", "{}", "", false, "X display unavailable", 0},
             {"click_text", R"({"text": "ok"})", "button left down", true, "SendInput (button) failed", 4},
             {"hover", R"({"x": 1, "y": 2})", "move 1,2", true, "SetCursorPos failed", 1},
             {"refresh", "{}", "key 0x74 down", true, "SendInput (vk key) failed", 1},
         }) {
        Desk desk;
        desk.shots.push_back(page);
        desk.display = c.display;
        if (*c.failing)
            desk.rec.fail_on(c.failing);
        EXPECT_EQ(outcome(desk.run(c.action, c.args)), std::string("error: ") + c.error)
            << c.action << " " << c.failing;
        EXPECT_EQ(desk.steps().size(), c.steps) << c.action << " " << c.failing;
    }
    // The combination's first key goes up again before the error (it was pressed).
    Desk held;
    held.rec.fail_on("key 0x54 down");
    EXPECT_EQ(outcome(held.run("new_tab", "{}")), "error: SendInput (vk key) failed");
    // These events hold the input alone, without the pauses that steps() includes. The failed key
    // gets no release, as it never went down.
    EXPECT_THAT(held.rec.events(), ElementsAre("key 0x11 down", "key 0x54 down (failed)", "key 0x11 up"));

    Desk unreadable;
    unreadable.shots.push_back(fail("OCR engine unavailable: no data"));
    EXPECT_EQ(outcome(unreadable.run("read_page", "{}")), "error: OCR engine unavailable: no data");
}

TEST(BrowserKeys, WordSearchLowerCasesInFull)
{
    std::vector<platform::OcrWord> words{word("Straße", 0, 0), word("İstanbul", 0, 0), word("ΣΟΦΟΣ", 0, 0)};
    struct Case {
        const char* target;
        bool exact_first;
        const char* found; // nullptr: none
    };
    // Both sides are lower-cased before they are compared. "İ" becomes "i" followed by the
    // combining dot U+0307, written here as the bytes CC 87. "ΣΟΦΟΣ" ends in the final form "ς",
    // so "σοφοσ" is not found, while "ΣΟΦ" gives "σοφ" and is contained in it. An empty target
    // equals no word but is contained in every one, so the first word is returned.
    for (const auto& c : std::vector<Case>{
             {"STRASSE", true, nullptr}, // lower-casing does not fold ß and ss together
             {"STRAßE", true, "Straße"},
             {"i\xCC\x87stanbul", true, "İstanbul"},
             {"σοφοσ", true, nullptr}, // the final sigma stays final
             {"ΣΟΦ", false, "ΣΟΦΟΣ"},
             {"", true, "Straße"},
         }) {
        const auto* w = find_word(words, c.target, c.exact_first);
        EXPECT_EQ(w ? w->text : "(none)", c.found ? c.found : "(none)") << c.target;
    }
}

} // namespace
} // namespace tavrin::tools
