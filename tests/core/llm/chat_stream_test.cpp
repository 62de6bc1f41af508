/*
 * Feeds hand-built event-stream bodies to ChatStreamParser and compares the full list of events,
 * and in most places the final status, with what is expected. The builders nest: a tool-call
 * fragment goes into a chunk, the chunk into a "data:" line, and the lines are joined into a body.
 * A body is then fed piece by piece until the parser leaves its reading state, or is ended with
 * finish() if it never does. A new parser is made for each run, so no pending calls or buffered
 * bytes carry over; the logger is the one thing shared, and the test that changes it sets it again
 * afterwards.
 */
#include <gtest/gtest.h>

#include <random>

#include <fmt/format.h>

#include "base/log.hpp"
#include "llm/chat_stream.hpp"
#include "llm/texts.hpp"
#include "stream_event_print.hpp"

using namespace tavrin;
using namespace tavrin::llm;

namespace {

using Events = std::vector<StreamEvent>;

StreamEvent text(std::string t)
{
    return {StreamEvent::Text{std::move(t)}};
}
StreamEvent call(std::string id, std::string name, std::string args)
{
    return {StreamEvent::ToolCall{std::move(id), std::move(name), std::move(args)}};
}
StreamEvent done()
{
    return {StreamEvent::Done{}};
}
StreamEvent error(std::string m)
{
    return {StreamEvent::Error{std::move(m)}};
}

// Both arguments are pasted in as raw JSON, so a finish reason has to bring its own quotes:
// "\"stop\"" gives a string, while the default gives a JSON null.
std::string chunk(const std::string& delta, const std::string& finish = "null")
{
    return R"({"choices":[{"index":0,"delta":)" + delta + R"(,"finish_reason":)" + finish + "}]}";
}
std::string data(const std::string& payload)
{
    return "data: " + payload + "\n\n";
}
// The rest has to start with a comma and end with the brace that closes the call object, because
// only the opening brace and the index are written here. For index 0 and a rest of ,"id":"a"} the
// list becomes [{"index":0,"id":"a"}].
std::string tool(int index, const std::string& rest)
{
    return chunk(R"({"tool_calls":[{"index":)" + std::to_string(index) + rest + "]}");
}

struct Run {
    Events events;
    ChatStreamParser::Status status;
    // True when the parser reached its done state by itself or when finish() accepted the end of
    // the body.
    bool finished_ok;
};

// Feeds the body in the given pieces, then ends the body (unless the parser stopped).
Run run(const std::vector<std::string>& pieces, size_t limit = net::LineFramer::default_tail_limit)
{
    Events events;
    // The callback holds a reference to the local list, which is declared before the parser and so
    // outlives it.
    ChatStreamParser parser([&](StreamEvent e) { events.push_back(std::move(e)); }, limit);
    for (const auto& p : pieces)
        if (parser.feed(p) != ChatStreamParser::Status::reading)
            break;
    // finish() is called only while the parser is still reading. After [DONE], an error or an
    // overflow the outcome is already settled, and the status alone decides it.
    bool ok = parser.status() == ChatStreamParser::Status::reading ? parser.finish()
                                                                   : parser.status() == ChatStreamParser::Status::done;
    // The status is read after finish(), which can still change it: a body without an ending goes
    // from reading to truncated there.
    return {std::move(events), parser.status(), ok};
}

Run run_body(const std::string& body)
{
    return run({body});
}

} // namespace

