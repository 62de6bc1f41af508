// cdp_send and its two wrappers against scripted replies of the fake endpoint.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "cdp_support.hpp"

using namespace tavrin;
using namespace tavrin::tools;
using tavrin::peers::FakeCdp;
using tavrin::testing::TempDir;
using Step = tavrin::peers::FakeCdp::Step;
using namespace std::chrono_literals;

namespace {

// Matches by suffix, so it covers the three enables of the connect without naming their domains. A
// command without a method counts as an ordinary one, because the lookup falls back to an empty
// text.
bool is_enable(const Json& c)
{
    return c.value("method", "").ends_with(".enable");
}

// A fake whose enables are answered normally and whose later commands get `steps(id)`.
void script_after_enables(FakeCdp& fake, std::function<std::vector<Step>(const Json& id)> steps)
{
    // The script outlives this call, so it takes ownership of the callback. Enables must get a
    // normal reply here, or cdp_connect would already run into the behaviour meant for the command
    // under test.
    fake.set_script([steps = std::move(steps)](const Json& c) {
        if (is_enable(c))
            return std::vector<Step>{FakeCdp::reply(c)};
        return steps(c["id"]);
    });
}

} // namespace

TEST(CdpSend, SkipsWhatIsNotItsReply)
{
    // Each row sends something that could be taken for the reply, and then the true reply. The
    // connect has used ids 1 to 3, so the command under test has id 4, which is why the rows can
    // write 4 literally.
    struct Row {
        const char* name;
        std::function<std::vector<Step>(const Json& id)> before;
    };
    // Builds a text message from raw characters, so that a row controls exactly how the id is
    // written: 4.0 and "4" must stay different from 4.
    auto text = [](std::string t) { return Step{Step::Kind::text, std::move(t)}; };
    std::vector<Row> rows{
        {"floating id", [&](const Json&) { return std::vector<Step>{text(R"({"id":4.0,"result":{"wrong":1}})")}; }},
        {"id as text", [&](const Json&) { return std::vector<Step>{text(R"({"id":"4","result":{"wrong":1}})")}; }},
        {"negative id", [&](const Json&) { return std::vector<Step>{text(R"({"id":-4,"error":{"message":"x"}})")}; }},
        {"other id", [&](const Json&) { return std::vector<Step>{text(R"({"id":3,"error":{"message":"late"}})")}; }},
        {"event",
         [&](const Json&) { return std::vector<Step>{text(R"({"method":"Page.loadEventFired","params":{}})")}; }},
        {"not an object",
         [&](const Json&) {
        // Valid JSON without any id. Such messages are passed over, unlike text that is not JSON
        // at all, which ends the call with an error.
        return std::vector<Step>{text("[4]"), text("4"), text("null")};
         }},
        {"binary and ping",
         [&](const Json&) {
        // The binary message carries the right id and is still no reply, since only text messages
        // are considered. The ping belongs to the WebSocket layer and must not disturb the wait.
        return std::vector<Step>{{Step::Kind::binary, R"({"id":4})"}, {Step::Kind::ping, ""}};
         }},
        {"fragmented reply", [&](const Json&) { return std::vector<Step>{}; }},
        };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new fake and session for each row, so that the command has id 4 every time.
        FakeCdp fake;
        // This row has nothing in front of the reply. Its point is the reply itself, which is sent
        // in several fragments and has to be put together before it is parsed.
        bool fragmented = std::string(row.name) == "fragmented reply";
        script_after_enables(fake, [&](const Json& id) {
            auto steps = row.before(id);
            std::string reply = dump_json(Json{{"id", id}, {"result", {{"value", "the reply"}}}});
            steps.push_back({fragmented ? Step::Kind::fragments : Step::Kind::text, reply});
            return steps;
        });
        TempDir dir;
        auto session = cdp_test::connect(fake, dir);
        auto reply = cdp_send(session, "Runtime.evaluate", Json::object());
        ASSERT_TRUE(reply.has_value()) << reply.error().message;
        // The caller receives the whole message including its id, not just the result member. The
        // value also tells the true reply from the decoys that hold "wrong".
        EXPECT_EQ(*reply, (Json{{"id", 4}, {"result", {{"value", "the reply"}}}}));
    }
}

