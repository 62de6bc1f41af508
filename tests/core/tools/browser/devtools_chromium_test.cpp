// The DevTools actions against Debian's chromium, headless, on local test pages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "browser_support.hpp"
#include "chromium.hpp"

namespace tavrin::tools {
namespace {

using browser_test::Desk;
using ::testing::MatchesRegex;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char* const form_page = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Start</title></head><body>
<form onsubmit="document.title = 'submitted ' + this.q.value; return false;">
  <input name="q" value="old"> <input id="x.y" value=""> <input type="submit" value="Send">
</form>
<button id="go" onclick="document.title = 'clicked go'">Go on</button>
<div id="h.1" style="display:none" onclick="document.title = 'hidden clicked'">secret</div>
<label id="lab"><b>bold</b>Label text</label>
<p id="part">part</p>
<button id="far" style="margin-top: 4000px" onclick="document.title = 'far clicked'">Far down</button>
<button id="off" style="position: absolute; left: -500px; top: 10px" onclick="document.title = 'off clicked'">Off</button>
</body></html>
)";

std::string outcome(const Result<ToolResult>& r)
{
    if (!r)
        return "error: " + r.error().message;
    return (r->success ? "ok: " : "failure: ") + r->output;
}

class Devtools : public ::testing::Test {
protected:
    Devtools() : desk(browser.port())
    {
        desk.deps.cdp.bounds = {5s, 30s, 30s, 30s};
        desk.deps.waits = {200ms, 20s};
        page_url = "file://" + dir.write("form.html", form_page).string();
    }
    Result<ToolResult> run(std::string_view action, const Json& args) { return desk.run(action, args.dump()); }
    std::string evaluate(const std::string& js) { return outcome(run("cdp_evaluate", Json{{"js", js}})); }
    void open_form()
    {
        ASSERT_EQ(outcome(run("cdp_navigate", Json{{"url", page_url}})),
                  "ok: Navigated to " + page_url + " — title: \"Start\"");
    }

    peers::Chromium browser;
    Desk desk;
    testing::TempDir dir;
    std::string page_url;
};

TEST_F(Devtools, TypeClickAndEvaluateOnAForm)
{
    open_form();

    // The focus script selects the old value; a space and the line breaks are typed.
    EXPECT_EQ(outcome(run("cdp_type", Json{{"selector", "input[name='q']"}, {"text", "a b\r\n"}})),
              "ok: Typed \"a b\r\n\" into \"input[name='q']\"");
    EXPECT_EQ(evaluate("document.querySelector(\"input[name='q']\").value"), "ok: \"a b\"");
    EXPECT_EQ(evaluate("document.title"), "ok: \"submitted a b\"");
    // A backslash in the selector reaches the focus script as written.
    EXPECT_EQ(outcome(run("cdp_type", Json{{"selector", "#x\\.y"}, {"text", "z"}})), "ok: Typed \"z\" into \"#x\\.y\"");
    EXPECT_EQ(evaluate("document.getElementById('x.y').value"), "ok: \"z\"");

    EXPECT_THAT(
        outcome(run("cdp_click", Json{{"selector", "#go"}})),
        MatchesRegex(
            R"(ok: Clicked <<button> "Go on"> at \([0-9]+, [0-9]+\) via box-model, selector="#go" \([0-9]+ms\))"));
    EXPECT_EQ(evaluate("document.title"), "ok: \"clicked go\"");
    // No layout box: the script clicks, with the backslash of the selector kept.
    EXPECT_THAT(
        outcome(run("cdp_click", Json{{"selector", "#h\\.1"}})),
        MatchesRegex(
            R"(ok: Clicked <<div> "secret"> via JS click\(\) \(box-model unavailable\), selector="#h\\\.1" \([0-9]+ms\))"));
    EXPECT_EQ(evaluate("document.title"), "ok: \"hidden clicked\"");
    // The label's text is the first text child, after an element child.
    EXPECT_THAT(outcome(run("cdp_click", Json{{"selector", "#lab"}})),
                MatchesRegex(R"(ok: Clicked <<label> "Label text"> at \([0-9]+, [0-9]+\) via box-model, .*)"));
    // Below the fold: scrolled into view first, so the click reaches it.
    EXPECT_THAT(outcome(run("cdp_click", Json{{"selector", "#far"}})),
                MatchesRegex(R"(ok: Clicked <<button> "Far down"> at \([0-9]+, [0-9]+\) via box-model, .*)"));
    EXPECT_EQ(evaluate("document.title"), "ok: \"far clicked\"");
    // Left of the page, where no scrolling reaches: refused, and nothing is clicked.
    EXPECT_THAT(outcome(run("cdp_click", Json{{"selector", "#off"}})),
                MatchesRegex(R"(error: Element <<button> "Off"> is outside the viewport at \(-[0-9]+, [0-9]+\) .*)"));
    EXPECT_EQ(evaluate("document.title"), "ok: \"far clicked\"");
    EXPECT_EQ(outcome(run("cdp_click", Json{{"selector", "#nothing"}})),
              "error: No element matching selector: #nothing");
    EXPECT_EQ(outcome(run("cdp_click", Json{{"selector", "a["}})),
              "error: CDP DOM.querySelector: DOM Error while querying");

    struct Case {
        const char* js;
        const char* output;
    };
    for (const auto& c : std::vector<Case>{
             {"'abc'", "ok: \"abc\""},
             {"undefined", "ok: undefined"},
             {"[1+1, null]", "ok: [\n  2,\n  null\n]"},
         })
        EXPECT_EQ(evaluate(c.js), c.output) << c.js;
    EXPECT_THAT(evaluate("throw new Error('boom')"), MatchesRegex("ok: JS error: .+"));
}

TEST_F(Devtools, NavigationInsideTheDocumentSkipsTheLoadWait)
{
    open_form();
    // Without a loader no load event comes: a wait would take the whole 20 s.
    auto started = Clock::now();
    EXPECT_EQ(outcome(run("cdp_navigate", Json{{"url", page_url + "#part"}})),
              "ok: Navigated to " + page_url + "#part — title: \"Start\"");
    EXPECT_LT(Clock::now() - started, 12s);
    EXPECT_EQ(evaluate("location.hash"), "ok: \"#part\"");
}

TEST_F(Devtools, ReadPageCutsAtThirtyThousandCharacters)
{
    // 30,001 characters of mixed text: the cut falls between two characters of three bytes.
    std::string whole;
    for (int i = 0; i < 30001; ++i)
        whole += i % 2 ? "a" : "文";
    std::string first_30000 = whole.substr(0, whole.size() - 3); // the last one is "文"
    auto url =
        "file://" + dir.write("long.html", "<!doctype html><html><head><meta charset=\"utf-8\"><title>Long</title>"
                                           "</head><body><p>" +
                                               whole + "</p></body></html>")
                        .string();
    ASSERT_EQ(outcome(run("cdp_navigate", Json{{"url", url}})), "ok: Navigated to " + url + " — title: \"Long\"");
    auto page = run("cdp_read_page", Json::object());
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_TRUE(page->output == "--- Page DOM Text ---\n" + first_30000 + "... [truncated at 30000 chars, total 30001]")
        << page->output.substr(0, 60) << " … " << page->output.substr(page->output.size() - 60);

    EXPECT_EQ(evaluate("document.body.remove()"), "ok: undefined");
    EXPECT_EQ(outcome(run("cdp_read_page", Json::object())), "ok: --- Page DOM Text ---\n");
}

} // namespace
} // namespace tavrin::tools