TEST(ChatStreamParser, RandomSplitsGiveTheSameEvents)
{
    // Mixes what a split could harm: CRLF and LF line ends, a comment line, multi-byte characters,
    // escaped quotes and two calls whose fragments alternate. The chunk behind [DONE] must leave
    // no event.
    const std::string body =
        ": keep-alive\r\n\r\n" + data(chunk(R"({"role":"assistant","content":"Hel"})")) +
        "data: " + chunk(R"({"content":"lo 中文"})") + "\r\n\r\n" +
        data(tool(0, R"(,"id":"call_1","type":"function","function":{"name":"read_file","arguments":"{\"pa"}})")) +
        data(tool(1, R"(,"id":"call_2","function":{"name":"list_directory","arguments":""}})")) +
        data(tool(0, R"(,"function":{"arguments":"th\":\"a.txt\"}"}})")) + data(chunk("{}", "\"tool_calls\"")) +
        "data: [DONE]\n\n" + "data: " + chunk(R"({"content":"never"})") + "\n";
    // The fragments of index 0 join to {"path":"a.txt"} although a fragment of index 1 arrives
    // between them. Both calls come out together at the finish reason, in index order.
    const Events expected = {text("Hel"), text("lo 中文"), call("call_1", "read_file", R"({"path":"a.txt"})"),
                             call("call_2", "list_directory", ""), done()};
    // Checks the unsplit body first, so that a plain parsing fault stops the test here and a later
    // failure points at the splitting.
    ASSERT_EQ(run_body(body).events, expected);

    // A fixed seed lets a failing round be run again with the same cuts.
    std::mt19937 rng(7);
    std::uniform_int_distribution<size_t> pos(0, body.size());
    for (int round = 0; round < 300; ++round) {
        std::vector<size_t> cuts = {0, body.size()};
        // Adds one to eight cuts: round 0 adds one and gives two pieces, round 7 adds eight and
        // gives nine.
        for (int n = 1 + round % 8; n > 0; --n)
            cuts.push_back(pos(rng));
        std::sort(cuts.begin(), cuts.end());
        std::vector<std::string> pieces;
        // Two equal positions, or one at either end of the body, give an empty piece, so feeding
        // nothing is covered as well.
        for (size_t i = 0; i + 1 < cuts.size(); ++i)
            pieces.push_back(body.substr(cuts[i], cuts[i + 1] - cuts[i]));
        auto r = run(pieces);
        EXPECT_EQ(r.events, expected) << "round " << round;
        EXPECT_TRUE(r.finished_ok);
    }
}