TEST(CdpSend, FailuresOfTheReply)
{
    struct Row {
        const char* name;
        std::vector<Step> steps; // "ID" in a text stands for the command's id
        std::string error;
    };
    // The mere presence of an error member makes the command fail, even when it is null or stands
    // beside a result. Its message is used if it is text; otherwise the fixed phrase is. These
    // errors begin with the method's name, while a broken message or a closed connection is
    // reported without it.
    const std::vector<Row> rows{
        {"error with message",
         {{Step::Kind::text, R"({"id":ID,"error":{"code":-32000,"message":"No node found"}})"}},
         "CDP DOM.querySelector: No node found"},
        {"error as text",
         {{Step::Kind::text, R"({"id":ID,"error":"bad"})"}},
         "CDP DOM.querySelector: unknown CDP error"},
        {"error null", {{Step::Kind::text, R"({"id":ID,"error":null})"}}, "CDP DOM.querySelector: unknown CDP error"},
        {"message not text",
         {{Step::Kind::text, R"({"id":ID,"error":{"message":7}})"}},
         "CDP DOM.querySelector: unknown CDP error"},
        {"no message",
         {{Step::Kind::text, R"({"id":ID,"error":{"code":1}})"}},
         "CDP DOM.querySelector: unknown CDP error"},
        {"result and error",
         {{Step::Kind::text, R"({"id":ID,"result":{},"error":{"message":"both"}})"}},
         "CDP DOM.querySelector: both"},
        // Not JSON: the call ends with the parser's text although the reply follows.
        {"not JSON",
         {{Step::Kind::text, "not json"}, {Step::Kind::text, R"({"id":ID,"result":{}})"}},
         parse_json("not json").error().message},
        {"duplicate key", {{Step::Kind::text, R"({"id":ID,"id":ID,"result":{}})"}}, "duplicate field `id`"},
        {"close first",
         {{Step::Kind::text, R"({"method":"Inspector.detached"})"}, {Step::Kind::close, ""}},
         "CDP WebSocket closed"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeCdp fake;
        script_after_enables(fake, [&](const Json& id) {
            // A copy, because the placeholders are replaced in it while the rows stay constant.
            auto steps = row.steps;
            // Replaces every ID, since the duplicate key row holds two: with id 4 it becomes
            // {"id":4,"id":4,"result":{}}. The search starts over after each replacement and ends
            // because a number never contains "ID".
            for (auto& s : steps)
                for (size_t at; (at = s.data.find("ID")) != std::string::npos;)
                    s.data.replace(at, 2, dump_json(id));
            return steps;
        });
        TempDir dir;
        auto session = cdp_test::connect(fake, dir);
        // The method is never run by a browser; its name matters because it must reappear at the
        // front of the error text.
        auto reply = cdp_send(session, "DOM.querySelector", Json{{"nodeId", 1}, {"selector", "#x"}});
        ASSERT_FALSE(reply.has_value());
        EXPECT_EQ(reply.error().message, row.error);
    }
}

TEST(CdpSend, AFailedCommandLeavesTheSessionUsable)
{
    FakeCdp fake;
    script_after_enables(fake, [](const Json& id) {
        // Id 4 is the first command after the enables, so A.first fails and what follows succeeds.
        if (id == 4)
            return std::vector<Step>{FakeCdp::text(Json{{"id", id}, {"error", {{"message", "nope"}}}})};
        return std::vector<Step>{FakeCdp::text(Json{{"id", id}, {"result", {{"ok", true}}}})};
    });
    TempDir dir;
    auto session = cdp_test::connect(fake, dir);
    EXPECT_EQ(cdp_send(session, "A.first", Json::object()).error().message, "CDP A.first: nope");
    auto second = cdp_send(session, "A.second", Json::object());
    ASSERT_TRUE(second.has_value()) << second.error().message;
    // The failed command keeps its id: A.first had 4, A.second gets 5, and 6 is next. Using 4
    // again would let a late answer to the first command pass for one to the second.
    EXPECT_EQ((*second)["id"], 5);
    EXPECT_EQ(session.next_id, 6u);
}

TEST(CdpSend, WritesCompactTextWithSortedKeys)
{
    FakeCdp fake;
    TempDir dir;
    auto session = cdp_test::connect(fake, dir);
    // Filled against the alphabet at each level, zeta before alpha and d before c, so that sorted
    // output cannot come from the order of insertion. The accented letter must go out as it is and
    // the line break as an escape.
    Json params = Json::object();
    params["zeta"] = 1;
    params["alpha"] = Json{{"y", "\u00e9\n"}, {"b", Json::array({Json{{"d", 1}, {"c", 2}}})}};
    ASSERT_TRUE(cdp_send(session, "My.method", params).has_value());
    EXPECT_EQ(
        fake.received().back(),
        "{\"id\":4,\"method\":\"My.method\",\"params\":{\"alpha\":{\"b\":[{\"c\":2,\"d\":1}],\"y\":\"\u00e9\\n\"},"
        "\"zeta\":1}}");
}

TEST(CdpSend, SilenceEndsWithTheReplyBound)
{
    FakeCdp fake;
    // No steps means that the fake reads the command and says nothing, while the enables are still
    // answered and the connect succeeds.
    script_after_enables(fake, [](const Json&) { return std::vector<Step>{}; });
    TempDir dir;
    auto settings = cdp_test::settings_for(fake.port(), dir);
    // Chosen so that the message has to show a fraction: 250 ms is printed as "0.25 s".
    settings.bounds.reply = 250ms;
    auto session = cdp_connect(settings);
    ASSERT_TRUE(session.has_value()) << session.error().message;
    auto started = std::chrono::steady_clock::now();
    auto reply = cdp_send(*session, "Runtime.evaluate", Json::object());
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().message, "CDP Runtime.evaluate: no reply within 0.25 s");
    // The lower limit lies 10 ms under the bound to allow for rounding of the clocks; it shows
    // that the call really waited and did not fail early.
    EXPECT_GE(took, 240ms);
    EXPECT_LT(took, 3s);
}

