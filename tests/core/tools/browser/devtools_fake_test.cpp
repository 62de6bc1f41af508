// The DevTools actions against the fake endpoint, for what a real browser will not do on
// request: replies without a loader, a page that never loads, binary messages, failing
// title queries, odd node descriptions and box models.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "browser_support.hpp"
#include "fake_cdp.hpp"

namespace tavrin::tools {
namespace {

using browser_test::Desk;
using peers::FakeCdp;
using Step = FakeCdp::Step;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using Answer = std::function<std::vector<Step>(const Json& command)>;
using Answers = std::map<std::string, Answer>;

// A fake browser page whose commands are answered by method; any other command gets an
// empty result.
class Page {
public:
    explicit Page(std::map<std::string, Answer> answers = {}) : m_answers(std::move(answers))
    {
        // The script captures this and looks each command up in m_answers, so a Page must not be
        // copied or moved once it is built.
        m_fake.set_script([this](const Json& c) {
            auto it = m_answers.find(c.value("method", ""));
            if (it == m_answers.end())
                return std::vector<Step>{FakeCdp::reply(c)};
            return it->second(c);
        });
    }
    Result<ToolResult> run(std::string_view action, const std::string& json, const ToolContext& ctx = {})
    {
        return m_desk.run(action, json, ctx);
    }
    // The commands after the three enables, as sent.
    std::vector<std::string> commands() const
    {
        auto all = m_fake.received();
        // With three or fewer messages the list is empty instead of starting past the end, which
        // lets the cancel test poll it while the connection is still coming up. The first command
        // kept here carries id 4.
        return all.size() > 3 ? std::vector<std::string>(all.begin() + 3, all.end()) : std::vector<std::string>{};
    }
    FakeCdp& fake() { return m_fake; }
    Desk& desk() { return m_desk; }

private:
    std::map<std::string, Answer> m_answers;
    FakeCdp m_fake;
    // Built from the fake's port, so it has to be declared after m_fake.
    Desk m_desk{m_fake.port()};
};

// Makes an Answer that replies with the same value each time its method is called. The value is
// captured by copy, since the Answer outlives the argument.
Answer result(Json value)
{
    return [value](const Json& c) { return std::vector<Step>{FakeCdp::reply(c, value)}; };
}

Answer error(const std::string& message)
{
    return [message](const Json& c) {
        // The id is taken from the command because DevTools matches a reply to its command by id.
        return std::vector<Step>{
            FakeCdp::text(Json{{"id", c["id"]}, {"error", {{"code", -32000}, {"message", message}}}})};
    };
}

// Puts the three possible endings into one string: no result at all, a result marked as failed,
// and a success.
std::string outcome(const Result<ToolResult>& r)
{
    if (!r)
        return "error: " + r.error().message;
    return (r->success ? "ok: " : "failure: ") + r->output;
}

// Runtime.evaluate wraps its value in an object under "result", so the title sits one level below
// the command's own result.
const Json title_value{{"result", {{"type", "string"}, {"value", "The title"}}}};

// The arguments are checked before any connection is made. A value of the wrong type counts as
// missing, as the number 3, false and null show.
TEST(BrowserDevtools, MissingArgumentsConnectToNothing)
{
    struct Case {
        const char* action;
        const char* args;
        const char* error;
    };
    for (const auto& c : std::vector<Case>{
             {"cdp_navigate", R"({})", "Missing 'url' for cdp_navigate"},
             {"cdp_click", R"({"selector": 3})", "Missing 'selector' for cdp_click"},
             {"cdp_type", R"({"text": "a"})", "Missing 'selector' for cdp_type"},
             {"cdp_type", R"({"selector": "#q"})", "Missing 'text' for cdp_type"},
             {"cdp_type", R"({"selector": "#q", "text": false})", "Missing 'text' for cdp_type"},
             {"cdp_evaluate", R"({"js": null})", "Missing 'js' for cdp_evaluate"},
         }) {
        Page page;
        EXPECT_EQ(outcome(page.run(c.action, c.args)), std::string("error: ") + c.error) << c.args;
        // Nothing may have reached the fake, neither a request nor a connection without one.
        EXPECT_THAT(page.fake().requests(), IsEmpty()) << c.args;
        EXPECT_EQ(page.fake().bare_connections(), 0) << c.args;
    }
}

// What decides is whether loaderId is a string, not what it holds: an empty string waits for the
// load event, while the number 7 or no field at all does not. Running out of the wait is no error;
// the title is still asked for and the action succeeds.
TEST(BrowserDevtools, NavigateWaitsForTheLoadEventOnlyWhenALoaderStarted)
{
    struct Case {
        const char* name;
        Json navigate_result;
        std::vector<Step> after_reply;
        bool waits_full_bound;
    };
    const Json loaded{{"method", "Page.loadEventFired"}, {"params", {{"timestamp", 1}}}};
    // Text that is not JSON, a method that is a number and an array must neither break the action
    // nor keep the load event behind them from being noticed.
    for (const auto& c : std::vector<Case>{
             {"load event after other messages",
              {{"frameId", "F"}, {"loaderId", "L1"}},
              {FakeCdp::text(Json{{"method", "Page.frameNavigated"}}), FakeCdp::text(std::string("not json")),
               FakeCdp::text(Json{{"method", 5}}), FakeCdp::text(std::string("[1]")), FakeCdp::text(loaded)},
              false},
             {"same document: no loader, no wait", {{"frameId", "F"}}, {}, false},
             {"empty loader still waits", {{"frameId", "F"}, {"loaderId", ""}}, {}, true},
             {"loader as a number is no loader", {{"frameId", "F"}, {"loaderId", 7}}, {}, false},
             {"binary message ends the wait", {{"loaderId", "L"}}, {{Step::Kind::binary, "x"}}, false},
         }) {
        SCOPED_TRACE(c.name);
        Page page(Answers{{"Page.navigate",
                           [&](const Json& cmd) {
            // The reply goes first and the extra messages follow it directly, so they arrive when
            // the action is past its command and may be waiting.
            auto steps = std::vector<Step>{FakeCdp::reply(cmd, c.navigate_result)};
            steps.insert(steps.end(), c.after_reply.begin(), c.after_reply.end());
            return steps;
                           }},
                          {"Runtime.evaluate", result(title_value)}});
        // The first value is the pause after navigating, the second the bound on the load wait. A
        // full wait takes at least 100 + 4000 ms; the other cases must stay below 3500 ms, which
        // leaves room for a slow machine and still tells the two apart.
        page.desk().deps.waits = {100ms, 4000ms};
        auto started = Clock::now();
        auto r = page.run("cdp_navigate", R"({"url": "https://a.test/x"})");
        auto took = Clock::now() - started;
        EXPECT_EQ(outcome(r), "ok: Navigated to https://a.test/x — title: \"The title\"");
        EXPECT_FALSE(r->metrics);
        EXPECT_GE(took, 100ms); // the pause comes first in any case
        if (c.waits_full_bound)
            EXPECT_GE(took, 4100ms);
        else
            EXPECT_LT(took, 3500ms);
        // The title query has id 5 in each case, so it directly follows the navigation however the
        // wait ended.
        EXPECT_THAT(
            page.commands(),
            ElementsAre(
                R"({"id":4,"method":"Page.navigate","params":{"url":"https://a.test/x"}})",
                R"({"id":5,"method":"Runtime.evaluate","params":{"expression":"document.title","returnByValue":true}})"));
    }
}

// Once the navigation itself has gone through, trouble with the title query costs just the title:
// even a dropped connection leaves a success with an empty one.
TEST(BrowserDevtools, NavigateGivesAnEmptyTitleWhenTheQueryGivesNone)
{
    struct Case {
        const char* name;
        Answer title;
    };
    for (const auto& c :
         std::vector<Case>{
             {"error reply", error("Execution context was destroyed.")},
             {"empty title", result(Json{{"result", {{"type", "string"}, {"value", ""}}}})},
             {"not a string", result(Json{{"result", {{"type", "number"}, {"value", 3}}}})},
             {"no result", result(Json::object())},
             {"connection dropped",
              [](const Json&) {
        return std::vector<Step>{{Step::Kind::drop, ""}};
              }},
         }) {
        SCOPED_TRACE(c.name);
        // Page.navigate is not scripted, so it gets an empty result, which has no loader, and no
        // load wait slows the cases down.
        Page page(Answers{{"Runtime.evaluate", c.title}});
        EXPECT_EQ(outcome(page.run("cdp_navigate", R"({"url": "u"})")), "ok: Navigated to u — title: \"\"");
    }
    // An error reply to the navigation itself does fail the action, and the message names the
    // method.
    Page refused(Answers{{"Page.navigate", error("Cannot navigate to invalid URL")}});
    EXPECT_EQ(outcome(refused.run("cdp_navigate", R"({"url": "::"})")),
              "error: CDP Page.navigate: Cannot navigate to invalid URL");
}

TEST(BrowserDevtools, ACancelEndsThePauseAndTheLoadWait)
{
    // Each round puts the cancel into a different wait. With 5000 ms it falls into the pause; with
    // 0 ms the pause is over at once and it falls into the load wait, which loader L starts and no
    // event ends.
    for (auto pause : {5000ms, 0ms}) {
        Page page(Answers{{"Page.navigate", result(Json{{"loaderId", "L"}})}});
        page.desk().deps.waits = {pause, 8000ms};
        std::stop_source stop;
        // The cancel comes once the navigation was sent, however slowly the connection came up.
        Clock::time_point stopped_at{};
        std::jthread canceller([&](std::stop_token gone) {
            // A bound on the polling, so that a navigation that is never sent cannot hang the
            // test.
            auto give_up = Clock::now() + 30s;
            while (page.commands().empty() && !gone.stop_requested() && Clock::now() < give_up)
                std::this_thread::sleep_for(10ms);
            // Gives the action time to get from sending the command into the wait that is to be
            // cancelled.
            std::this_thread::sleep_for(100ms);
            stopped_at = Clock::now();
            stop.request_stop();
        });
        auto r = page.run("cdp_navigate", R"({"url": "u"})", ToolContext{{}, stop.get_token(), nullptr});
        auto ended = Clock::now();
        // If the action ended before it sent anything, this releases the polling loop without the
        // 30 s bound running out.
        canceller.request_stop();
        // The other thread writes stopped_at, so it has to be finished before the value is read
        // below.
        canceller.join();
        EXPECT_LT(ended - stopped_at, 4000ms) << pause.count(); // the waits are 5 s and 8 s
        ASSERT_FALSE(r) << pause.count();
        EXPECT_EQ(r.error().message, "cancelled");
        EXPECT_EQ(r.error().code, error_code::cancelled);
        EXPECT_EQ(page.commands().size(), 1u) << pause.count(); // no title query after the cancel
    }
}

// The node id 1 given here is the one the click must pass on to DOM.querySelector.
Json document_root()
{
    return Json{{"root", {{"nodeId", 1}, {"nodeName", "#document"}}}};
}

Json described(Json node)
{
    return Json{{"node", std::move(node)}};
}

// The element child (type 1) stands before the text child (type 3), so a label of "Go on" shows
// that children other than text are skipped.
Json button_node()
{
    return Json{{"nodeId", 7},
                {"nodeName", "BUTTON"},
                {"children", Json::array({Json{{"nodeType", 1}, {"nodeName", "B"}},
                                          Json{{"nodeType", 3}, {"nodeValue", "Go on"}}})}};
}

// Answers that carry a click up to the box model, whose reply is the caller's choice. Scrolling,
// layout metrics and mouse events are not listed and so get empty results; with no viewport size
// known, the point is not checked against one.
std::map<std::string, Answer> clickable(Answer box)
{
    return {{"DOM.getDocument", result(document_root())},
            {"DOM.querySelector", result(Json{{"nodeId", 7}})},
            {"DOM.describeNode", result(described(button_node()))},
            {"DOM.getBoxModel", std::move(box)}};
}

// The content quad is four corners as x, y pairs. Here x is 10, 31, 31, 10 and y is 20, 20, 41,
// 41, which puts the centre at 20.5, 30.5. The mouse events carry these values, while the text
// shows them as 20 and 30.
TEST(BrowserDevtools, ClickPressesAndReleasesAtTheCentreOfTheContentQuad)
{
    Page page(clickable(result(Json{{"model", {{"content", {10, 20, 31, 20, 31, 41, 10, 41}}, {"width", 21}}}})));
    auto r = page.run("cdp_click", R"({"selector": "form > button.go"})");
    EXPECT_THAT(outcome(r), MatchesRegex(R"(ok: Clicked <<button> "Go on"> at \(20, 30\) via box-model, )"
                                         R"(selector="form > button.go" \([0-9]+ms\))"));
    EXPECT_THAT(
        page.commands(),
        ElementsAre(
            R"({"id":4,"method":"DOM.getDocument","params":{"depth":0}})",
            R"({"id":5,"method":"DOM.querySelector","params":{"nodeId":1,"selector":"form > button.go"}})",
            R"({"id":6,"method":"DOM.describeNode","params":{"depth":1,"nodeId":7}})",
            R"({"id":7,"method":"DOM.scrollIntoViewIfNeeded","params":{"nodeId":7}})",
            R"({"id":8,"method":"DOM.getBoxModel","params":{"nodeId":7}})",
            R"({"id":9,"method":"Page.getLayoutMetrics","params":{}})",
            R"({"id":10,"method":"Input.dispatchMouseEvent","params":{"button":"left","clickCount":1,"type":"mousePressed","x":20.5,"y":30.5}})",
            R"({"id":11,"method":"Input.dispatchMouseEvent","params":{"button":"left","clickCount":1,"type":"mouseReleased","x":20.5,"y":30.5}})"));

    // A failed mouse event is not reported; entries that are no numbers count as 0.
    auto answers = clickable(result(Json{{"model", {{"content", {"a", 8, 4, 8, 4, nullptr, 0, 0}}}}}));
    answers["Input.dispatchMouseEvent"] = error("no target");
    // With "a" and null read as 0 the corners are (0, 8), (4, 8), (4, 0) and (0, 0), so the centre
    // is (2, 4).
    Page odd(answers);
    EXPECT_THAT(outcome(odd.run("cdp_click", R"({"selector": "b"})")),
                MatchesRegex(R"(ok: Clicked <<button> "Go on"> at \(2, 4\) via box-model, .*)"));
    // Eight commands mean that the release was sent even though the press had failed.
    EXPECT_EQ(odd.commands().size(), 8u);
}

// The box is read after the element was scrolled into view; a point that is still
// outside the viewport is not clicked.
TEST(BrowserDevtools, ClickRefusesAPointOutsideTheViewport)
{
    // A square of side 2 with its top left corner at x, y, so the point to click is one further
    // each way: box(100, 200) gives (101, 201).
    const auto box = [](int x, int y) {
        return result(Json{{"model", {{"content", {x, y, x + 2, y, x + 2, y + 2, x, y + 2}}}}});
    };
    const auto metrics = [](Json viewport) { return result(std::move(viewport)); };
    struct Case {
        const char* name;
        Answer box;
        Answer metrics;
        std::string outcome; // a regex
    };
    // The page is scrolled by 900, but box coordinates already count from the viewport. The point
    // (101, 201) must pass as inside; a check that took pageY into account would refuse it.
    const Json css = {
        {"cssLayoutViewport", {{"pageX", 0}, {"pageY", 900}, {"clientWidth", 800}, {"clientHeight", 600}}}};
    // The older form of the reply, without the cssLayoutViewport field; its size has to be used
    // when the newer field is absent.
    const Json legacy = {{"layoutViewport", {{"clientWidth", 800}, {"clientHeight", 600}}}};
    // The far edge is outside: a box at 799 has its centre at x = 800, which equals the width and
    // is refused. When the metrics command fails there is no size to compare with, and the click
    // goes ahead even at (5001, 5001).
    for (
        const auto& c : std::vector<Case>{
            {"inside", box(100, 200), metrics(css),
             R"(ok: Clicked <<button> "Go on"> at \(101, 201\) via box-model, .*)"},
            {"below", box(100, 700), metrics(css),
             R"(error: Element <<button> "Go on"> is outside the viewport at \(101, 701\) of 800×600 even after scrolling; )"
             R"(nothing was clicked, selector="#x")"},
            {"left of it", box(-50, 10), metrics(legacy),
             R"(error: Element .* is outside the viewport at \(-49, 11\) of 800×600 .*)"},
            {"on the right edge", box(799, 10), metrics(css),
             R"(error: Element .* outside the viewport at \(800, 11\) .*)"},
            {"no metrics", box(5000, 5000), error("not supported"),
             R"(ok: Clicked .* at \(5001, 5001\) via box-model, .*)"},
        }) {
        SCOPED_TRACE(c.name);
        auto answers = clickable(c.box);
        answers["Page.getLayoutMetrics"] = c.metrics;
        Page page(answers);
        EXPECT_THAT(outcome(page.run("cdp_click", R"({"selector": "#x"})")), MatchesRegex(c.outcome));
        auto commands = page.commands();
        // The expected text also tells the number of commands. A refusal ends after
        // Page.getLayoutMetrics, the sixth; a click adds the press and the release.
        const bool clicked = c.outcome.starts_with("ok");
        EXPECT_EQ(commands.size(), clicked ? 8u : 6u);
    }
}

// An error reply to DOM.getBoxModel is not the end of the click: the element is then clicked by a
// script. That makes six commands, the five up to the box model and the script, with no viewport
// check and no mouse events.
TEST(BrowserDevtools, ClickFallsBackToTheScriptWithoutABox)
{
    Page page(clickable(error("Could not compute box model.")));
    // After JSON parsing the selector holds one backslash and two double quotes. The script has to
    // escape both kinds again, or its string literal would end early or lose the backslash.
    auto r = page.run("cdp_click", R"({"selector": "a[title='it\\'s \"q\"']"})");
    EXPECT_THAT(outcome(r),
                MatchesRegex(R"(ok: Clicked <<button> "Go on"> via JS click\(\) \(box-model unavailable\), )"
                             R"(selector="a\[title='it\\'s "q"'\]" \([0-9]+ms\))"));
    auto commands = page.commands();
    // Has to stop the test here, because back() on an empty list is undefined.
    ASSERT_EQ(commands.size(), 6u);
    auto sent = parse_json(commands.back());
    ASSERT_TRUE(sent);
    EXPECT_EQ((*sent)["method"], "Runtime.evaluate");
    EXPECT_EQ(
        (*sent)["params"]["expression"],
        R"js((function(){ var el=document.querySelector("a[title='it\\'s \"q\"']"); if(el){ el.click(); return 'clicked '+el.tagName; } return 'not found'; })())js");
    EXPECT_EQ((*sent)["params"]["returnByValue"], true);

    // The script's answer is not looked at, but its command failing fails the click.
    Page failing(clickable(error("x")));
    // Replaces the script that Page installed, so the answers passed to clickable no longer count.
    // Both the box model and the fallback now fail; their errors carry a message but no code, and
    // the message alone has to be enough.
    failing.fake().set_script([](const Json& c) {
        std::string method = c.value("method", "");
        if (method == "DOM.getDocument")
            return std::vector<Step>{FakeCdp::reply(c, document_root())};
        if (method == "DOM.querySelector")
            return std::vector<Step>{FakeCdp::reply(c, Json{{"nodeId", 7}})};
        if (method == "DOM.describeNode")
            return std::vector<Step>{FakeCdp::reply(c, described(Json{{"nodeName", "DIV"}}))};
        if (method == "DOM.getBoxModel" || method == "Runtime.evaluate")
            return std::vector<Step>{FakeCdp::text(Json{{"id", c["id"]}, {"error", {{"message", "gone"}}}})};
        return std::vector<Step>{FakeCdp::reply(c)};
    });
    EXPECT_EQ(outcome(failing.run("cdp_click", R"({"selector": "div"})")), "error: CDP Runtime.evaluate: gone");
}

// The number of commands shows where the click gave up: 1 is the document, 2 the selector, 3 the
// description and 5 the box model, which comes after the scrolling.
TEST(BrowserDevtools, ClickFailuresNameWhatWasMissing)
{
    struct Case {
        const char* name;
        std::map<std::string, Answer> answers;
        const char* error;
        size_t commands;
    };
    // Takes the answers by value and swaps one of them, so that each case differs from a working
    // click in a single reply.
    auto with = [](std::map<std::string, Answer> base, const std::string& method, Answer a) {
        base[method] = std::move(a);
        return base;
    };
    const auto ok_box = result(Json{{"model", {{"content", {0, 0, 2, 0, 2, 2, 0, 2}}}}});
    // A node id given as the string "1" is not accepted, and an id of 0 means no match, just like
    // a missing one. A box model reply without a usable content list is an error, unlike an error
    // reply to the same command, which leads to the script click.
    for (const auto& c : std::vector<Case>{
             {"no root", with(clickable(ok_box), "DOM.getDocument", result(Json{{"root", {{"nodeId", "1"}}}})),
              "No root nodeId", 1},
             {"document fails", with(clickable(ok_box), "DOM.getDocument", error("No document")),
              "CDP DOM.getDocument: No document", 1},
             {"bad selector", with(clickable(ok_box), "DOM.querySelector", error("DOM Error while querying")),
              "CDP DOM.querySelector: DOM Error while querying", 2},
             {"no match", with(clickable(ok_box), "DOM.querySelector", result(Json{{"nodeId", 0}})),
              "No element matching selector: #x", 2},
             {"no node id", with(clickable(ok_box), "DOM.querySelector", result(Json::object())),
              "No element matching selector: #x", 2},
             {"no node info", with(clickable(ok_box), "DOM.describeNode", result(Json::object())), "No node info", 3},
             {"no content quad", with(clickable(ok_box), "DOM.getBoxModel", result(Json{{"model", {{"width", 0}}}})),
              "No box model — element may be invisible", 5},
             {"content not an array",
              with(clickable(ok_box), "DOM.getBoxModel", result(Json{{"model", {{"content", "0,0"}}}})),
              "No box model — element may be invisible", 5},
         }) {
        SCOPED_TRACE(c.name);
        Page page(c.answers);
        EXPECT_EQ(outcome(page.run("cdp_click", R"({"selector": "#x"})")), std::string("error: ") + c.error);
        EXPECT_EQ(page.commands().size(), c.commands);
    }
}

TEST(BrowserDevtools, ElementLabelIsTheTagAndTheFirstTextChild)
{
    // Ten characters of three bytes, fifty of one byte and the Z make 61 characters in 81 bytes.
    // The label must lose just the Z, which shows that the limit is 60 characters and not 60
    // bytes.
    std::string sixty_one = "一二三四五六七八九十" + std::string(50, 'a') + "Z";
    struct Case {
        Json node;
        std::string label;
    };
    // The first text child decides even when it is of no use: with 4 as its value the label has no
    // text, and "second" is not tried. Children that are not an array are ignored, and a name that
    // is not a string becomes a question mark.
    for (const auto& c : std::vector<Case>{
             {button_node(), "<button> \"Go on\""},
             {Json{{"nodeName", "DIV"}}, "<div>"},
             {Json{{"nodeName", 5}, {"children", Json::array()}}, "<?>"},
             {Json{{"nodeName", "SPAN"}, {"children", Json::array({Json{{"nodeType", 3}, {"nodeValue", sixty_one}}})}},
              "<span> \"" + sixty_one.substr(0, sixty_one.size() - 1) + "\""},
             {Json{{"nodeName", "P"},
                   {"children", Json::array({Json{{"nodeType", 3}, {"nodeValue", 4}},
                                             Json{{"nodeType", 3}, {"nodeValue", "second"}}})}},
              "<p>"},
             {Json{{"nodeName", "P"}, {"children", Json::array({Json{{"nodeType", 3}, {"nodeValue", ""}}})}}, "<p>"},
             {Json{{"nodeName", "svg:RECT"}, {"children", Json{{"nodeType", 3}}}}, "<svg:rect>"},
         })
        EXPECT_EQ(element_label(c.node), c.label) << c.node.dump();
}

// Plain characters go out as one char event each, the emoji included. Space, line breaks and tab
// need a keyDown and a keyUp. The carriage return and the line feed count separately, so "\r\n"
// presses Enter twice; Tab carries no text.
TEST(BrowserDevtools, TypeFocusesThenSendsOneOrTwoEventsPerCharacter)
{
    // Every key event fails: the typing goes on regardless.
    Page page(Answers{{"Input.dispatchKeyEvent", error("nope")}});
    auto r = page.run("cdp_type", R"({"selector": "input[name='q']", "text": "a b\r\n\té😀"})");
    EXPECT_EQ(outcome(r), "ok: Typed \"a b\r\n\té😀\" into \"input[name='q']\"");
    auto commands = page.commands();
    ASSERT_FALSE(commands.empty());
    auto focus = parse_json(commands.front());
    // Selecting the old content makes the first typed character replace it. The script gets an
    // empty result here and the typing still follows, so its true or false is not needed to go on.
    EXPECT_EQ(
        (*focus)["params"]["expression"],
        R"js((function(){ var el=document.querySelector("input[name='q']"); if(el){ el.focus(); el.select(); return true; } return false; })())js");
    EXPECT_EQ((*focus)["params"]["returnByValue"], true);
    std::vector<std::string> events;
    // Starts at 1 because the first command is the focus script.
    for (size_t i = 1; i < commands.size(); ++i) {
        auto c = parse_json(commands[i]);
        EXPECT_EQ((*c)["method"], "Input.dispatchKeyEvent");
        events.push_back(dump_json((*c)["params"]));
    }
    EXPECT_THAT(events,
                ElementsAre(R"({"text":"a","type":"char"})", R"({"key":" ","text":" ","type":"keyDown"})",
                            R"({"key":" ","type":"keyUp"})", R"({"text":"b","type":"char"})",
                            R"({"key":"Enter","text":"\r","type":"keyDown"})", R"({"key":"Enter","type":"keyUp"})",
                            R"({"key":"Enter","text":"\r","type":"keyDown"})", R"({"key":"Enter","type":"keyUp"})",
                            R"({"key":"Tab","type":"keyDown"})", R"({"key":"Tab","type":"keyUp"})",
                            R"({"text":"é","type":"char"})", R"({"text":"😀","type":"char"})"));

    // Unlike a failed key event, a failed focus command ends the action: nothing is typed after
    // it.
    Page unfocused(Answers{{"Runtime.evaluate", error("x")}});
    EXPECT_EQ(outcome(unfocused.run("cdp_type", R"({"selector": "#q", "text": "a"})")),
              "error: CDP Runtime.evaluate: x");
    EXPECT_EQ(unfocused.commands().size(), 1u);
}

TEST(BrowserDevtools, ReadPageCutsLongTextsAtCharacters)
{
    std::string mixed;
    // Three bytes for each character is more than enough: 30001 characters of this text take 15000
    // * 4 + 3 = 60003 bytes, and the loop goes on to at least 90003.
    while (mixed.size() < 3 * 30001)
        mixed += "页a";
    auto first = [](const std::string& text, size_t chars) {
        // "页a" is four bytes for two characters.
        return text.substr(0, chars / 2 * 4 + (chars % 2 ? 3 : 0));
    };
    std::string exact = first(mixed, 30000);
    std::string over = first(mixed, 30001);
    struct Case {
        Json value;
        std::string output;
    };
    // The limit itself is still allowed: 30000 characters stay whole, 30001 lose the last one and
    // get the note, whose total counts characters and not bytes. An empty string leaves nothing
    // after the heading, while a value that is null or absent reads "(empty)".
    for (const auto& c : std::vector<Case>{
             {Json{{"result", {{"type", "string"}, {"value", over}}}},
              "--- Page DOM Text ---\n" + exact + "... [truncated at 30000 chars, total 30001]"},
             {Json{{"result", {{"type", "string"}, {"value", exact}}}}, "--- Page DOM Text ---\n" + exact},
             {Json{{"result", {{"type", "string"}, {"value", ""}}}}, "--- Page DOM Text ---\n"},
             {Json{{"result", {{"type", "object"}, {"value", nullptr}}}}, "--- Page DOM Text ---\n(empty)"},
             {Json::object(), "--- Page DOM Text ---\n(empty)"},
         }) {
        Page page(Answers{{"Runtime.evaluate", result(c.value)}});
        auto r = page.run("cdp_read_page", "{}");
        ASSERT_TRUE(r) << r.error().message;
        // Compares by hand, since EXPECT_EQ would print both long texts on a failure.
        EXPECT_TRUE(r->output == c.output) << r->output.substr(0, 80) << " … " << r->output.size() << " bytes";
        EXPECT_THAT(
            page.commands(),
            ElementsAre(
                R"({"id":4,"method":"Runtime.evaluate","params":{"expression":"document.body ? document.body.innerText : ''","returnByValue":true}})"));
    }
}

// A string comes back in its JSON form, with quotes. An exception in the page's script is an
// answer for the caller and not a failure of the action, so it too starts with "ok:".
TEST(BrowserDevtools, EvaluateGivesTheValueAsText)
{
    Page page(Answers{{"Runtime.evaluate", result(Json{{"result", {{"type", "string"}, {"value", "abc"}}}})}});
    EXPECT_EQ(outcome(page.run("cdp_evaluate", R"({"js": "'abc'"})")), "ok: \"abc\"");
    Page thrown(Answers{{"Runtime.evaluate", result(Json{{"exceptionDetails", {{"text", "Uncaught"}}}})}});
    EXPECT_EQ(outcome(thrown.run("cdp_evaluate", R"({"js": "throw 1"})")), "ok: JS error: Uncaught");
}

TEST(BrowserDevtools, NoBrowserIsTheConnectionsError)
{
    // A closed port and no browser to start: every action ends with the same text.
    Desk desk(1); // nothing listens on port 1
    // Each action gets the arguments it requires; otherwise the argument check would answer before
    // a connection is tried.
    for (const auto& [action, args] : std::vector<std::pair<const char*, const char*>>{
             {"cdp_navigate", R"({"url": "u"})"},
             {"cdp_click", R"({"selector": "a"})"},
             {"cdp_type", R"({"selector": "a", "text": "b"})"},
             {"cdp_read_page", "{}"},
             {"cdp_evaluate", R"({"js": "1"})"},
         })
        EXPECT_EQ(outcome(desk.run(action, args)),
                  "error: Chrome not found. Install Chrome or set --remote-debugging-port=1 manually.")
            << action;
    // Without a browser the actions must not fall back to the desktop's input.
    EXPECT_THAT(desk.rec.log(), IsEmpty());
}

} // namespace
} // namespace tavrin::tools