TEST(ChatStreamParser, LinesAndChunks)
{
    // Two rules run through the table. Text goes out as soon as its chunk is read, while tool
    // calls wait by index until a flushing finish reason or the end of the answer, which is why
    // "A" and "B" both precede the call that started beside "A". Within a call the arguments are
    // appended but a later id or name replaces the earlier one: "1" and "2" give "12" under the
    // name "b".
    struct Case {
        const char* what;
        std::string body;
        // A chunk counts as a whole or not at all, so the text "lost" beside index 256 never
        // appears, while index 255 is still taken. The finish reason "length" leaves the started
        // call pending, and the later "stop" sends it.
        Events expected;
    } cases[] = {
        {"non-data lines produce nothing",
         "data:" + chunk(R"({"content":"x"})") + "\n: c\nevent: message\nid: 1\n\n  \n" +
             data(chunk(R"({"content":"y"})")) + "data: [DONE]\n",
         {text("y"), done()}},
        {"null or empty content sends no text; unknown delta keys are ignored",
         data(chunk(R"({"content":null,"reasoning_content":"think"})")) + data(chunk(R"({"content":""})")) +
             "data: [DONE]\n",
         {done()}},
        {"a chunk that does not read is skipped whole, its text included",
         data(R"({"choices":[{"delta":{"content":"a","tool_calls":[{"id":"x"}]}}]})") +
             data(R"({"choices":[{"delta":{"content":"b"},"delta":{}}]})") + data(R"({"choices":[{"delta":null}]})") +
             data(R"({"choices":[]} trailing)") + data(chunk(R"({"content":"ok"})")) + "data: [DONE]\n",
         {text("ok"), done()}},
        {"a tool-call index above 255 drops its chunk",
         data(
             R"({"choices":[{"delta":{"content":"lost","tool_calls":[{"index":256,"id":"a","function":{"name":"n"}}]}}]})") +
             data(tool(255, R"(,"id":"z","function":{"name":"last","arguments":"{}"}})")) + "data: [DONE]\n",
         {call("z", "last", "{}"), done()}},
        {"calls without id or name are dropped; later name and id replace",
         data(tool(2, R"(,"id":"first","function":{"name":"a","arguments":"1"}})")) +
             data(tool(2, R"(,"id":"second","function":{"name":"b","arguments":"2"}})")) + "data: [DONE]\n",
         {call("second", "b", "12"), done()}},
        {"length flushes nothing; stop flushes once; fragments after a flush start anew",
         data(tool(0, R"(,"id":"a","function":{"name":"f","arguments":"x"}})")) + data(chunk("{}", "\"length\"")) +
             data(chunk(R"({"content":"t"})", "\"stop\"")) + data(tool(0, R"(,"id":"b","function":{"name":"g"}})")) +
             "data: [DONE]\n",
         {text("t"), call("a", "f", "x"), call("b", "g", ""), done()}},
        {"several choices in one chunk share the pending list",
         data(
             R"({"choices":[{"delta":{"content":"A","tool_calls":[{"index":0,"id":"i","function":{"name":"n"}}]}},)"
             R"({"delta":{"content":"B","tool_calls":[{"index":0,"function":{"arguments":"{}"}}]},"finish_reason":"tool_calls"}]})") +
             "data: [DONE]\n",
         {text("A"), text("B"), call("i", "n", "{}"), done()}},
        {"broken UTF-8 is replaced, not fatal",
         data(R"({"choices":[{"delta":{"content":"a)" + std::string("\xff") + R"("}}]})") + "data: [DONE]\n",
         {text("a\xef\xbf\xbd"), done()}},
        {"a raw NUL makes its chunk unreadable, whatever stands before it",
         data(chunk(R"({"content":"lost"})") + std::string(1, '\0') + chunk(R"({"content":"more"})")) +
             data(chunk(R"({"content":"ok"})")) + data(chunk(R"({"content":"lost too"})") + std::string(1, '\0')) +
             "data: [DONE]\n",
         {text("ok"), done()}},
        {"a last line without a line feed gives its text only",
         data(tool(0, R"(,"id":"a","function":{"name":"f"}})")) + "data: " +
             R"({"choices":[{"delta":{"content":"end","tool_calls":[{"index":1,"id":"b","function":{"name":"g"}}]},"finish_reason":"stop"}]})",
         {text("end"), call("a", "f", ""), done()}},
        {"a finish reason lets the body end without [DONE]",
         data(chunk(R"({"content":"x"})", "\"stop\"")),
         {text("x"), done()}},
        {"an unterminated last [DONE] still ends the answer",
         data(chunk(R"({"content":"x"})")) + "data: [DONE]",
         {text("x"), done()}},
    };
    for (const auto& c : cases) {
        auto r = run_body(c.body);
        EXPECT_EQ(r.events, c.expected) << c.what;
        // Each body in the table is a complete answer, even where some of its chunks were skipped,
        // so skipped input alone must not turn into a failure.
        EXPECT_TRUE(r.finished_ok) << c.what;
    }
}

TEST(ChatStreamParser, BodyWithoutTerminatorIsAnError)
{
    // The text that has already gone out cannot be taken back, so the error follows it and no Done
    // event is sent. A consumer can tell a cut answer from a whole one by its last event.
    auto r = run_body(data(chunk(R"({"content":"partial"})")));
    EXPECT_FALSE(r.finished_ok);
    EXPECT_EQ(r.status, ChatStreamParser::Status::truncated);
    EXPECT_EQ(r.events, (Events{text("partial"), error(std::string(texts::stream_truncated))}));
}