TEST(CdpSend, CancelEndsTheWaitAtOnce)
{
    FakeCdp fake;
    script_after_enables(fake, [](const Json&) { return std::vector<Step>{}; });
    TempDir dir;
    auto settings = cdp_test::settings_for(fake.port(), dir);
    // Far longer than the test may take, so an early end can only come from the stop request.
    settings.bounds.reply = 30s;
    std::stop_source stop;
    // The token is handed over at the connect and cdp_send takes none: the session keeps it for
    // its later commands.
    auto session = cdp_connect(settings, stop.get_token());
    ASSERT_TRUE(session.has_value()) << session.error().message;
    // Waits a little so that the command is already out when the stop comes. The thread is
    // declared after the stop source it refers to, so it is joined before that source is
    // destroyed.
    std::jthread trigger([&] {
        std::this_thread::sleep_for(150ms);
        stop.request_stop();
    });
    auto started = std::chrono::steady_clock::now();
    auto reply = cdp_send(*session, "Runtime.evaluate", Json::object());
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().message, "cancelled");
    // The code, not only the text, sets a cancel apart from a failure of the browser.
    EXPECT_EQ(reply.error().code, error_code::cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST(CdpMouseEvent, SendsSortedParamsWithNullForNonFiniteAndNeverFails)
{
    FakeCdp fake;
    script_after_enables(fake, [](const Json& id) {
        return std::vector<Step>{FakeCdp::text(Json{{"id", id}, {"error", {{"message", "Invalid parameters"}}}})};
    });
    TempDir dir;
    auto session = cdp_test::connect(fake, dir);
    // JSON has no form for NaN or infinity, so such a coordinate is sent as null and the event
    // still goes out. The second call does the same for y.
    cdp_mouse_event(session, "mousePressed", std::numeric_limits<double>::quiet_NaN(), 12.5);
    cdp_mouse_event(session, "mouseReleased", 3.0, -std::numeric_limits<double>::infinity());
    auto sent = fake.received();
    // Three enables and two mouse events, so the events are at positions 3 and 4. The ASSERT
    // guards the indexing that follows.
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[3], R"({"id":4,"method":"Input.dispatchMouseEvent","params":{"button":"left","clickCount":1,)"
                       R"("type":"mousePressed","x":null,"y":12.5}})");
    // A whole number keeps its fraction, 3.0, because coordinates are doubles.
    EXPECT_EQ(sent[4], R"({"id":5,"method":"Input.dispatchMouseEvent","params":{"button":"left","clickCount":1,)"
                       R"("type":"mouseReleased","x":3.0,"y":null}})");

    // Even a connection that is gone is not reported.
    FakeCdp closing;
    closing.set_script([](const Json& c) {
        if (is_enable(c))
            return std::vector<Step>{FakeCdp::reply(c)};
        // The enables succeed and the connection is dropped at the first mouse event, so the
        // second event goes to a session that is already dead.
        return std::vector<Step>{{Step::Kind::drop, ""}};
    });
    auto gone = cdp_test::connect(closing, dir);
    cdp_mouse_event(gone, "mouseMoved", 1, 2);
    cdp_mouse_event(gone, "mouseMoved", 1, 2);
    // Both calls spent an id, 4 and 5, although nothing could answer them.
    EXPECT_EQ(gone.next_id, 6u);
}

