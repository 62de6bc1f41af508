// The window operations over a fake desktop: which windows count, the list text,
// matching, the actions, and the close checks with their early stop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include "fake_windows.hpp"
#include "tools/desktop/desktop_windows.hpp"

namespace tavrin::tools {
namespace {

using ::testing::ElementsAre;
using testing::FakeWindow;
using testing::FakeWindows;
using ::testing::IsEmpty;

// Starts with a full stop because it is appended directly after the dialog's title.
constexpr const char* dialog_advice =
    ". 请先处置对话框（截图确认按钮，用 desktop_click/desktop_key 选「不保存」或按 Esc），再重试 close。";

// Tells apart the two ways of going wrong: an error carries no result at all, while a failure is a
// result with its own output and success set to false.
std::string outcome(const Result<ToolResult>& r)
{
    if (!r)
        return "error: " + r.error().message;
    return (r->success ? "ok: " : "failure: ") + r->output;
}

// The expectation is not fatal, so a failed listing gives an empty string, which then fails the
// caller's comparison as well.
std::string list_of(FakeWindows& windows)
{
    auto list = collect_windows(windows);
    EXPECT_TRUE(list);
    return list ? window_list_text(*list) : "";
}

TEST(WindowList, SortsByTitleBytesKeepingEqualTitlesInStackingOrder)
{
    // By bytes, "B" (0x42) comes before "a" (0x61). Windows 3 and 6 share a title and must keep
    // their order, which needs a stable sort. The hidden and the untitled window are left out, but
    // an empty class name is no reason to drop one.
    FakeWindows windows({
        {.id = 1, .title = "b"},
        {.id = 2, .title = "B", .class_name = "Xterm", .rect = {-8, 10, 1936, 1090}},
        {.id = 3, .title = "a"},
        {.id = 4, .title = "hidden", .visible = false},
        {.id = 5, .title = ""},
        {.id = 6, .title = "a", .class_name = ""},
    });
    EXPECT_EQ(list_of(windows), "Visible windows:\n"
                                "  [Xterm] \"B\" id=2 pos=(-8,10) size=1936×1090\n"
                                "  [C] \"a\" id=3 pos=(1,2) size=3×4\n"
                                "  [] \"a\" id=6 pos=(1,2) size=3×4\n"
                                "  [C] \"b\" id=1 pos=(1,2) size=3×4\n");
    FakeWindows none({{.id = 1, .title = "x", .visible = false}});
    EXPECT_EQ(list_of(none), "Visible windows:\n  (no visible windows with titles found)\n");
}

TEST(WindowList, TextsAreCutAsAFixedBufferWouldHoldThem)
{
    std::string emoji = "😀"; // two UTF-16 units
    // The strings with a NUL inside are built with an explicit length; from a plain literal they
    // would end at the NUL and test nothing.
    FakeWindows windows({
        {.id = 1, .title = std::string(300, 'x'), .class_name = std::string(200, 'c')},
        {.id = 2, .title = std::string(254, 'y') + emoji}, // the pair is cut in half
        {.id = 3, .title = std::string("Doc\0tail", 8), .class_name = std::string("K\0L", 3)},
        {.id = 4, .title = std::string("\0ghost", 6)}, // empty up to the NUL: not counted
    });
    auto list = collect_windows(windows);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 3u);
    // Titles keep 255 UTF-16 units and class names 127, as buffers of 256 and 128 would with their
    // terminator.
    EXPECT_EQ((*list)[0].title, std::string(255, 'x'));
    EXPECT_EQ((*list)[0].class_name, std::string(127, 'c'));
    // 254 letters and the emoji's two units make 256, one too many. The half that remains cannot
    // be written as UTF-8 and becomes U+FFFD, the replacement character.
    EXPECT_EQ((*list)[1].title, std::string(254, 'y') + "\xEF\xBF\xBD");
    EXPECT_EQ((*list)[2].title, "Doc");
    EXPECT_EQ((*list)[2].class_name, "K");
}

class WindowAction : public ::testing::Test {
protected:
    // The fake fills both parameters, so its log holds the window calls and the pauses between
    // checks in one sequence.
    std::string act(std::string_view query, std::string_view action)
    {
        return outcome(desktop_window_action(windows, windows, query, action));
    }
    // What was done to the windows (the pauses left out).
    std::vector<std::string> actions() const
    {
        std::vector<std::string> out;
        for (const auto& line : windows.log())
            if (!line.starts_with("pause"))
                out.push_back(line);
        return out;
    }