// A body that holds no chunk of an answer is never an empty success, and its error says
// what came instead.
TEST(ChatStreamParser, ABodyWithoutAnAnswerSaysWhatCameInstead)
{
    const std::string empty(texts::stream_empty);
    // fmt::runtime turns off the compile-time check of the format string, so a template that asks
    // for more arguments than it is given throws when the test runs.
    auto unreadable = [](const std::string& start) {
        return fmt::format(fmt::runtime(texts::stream_unreadable), start);
    };
    auto not_sse = [](const std::string& start) { return fmt::format(fmt::runtime(texts::stream_not_sse), start); };
    struct Case {
        const char* what;
        std::string body;
        // The quoted start is cut at 60 characters: 6 for "<html>" plus 54 of the x's. A final
        // line feed is not quoted, but one inside the excerpt stays, as the first HTML case shows.
        std::string said;
    };
    // What came decides the text. Nothing, comments or a bare [DONE] count as empty; data lines
    // that do not read as a chunk quote the first of them, so "hello there" and not "second"; a
    // body with neither is reported as no event stream at all.
    const Case cases[] = {
        {"[DONE] alone", "data: [DONE]\n\n", empty},
        {"[DONE] alone without its line feed", "data: [DONE]", empty},
        {"nothing at all", "", empty},
        {"only comments, then [DONE]", ": keep-alive\n\ndata: [DONE]\n", empty},
        {"data lines that are not JSON, then [DONE]", data("hello there") + data("second") + "data: [DONE]\n",
         unreadable("hello there")},
        {"data lines that are not JSON, no end", data("<b>hi</b>") + "data: tail", unreadable("<b>hi</b>")},
        {"JSON that is no chunk", data(R"({"id":1})") + "data: [DONE]\n", unreadable(R"({"id":1})")},
        {"an HTML page", "<!DOCTYPE html>\n<html><body>Sign in</body></html>\n",
         not_sse("<!DOCTYPE html>\n<html><body>Sign in</body></html>")},
        {"a long page: its start", "<html>" + std::string(100, 'x') + "</html>",
         not_sse("<html>" + std::string(54, 'x'))},
        {"a JSON answer that is not streamed", R"({"choices":[{"message":{"content":"hi"}}]})",
         not_sse(R"({"choices":[{"message":{"content":"hi"}}]})")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = run_body(c.body);
        EXPECT_FALSE(r.finished_ok);
        EXPECT_EQ(r.status, ChatStreamParser::Status::failed);
        EXPECT_EQ(r.events, (Events{error(c.said)}));
    }

    // One readable chunk is an answer, even an empty one; lines around it that do not
    // read are skipped as before.
    auto answered = run_body(data("noise") + data(chunk(R"({"content":""})", "\"stop\"")) + "data: [DONE]\n");
    EXPECT_TRUE(answered.finished_ok);
    EXPECT_EQ(answered.events, (Events{done()}));
}

TEST(ChatStreamParser, ErrorObjectEndsTheStreamAsItsError)
{
    // The expected text when the error names no status. An error that is a bare string gives the
    // same text as an object with that message.
    const std::string quota = fmt::format(fmt::runtime(texts::stream_provider_error), "quota exceeded");
    struct Case {
        const char* what;
        std::string body;
        Events expected;
    };
    // An error object ends the run at once, so a [DONE] behind it no longer counts and a pending
    // call is dropped, not flushed. A status is accepted as the number 429 or as the text "503",
    // and it selects the wording for a single request, because an answer that has begun to stream
    // is not requested again.
    const Case cases[] = {
        {"an error object before [DONE]",
         data(R"({"error":{"message":"quota exceeded"}})") + "data: [DONE]\n",
         {error(quota)}},
        {"text and a started call before it: the text came, the call never runs",
         data(chunk(R"({"content":"par"})")) + data(tool(0, R"(,"id":"c","function":{"name":"f"}})")) +
             data(R"({"error":{"message":"quota exceeded","type":"insufficient_quota"}})") + "data: [DONE]\n",
         {text("par"), error(quota)}},
        {"a status in the error picks its failure text",
         data(R"({"error":{"message":"slow down","code":429}})"),
         {error(fmt::format(fmt::runtime(texts::status_429_once), 429, "slow down"))}},
        {"a status given as text",
         data(R"({"error":{"message":"down","type":"server","code":"503"}})"),
         {error(fmt::format(fmt::runtime(texts::status_5xx_once), 503, "down"))}},
        {"an error that is only a text", data(R"({"error":"quota exceeded"})"), {error(quota)}},
        {"an error without a message shows the object",
         data(R"({"error":{"type":"overloaded"}})"),
         {error(fmt::format(fmt::runtime(texts::stream_provider_error), R"({"type":"overloaded"})"))}},
        {"the last line without its line feed",
         "data: " + std::string(R"({"error":{"message":"quota exceeded"}})"),
         {error(quota)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = run_body(c.body);
        EXPECT_EQ(r.events, c.expected);
        EXPECT_EQ(r.status, ChatStreamParser::Status::failed);
        EXPECT_FALSE(r.finished_ok);
    }

    // The word in an answer's text, or a null member, is no error.
    for (const std::string& payload : {chunk(R"({"content":"error"})"), std::string(R"({"error":null})")}) {
        auto r = run_body(data(payload) + data(chunk(R"({"content":"x"})")) + "data: [DONE]\n");
        EXPECT_EQ(r.status, ChatStreamParser::Status::done) << payload;
        // Looks at the last event only, since the first payload also sends its own text "error"
        // ahead of "x".
        EXPECT_EQ(r.events.back(), done());
    }
}

TEST(ChatStreamParser, TailCapIsExactAndOnlyCountsTheUnterminatedTail)
{
    const std::string message = "SSE line buffer exceeded 1048576 bytes (no newline)";
    // Exactly at the cap is accepted, in any number of pieces; lines already cut do not count.
    std::string filler(1048576, 'x');
    // The pieces of 1000 and 1047576 bytes leave a tail of exactly 1048576 bytes before the line
    // feed arrives. The earlier data line is already cut off and adds nothing, and the filler
    // itself is ignored because it is no data line.
    auto at_cap =
        run({data(chunk(R"({"content":"a"})")), filler.substr(0, 1000), filler.substr(1000), "\ndata: [DONE]\n"});
    EXPECT_EQ(at_cap.events, (Events{text("a"), done()}));

    // This line is longer than the cap by its prefix and its JSON frame, but its line feed arrives
    // in the same piece, so it is never an unterminated tail. Split across two pieces it could go
    // over the cap.
    std::string big_line = "data: " + chunk(R"({"content":")" + std::string(1048576, 'y') + R"("})") + "\n";
    auto long_but_complete = run({big_line + "data: [DONE]\n"});
    // Compares the number of events and the last one, so a failure does not print a megabyte of
    // text.
    ASSERT_EQ(long_but_complete.events.size(), 2u);
    EXPECT_EQ(long_but_complete.events.back(), done());

    // The single "x" is byte 1048577 of the tail and stops the parser. The line feed after it is
    // never fed, because run() leaves its loop at the first status other than reading.
    auto over = run({data(chunk(R"({"content":"a"})")), filler, "x", "\n"});
    EXPECT_EQ(over.status, ChatStreamParser::Status::overflow);
    EXPECT_EQ(over.events, (Events{text("a"), error(message)}));
}

TEST(ChatStreamParser, UnreadableChunkIsLoggedAtDebug)
{
    // Lowers the filter to debug for this one run, so that the message about the unreadable chunk
    // gets through.
    log::init({.output = log::Output::stderr_stream, .filter = log::Filter::from_env_value("debug"), .colour = false});
    log::Capture capture;
    run_body(data(R"({"choices":[{"delta":{"tool_calls":[{"id":"x"}]}}]})") + "data: [DONE]\n");
    // Sets the filter back before any assertion: a failing ASSERT leaves the test at once and
    // would otherwise keep debug logging on for the tests that follow.
    log::init(
        {.output = log::Output::stderr_stream, .filter = log::Filter::from_env_value(std::nullopt), .colour = false});
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].target, "tavrin::llm");
    // rfind with position 0 matches only at the start, so this is a prefix test that looks no
    // further into the message.
    EXPECT_EQ(lines[0].message.rfind("failed to parse SSE chunk data={\"choices\"", 0), 0u) << lines[0].message;
    EXPECT_NE(lines[0].message.find("error=missing field `index`"), std::string::npos) << lines[0].message;
}