TEST(CdpRuntimeEvaluate, ResultTexts)
{
    struct Row {
        const char* name;
        std::string result; // the reply's "result" member
        std::string text;
    };
    // A value is printed as JSON indented by two spaces, so strings keep their quotes and keys are
    // sorted. A value of null gives "null", while a missing value gives "undefined". Exception
    // details win over any value as soon as the member exists, even as null, and without a usable
    // text the message says "unknown error".
    const std::vector<Row> rows{
        {"number", R"({"result":{"type":"number","value":42,"description":"42"}})", "42"},
        {"string", R"({"result":{"type":"string","value":"a\"b\u00e9"}})", "\"a\\\"b\u00e9\""},
        {"null", R"({"result":{"type":"object","subtype":"null","value":null}})", "null"},
        {"object", R"({"result":{"type":"object","value":{"b":[1,{"d":true,"c":null}],"a":{}}}})",
         "{\n  \"a\": {},\n  \"b\": [\n    1,\n    {\n      \"c\": null,\n      \"d\": true\n    }\n  ]\n}"},
        {"undefined", R"({"result":{"type":"undefined"}})", "undefined"},
        {"no result at all", R"({})", "undefined"},
        {"exception", R"({"result":{"type":"object"},"exceptionDetails":{"exceptionId":1,"text":"Uncaught"}})",
         "JS error: Uncaught"},
        {"exception without text", R"({"result":{"type":"object","value":1},"exceptionDetails":{"text":3}})",
         "JS error: unknown error"},
        {"exception null", R"({"result":{"value":1},"exceptionDetails":null})", "JS error: unknown error"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeCdp fake;
        script_after_enables(fake, [&](const Json& id) {
            // Put together as text and not as a Json object, so the row's result reaches the
            // parser exactly as written.
            return std::vector<Step>{
                {Step::Kind::text, R"({"id":)" + dump_json(id) + R"(,"result":)" + row.result + "}"}};
        });
        TempDir dir;
        auto session = cdp_test::connect(fake, dir);
        auto text = cdp_runtime_evaluate(session, "anything()");
        // An exception in the script is still a successful call: its "JS error" line is the
        // returned text, not an error of the function.
        ASSERT_TRUE(text.has_value()) << text.error().message;
        EXPECT_EQ(*text, row.text);
        // returnByValue asks the browser for the value itself; without it an object would come
        // back as a mere reference with nothing to print.
        EXPECT_EQ(
            fake.received().back(),
            R"x({"id":4,"method":"Runtime.evaluate","params":{"expression":"anything()","returnByValue":true}})x");
    }

    // Protocol failures stay errors.
    FakeCdp failing;
    script_after_enables(failing, [](const Json& id) {
        return std::vector<Step>{FakeCdp::text(Json{{"id", id}, {"error", {{"message", "Target closed"}}}})};
    });
    TempDir dir;
    auto session = cdp_test::connect(failing, dir);
    EXPECT_EQ(cdp_runtime_evaluate(session, "1").error().message, "CDP Runtime.evaluate: Target closed");
}