    // Listed topmost first. Among the visible windows "notepad" matches 2 before 3; window 4
    // matches as well but is not visible, so it must never be chosen.
    FakeWindows windows{{
        {.id = 1, .title = "Terminal"},
        {.id = 2, .title = "Untitled - Notepad"},
        {.id = 3, .title = "ÄRGER.txt - Notepad", .iconic = true},
        {.id = 4, .title = "Notepad settings", .visible = false},
    }};
};

TEST_F(WindowAction, SimpleActionsTakeTheTopmostMatchAndNameTheQuery)
{
    struct Case {
        std::string query;
        std::string action;
        std::string outcome;
        std::vector<std::string> done;
    };
    // Matching ignores case beyond ASCII, as "ärger" finding "ÄRGER" shows, while action names are
    // case-sensitive. Focus on a minimised window restores it before activating it. The window is
    // looked up before the action is judged: "Close" is an unknown action for a title that
    // matches, but a missing window for one that does not.
    for (const auto& c : std::vector<Case>{
             {"NOTEPAD", "minimize", "ok: Minimized 'NOTEPAD'", {"minimize 2"}},
             {"ärger", "maximize", "ok: Maximized 'ärger'", {"maximize 3"}},
             {"notepad", "restore", "ok: Restored 'notepad'", {"restore 2"}},
             {"", "minimize", "ok: Minimized ''", {"minimize 1"}},
             {"terminal", "focus", "ok: Focused 'terminal'", {"activate 1"}},
             {"Ärger", "focus", "ok: Focused 'Ärger'", {"restore 3", "activate 3"}},
             {"Notepad", "Close", "failure: Unknown action: Close", {}},
             {"settings", "minimize", "failure: No visible window with title containing 'settings'", {}},
             {"nothing", "Close", "failure: No visible window with title containing 'nothing'", {}},
         }) {
        // Puts a fresh fake around the same windows, so each case starts with an empty log and no
        // pauses counted.
        windows = FakeWindows(windows.windows());
        EXPECT_EQ(act(c.query, c.action), c.outcome) << c.query << " " << c.action;
        EXPECT_EQ(actions(), c.done) << c.query << " " << c.action;
        EXPECT_EQ(windows.pauses(), 0);
    }
}

TEST_F(WindowAction, CloseOfWindowsThatGoAnswersAfterTheFirstCheck)
{
    // The index is not the id: entries 1 and 2 are windows 2 and 3. With a value of 1 they are
    // gone by the first check.
    windows.windows()[1].closes_after = 1;
    windows.windows()[2].closes_after = 1;
    EXPECT_EQ(act("notepad", "close"), "ok: Closed 2 window(s) matching 'notepad'");
    // Every match is asked to close before the first wait, so one pause of 250 ms serves them all.
    EXPECT_THAT(windows.log(), ElementsAre("close 2", "close 3", "pause 250"));
}

TEST_F(WindowAction, CloseOfAWindowThatStaysChecksEightTimes)
{
    // One window goes at the third check, the other never does. A window leaving along the way
    // does not end the waiting.
    windows.windows()[1].closes_after = 3;
    windows.windows()[2].title = "Stubborn Notepad";
    EXPECT_EQ(act("notepad", "close"),
              "failure: Closed 1 window(s); 1 still open (可能被模态对话框拦截): Stubborn Notepad");
    // Eight checks of 250 ms are the full two seconds. Each window is asked once and not again at
    // later checks.
    EXPECT_EQ(windows.pauses(), 8);
    EXPECT_THAT(actions(), ElementsAre("close 2", "close 3"));
}

TEST_F(WindowAction, ClosePromptStopsTheChecksFromTheSecondOn)
{
    struct Case {
        int appears_after;
        int pauses;
    };
    // A prompt already up at the first check is only looked for at the second.
    for (const auto& c : {Case{0, 2}, Case{1, 2}, Case{5, 5}}) {
        // The prompt's title does not contain "editor", so it is tied to the closed window by its
        // owner alone. That is why it is named as a dialog but not counted among the windows still
        // open.
        FakeWindows desk({
            {.id = 7, .title = "Untitled - Editor"},
            {.id = 8, .title = "Save changes?", .owner = 7, .appears_after_owner_close = c.appears_after},
        });
        windows = std::move(desk);
        EXPECT_EQ(act("editor", "close"),
                  std::string("failure: Closed 0 window(s); 1 still open (可能被模态对话框拦截): Untitled - Editor — "
                              "检测到模态对话框: Save changes?") +
                      dialog_advice)
            << c.appears_after;
        EXPECT_EQ(windows.pauses(), c.pauses) << c.appears_after;
    }
}

TEST_F(WindowAction, CloseReportsTheWindowsMatchingAfterwards)
{
    // The prompt's own title matches, so it is among those still open; an untitled
    // owned window is no dialog.
    windows = FakeWindows({
        {.id = 7, .title = "Editor"},
        {.id = 8, .title = "", .owner = 7},
        {.id = 9, .title = "Editor - save?", .owner = 7, .appears_after_owner_close = 3},
    });
    // Only window 7 matched at the start and two match at the end, yet the closed count stays at 0
    // and does not go negative. The prompt appears twice in the text, as an open window and as the
    // dialog.
    EXPECT_EQ(act("editor", "close"),
              std::string("failure: Closed 0 window(s); 2 still open (可能被模态对话框拦截): Editor | Editor - save? — "
                          "检测到模态对话框: Editor - save?") +
                  dialog_advice);
    EXPECT_EQ(windows.pauses(), 3);

    // Nothing matches any longer (it went invisible): the last check's list stands.
    windows = FakeWindows({{.id = 7, .title = "Editor", .hides_after_close = 1}});
    auto r = desktop_window_action(windows, windows, "editor", "close");
    ASSERT_TRUE(r);
    // A window that merely hides has not closed, so it is neither counted as closed nor dropped
    // from the answer, and all eight checks are used.
    EXPECT_EQ(r->output, "Closed 0 window(s); 1 still open (可能被模态对话框拦截): Editor");
    EXPECT_EQ(windows.pauses(), 8);
}

TEST_F(WindowAction, CloseLeavesThisProcessesWindowsAlone)
{
    // Windows are told apart by process id; self + 1 is simply an id other than ours.
    const std::int64_t self = ::getpid();
    windows = FakeWindows({
        {.id = 1, .title = "Tavrin", .pid = self},
        {.id = 2, .title = "Tavrin notes", .pid = self + 1, .closes_after = 1},
    });
    EXPECT_EQ(act("tavrin", "close"), "ok: Closed 1 window(s) matching 'tavrin'");
    EXPECT_THAT(actions(), ElementsAre("close 2"));

    windows = FakeWindows({{.id = 1, .title = "Tavrin", .pid = self}, {.id = 2, .title = "Other"}});
    // With our own window excluded there is no match left, so the answer is the ordinary one for a
    // missing window. "Other" is not touched and there is no waiting.
    EXPECT_EQ(act("tavrin", "close"), "failure: No visible window with title containing 'tavrin'");
    EXPECT_THAT(windows.log(), IsEmpty());
    // Other actions may still act on it.
    EXPECT_EQ(act("tavrin", "minimize"), "ok: Minimized 'tavrin'");
}

TEST_F(WindowAction, CloseWithAnEmptyTitleIsRefused)
{
    // Blank means more than ASCII spaces: U+3000 is the ideographic space. Only close refuses such
    // a title, because it acts on every match; the other actions take just the topmost window.
    for (const char* query : {"", "  ", "\t\u3000"}) {
        EXPECT_EQ(act(query, "close"), "failure: Refusing to close: the title is empty and would match every window")
            << query;
    }
    EXPECT_THAT(windows.log(), IsEmpty());
    // The title is tested for being blank but not trimmed for the search, so the leading space is
    // part of what must match.
    EXPECT_EQ(act(" Terminal", "close"), "failure: No visible window with title containing ' Terminal'");
}

} // namespace
} // namespace tavrin::tools
