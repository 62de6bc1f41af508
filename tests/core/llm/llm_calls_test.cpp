// stream_chat and complete_chat against the fake chat-completions server on loopback.
#include <gtest/gtest.h>

#include <thread>

#include "base/log.hpp"
#include "fake_llm.hpp"
#include "llm/complete.hpp"
#include "llm/http.hpp"
#include "llm/stream.hpp"
#include "llm/texts.hpp"
#include "stream_event_print.hpp"
#include "testing/loopback.hpp"

using namespace tavrin;
using namespace tavrin::llm;
using namespace std::chrono_literals;
using tavrin::testing::FakeAnswer;
using tavrin::testing::FakeLlm;
using tavrin::testing::sse_finish;
using tavrin::testing::sse_text;
using tavrin::testing::sse_tool_call;

namespace {

using Events = std::vector<StreamEvent>;
using Waits = std::vector<std::chrono::milliseconds>;

StreamEvent text(std::string t)
{
    return {StreamEvent::Text{std::move(t)}};
}
StreamEvent done()
{
    return {StreamEvent::Done{}};
}
StreamEvent error(std::string m)
{
    return {StreamEvent::Error{std::move(m)}};
}

// Fills a status template, with the status first and the excerpt second. The excerpt goes in as
// given, so callers pass it already trimmed, as with "third" for a body of "  third \n".
std::string fmt_text(std::string_view templ, int status, std::string_view excerpt)
{
    return fmt::format(fmt::runtime(templ), status, excerpt);
}

struct StreamRun {
    Result<void> result;
    Events events;
    // Taken from the fixture's sleeper, which keeps collecting: a second call in the same test
    // also lists the waits of the first.
    Waits waits;
};

// Holds the fake server and the sleeper that the calls of one test share. googletest builds a new
// fixture for each test, so queued answers, request counts and waits start empty. Answers are
// queued before a call, and each request uses up the next one, so an attempt too many or too few
// shows in the counts.
class LlmCalls : public ::testing::Test {
protected:
    FakeLlm fake;
    RecordingSleeper sleeper;

    ModelEndpoint endpoint(std::string model = "gpt-4o") const
    {
        // The extra slashes make every call through this helper check that the path is built
        // without doubled ones.
        return {fake.base_url() + "//", std::move(model), "sk-test"};
    }
    // Points at the fixture's sleeper, so the options must not outlive the test.
    CallOptions options() { return CallOptions{.sleeper = &sleeper}; }

    StreamRun stream(const ModelEndpoint& ep, std::optional<std::vector<Json>> tools = std::nullopt,
                     CallOptions opts = {})
    {
        // Filled in when the caller left it unset, so the waits between attempts are recorded and
        // not slept through.
        if (!opts.sleeper)
            opts.sleeper = &sleeper;
        auto [tx, rx] = runtime::channel<StreamEvent>();
        std::vector<ChatMessage> messages = {ChatMessage::text(Role::system, "sys"),
                                             ChatMessage::text(Role::user, "hi")};
        // The call runs to its end on this thread before any event is read, so the channel has to
        // hold all of them until then. Moving the sender in leaves no copy here that would keep
        // the channel open.
        auto result = stream_chat(ep, messages, tools, 4096, std::move(tx), opts);
        Events events;
        StreamEvent e;
        // The sender is gone once the call returned, so the channel reads as closed.
        while (rx.try_recv(e) == runtime::RecvStatus::value)
            events.push_back(e);
        // Tells a closed channel from one that is only empty. A sender still alive after the
        // return would leave a consumer waiting for more.
        EXPECT_EQ(rx.try_recv(e), runtime::RecvStatus::closed);
        return {std::move(result), std::move(events), sleeper.waits()};
    }

    Result<std::string> complete(const ModelEndpoint& ep, CallOptions opts = {})
    {
        if (!opts.sleeper)
            opts.sleeper = &sleeper;
        // The limit of 1024 shows up again as "max_tokens" in the expected request body.
        return complete_chat(ep, {ChatMessage::text(Role::user, "summarise")}, 1024, opts);
    }
};

} // namespace

TEST_F(LlmCalls, StreamSendsTheRequestAndRelaysTextAndToolCalls)
{
    // The second fragment is built with an empty id and name, yet the call keeps those of the
    // first, and the two argument pieces join to {"path":"a"}.
    fake.push(FakeAnswer::sse({sse_text("Hel"), sse_text("lo"), sse_tool_call(0, "call_1", "read_file", "{\"pa"),
                               sse_tool_call(0, "", "", "th\":\"a\"}"), sse_finish("tool_calls")})
                  .split(7));
    // Built with "type" first, while the body expected below has "function" first: the tool's keys
    // are sorted on the way out.
    Json tool = Json::object({{"type", "function"}, {"function", Json::object({{"name", "read_file"}})}});
    auto r = stream(endpoint("deepseek-chat"), std::vector<Json>{tool});
    ASSERT_TRUE(r.result.has_value()) << r.result.error().message;
    EXPECT_EQ(r.events, (Events{text("Hel"),
                                text("lo"),
                                {StreamEvent::ToolCall{"call_1", "read_file", R"({"path":"a"})"}},
                                done()}));

    auto seen = fake.requests();
    // Asserted, not just expected, because the checks below index the first request.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/v1/chat/completions");
    EXPECT_EQ(seen[0].header("authorization"), "Bearer sk-test");
    EXPECT_EQ(seen[0].header("content-type"), "application/json");
    EXPECT_EQ(
        seen[0].body,
        R"({"model":"deepseek-v4-flash","messages":[{"role":"system","content":"sys"},{"role":"user","content":"hi"}],)"
        R"("stream":true,"max_tokens":4096,"tools":[{"function":{"name":"read_file"},"type":"function"}],"thinking":{"type":"disabled"}})");
}

TEST_F(LlmCalls, StreamRetriesThenReportsTheLastFailure)
{
    // These are the templates that speak of retries, unlike the "_once" ones for a failure inside
    // a stream. The excerpt comes from the last response, so "first" and "second" appear in no
    // message.
    const std::string limited = fmt_text(texts::status_429, 429, "slow down");
    const std::string down = fmt_text(texts::status_5xx, 503, "third");
    struct Case {
        const char* what;
        std::vector<FakeAnswer> answers;
        // One wait lies between two attempts, so three requests give two waits. The schedule is 1
        // s and then 2 s, and a readable retry-after replaces the step it arrives on. In the
        // second case 7 gives 7 s, while the date cannot be read and leaves the second step at 2
        // s.
        Waits waits;
        size_t requests;
        std::optional<std::string> error; // none: success
    } cases[] = {
        {"503 three times: waits 1 s and 2 s, the text of the third response",
         {FakeAnswer::plain(503, "first"), FakeAnswer::plain(503, "second"), FakeAnswer::plain(503, "  third \n")},
         {1000ms, 2000ms},
         3,
         down},
        {"429 with retry-after 7, then a date, then the third 429",
         {FakeAnswer::plain(429, "x").header("Retry-After", "7"),
          FakeAnswer::plain(429, "x").header("retry-after", "Wed, 21 Oct 2015 07:28:00 GMT"),
          FakeAnswer::plain(429, "slow down")},
         {7000ms, 2000ms},
         3,
         limited},
        {"a huge retry-after is capped at 60 s",
         {FakeAnswer::plain(429, "x").header("retry-after", "+86400"), FakeAnswer::sse({sse_text("ok")})},
         {60000ms},
         2,
         std::nullopt},
        {"401: one attempt, no wait",
         {FakeAnswer::plain(401, R"({"error":{"message":"bad key"}})")},
         {},
         1,
         fmt_text(texts::status_401_403, 401, R"({"error":{"message":"bad key"}})")},
        {"404: no retry", {FakeAnswer::plain(404, "")}, {}, 1, fmt_text(texts::status_404, 404, "")},
    };
    for (auto& c : cases) {
        // A server of its own for each case, so the request count starts at zero and an answer
        // left over by one case cannot reach the next.
        FakeLlm local;
        for (auto& a : c.answers)
            local.push(a);
        RecordingSleeper local_sleeper;
        auto [tx, rx] = runtime::channel<StreamEvent>();
        auto result = stream_chat({local.base_url(), "gpt-4o", "k"}, {ChatMessage::text(Role::user, "hi")},
                                  std::nullopt, 16, std::move(tx), CallOptions{.sleeper = &local_sleeper});
        Events events;
        StreamEvent e;
        while (rx.try_recv(e) == runtime::RecvStatus::value)
            events.push_back(e);
        EXPECT_EQ(local_sleeper.waits(), c.waits) << c.what;
        EXPECT_EQ(local.request_count(), c.requests) << c.what;
        if (c.error) {
            ASSERT_FALSE(result.has_value()) << c.what;
            EXPECT_EQ(result.error().message, *c.error) << c.what;
            // The failure is reported twice with the same text: as the return value and as the
            // single event on the channel. No event is sent for the attempts that are retried.
            EXPECT_EQ(events, Events{error(*c.error)}) << c.what;
        } else {
            EXPECT_TRUE(result.has_value()) << c.what;
            // A retry that succeeds leaves no trace in the events, so the receiver sees an
            // ordinary answer.
            EXPECT_EQ(events, (Events{text("ok"), done()})) << c.what;
        }
    }
}

TEST_F(LlmCalls, StreamRetryLogsNameTheAttempt)
{
    log::Capture capture(log::Level::warn);
    fake.push(FakeAnswer::plain(500, "a").header("retry-after", "3"));
    fake.push(FakeAnswer::sse({sse_text("ok")}));
    auto r = stream(endpoint());
    ASSERT_TRUE(r.result.has_value());
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].target, "tavrin::llm");
    // The attempt is counted from zero here, while complete_chat counts from one in its own
    // message. The wait is the 3 s of the retry-after header, not the 1 s of the schedule.
    EXPECT_EQ(lines[0].message, "retrying attempt=0 wait_ms=3000");
}

TEST_F(LlmCalls, StreamNetworkFailures)
{
    log::Capture capture(log::Level::warn);
    // Nothing listens on an unused port, so the connection is refused and the fixture's fake
    // server is not involved.
    auto refused =
        stream({fmt::format("http://127.0.0.1:{}/v1", tavrin::testing::unused_loopback_port()), "m", "sk-secret"});
    ASSERT_FALSE(refused.result.has_value());
    EXPECT_EQ(refused.result.error().message, texts::send_connect);
    EXPECT_EQ(refused.events, Events{error(std::string(texts::send_connect))});
    // A refused connection follows the same schedule as a 503: three attempts with 1 s and 2 s
    // between them.
    EXPECT_EQ(refused.waits, (Waits{1000ms, 2000ms}));
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].message, "retrying after network error attempt=0");
    EXPECT_EQ(lines[1].message, "retrying after network error attempt=1");
    // The endpoint's key must not end up in the log, even when the request that carried it failed.
    EXPECT_FALSE(capture.contains("sk-secret"));

    // Not retried: a URL the client cannot use, and a key that would split the header.
    auto bad_url = stream({"ftp://127.0.0.1/v1", "m", "k"});
    ASSERT_FALSE(bad_url.result.has_value());
    EXPECT_TRUE(bad_url.result.error().message.starts_with("请求异常："));
    auto bad_key = stream({fake.base_url(), "m", "k\r\nX-Injected: 1"});
    ASSERT_FALSE(bad_key.result.has_value());
    EXPECT_TRUE(bad_key.result.error().message.starts_with("请求异常："));
    // The message must not repeat what stood behind the line break in the key, as the text is
    // shown to the user.
    EXPECT_EQ(bad_key.result.error().message.find("X-Injected"), std::string::npos);
    // Still the two waits of the refused connection, since the sleeper is shared by the whole
    // test. That shows that neither of the unusable requests was tried again.
    EXPECT_EQ(sleeper.waits().size(), 2u);
    // Neither request left the client: the address and the key are turned down before anything is
    // sent.
    EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(LlmCalls, StreamThatBreaksOffIsNeverAFinishedAnswer)
{
    // Connection dropped mid-body.
    FakeAnswer reset = FakeAnswer::sse({sse_text("par")}, false);
    // Drops the connection after the text. The false above leaves out the closing [DONE], so the
    // parser has seen no ending when the transfer fails.
    reset.reset = true;
    fake.push(reset);
    auto broken = stream(endpoint());
    ASSERT_FALSE(broken.result.has_value());
    ASSERT_EQ(broken.events.size(), 2u);
    EXPECT_EQ(broken.events[0], text("par"));
    // The user's text first, the transfer's own words after it.
    const std::string& said = broken.result.error().message;
    EXPECT_TRUE(said.starts_with(std::string(texts::stream_truncated) + "（")) << said;
    // The 6 stands for the two full-width brackets at three bytes each in UTF-8. A longer text
    // means that there are words between them.
    EXPECT_TRUE(said.ends_with("）") && said.size() > texts::stream_truncated.size() + 6) << said;
    EXPECT_EQ(broken.events[1], error(said));
    EXPECT_EQ(fake.request_count(), 1u) << "a streaming answer is never retried";

    // The provider's error object inside the stream is the call's failure, not an empty answer.
    fake.push(FakeAnswer::sse({sse_text("par"), R"({"error":{"message":"quota exceeded"}})"}));
    auto refused = stream(endpoint());
    const std::string quota = fmt::format(fmt::runtime(texts::stream_provider_error), "quota exceeded");
    ASSERT_FALSE(refused.result.has_value());
    EXPECT_EQ(refused.result.error().message, quota);
    EXPECT_EQ(refused.events, (Events{text("par"), error(quota)}));
    EXPECT_EQ(fake.request_count(), 2u);

    // A body that simply ends without [DONE] or a finish reason.
    fake.push(FakeAnswer::sse({sse_text("par")}, false));
    auto truncated = stream(endpoint());
    ASSERT_FALSE(truncated.result.has_value());
    // The same text as for the dropped connection, but without the bracketed part: the transfer
    // itself ended in order and has nothing to add.
    EXPECT_EQ(truncated.result.error().message, texts::stream_truncated);
    EXPECT_EQ(truncated.events.back(), error(std::string(texts::stream_truncated)));

    // A line that never ends: the cap stops the call after the text before it.
    FakeAnswer flood = FakeAnswer::sse({sse_text("a")}, false);
    // One byte more than the cap of 1048576, with no line feed in it. The text before it is a
    // complete line and has already been sent.
    flood.steps.push_back({std::string(1048577, 'x'), {}});
    fake.push(flood.split(64 * 1024));
    auto over = stream(endpoint());
    ASSERT_FALSE(over.result.has_value());
    EXPECT_EQ(over.result.error().message, "SSE line buffer exceeded 1048576 bytes (no newline)");
    EXPECT_EQ(over.events, (Events{text("a"), error("SSE line buffer exceeded 1048576 bytes (no newline)")}));
}

// A 200 answer without a chunk of an answer in it is a failure that says what came.
TEST_F(LlmCalls, StreamWithoutAnAnswerIsAnErrorNeverAnEmptySuccess)
{
    struct Case {
        // None of these answers is retried. The status is 200, so the request itself succeeded,
        // and what is wrong shows only in the body.
        const char* what;
        FakeAnswer answer;
        std::string said;
    };
    const Case cases[] = {
        {"[DONE] alone", FakeAnswer::sse({}), std::string(texts::stream_empty)},
        {"data lines that are not JSON", FakeAnswer::sse({"not json", "still not"}),
         fmt::format(fmt::runtime(texts::stream_unreadable), "not json")},
        {"an HTML page (a wrong address, a portal)",
         FakeAnswer::plain(200, "<html><body>gateway</body></html>", "text/html"),
         fmt::format(fmt::runtime(texts::stream_not_sse), "<html><body>gateway</body></html>")},
        {"an error object with a status: the single request says so",
         FakeAnswer::sse({sse_text("par"), R"({"error":{"message":"slow down","code":429}})"}),
         fmt::format(fmt::runtime(texts::status_429_once), 429, "slow down")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one server, so each compares with the count from before its own call.
        const std::size_t before = fake.request_count();
        fake.push(c.answer);
        auto r = stream(endpoint());
        ASSERT_FALSE(r.result.has_value());
        EXPECT_EQ(r.result.error().message, c.said);
        // Calling back() on an empty list is undefined, so the check for emptiness has to stop the
        // test first.
        ASSERT_FALSE(r.events.empty());
        // The last case also sends the text "par" before the error, so only the final event is
        // compared.
        EXPECT_EQ(r.events.back(), error(c.said));
        EXPECT_EQ(fake.request_count(), before + 1);
    }
}

// A stream that sends a chunk and then nothing ends with its own error once the
// silence passes the bound; a stop still ends it before.
TEST_F(LlmCalls, StreamThatFallsSilentEndsWithItsOwnError)
{
    FakeAnswer silent = FakeAnswer::sse({sse_text("one")}, false);
    // Far longer than the time allowed below, so a call that merely waited for the server to let
    // go could not pass.
    silent.hold = 600s;
    fake.push(silent);
    CallOptions opts = options();
    // The same number appears in the expected message, so a change here has to be made there too.
    opts.stream_silence = 2s;
    auto t0 = std::chrono::steady_clock::now();
    auto r = stream(endpoint(), std::nullopt, opts);
    // Wide enough for a slow machine with a bound of 2 s, yet well under the server's hold of 600
    // s.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 120s);
    ASSERT_FALSE(r.result.has_value());
    const std::string said = fmt::format(fmt::runtime(texts::stream_silent), 2);
    EXPECT_EQ(r.result.error().message, said);
    EXPECT_EQ(r.events, (Events{text("one"), error(said)}));
    // Text has already reached the receiver, so the call ends and does not start over, which would
    // send "one" twice.
    EXPECT_EQ(fake.request_count(), 1u);
}

TEST_F(LlmCalls, StreamCutAfterItsFinishReasonIsAFinishedAnswer)
{
    // A finish reason already marks the answer as whole, so losing the connection afterwards costs
    // nothing. "length" counts as well as "stop", and a finish reason that flushes calls sends
    // them before the Done event.
    struct Case {
        const char* what;
        std::vector<std::string> payloads;
        Events events;
    };
    const StreamEvent call{StreamEvent::ToolCall{"call_1", "read_file", "{}"}};
    const Case cases[] = {
        {"finish in a chunk of its own", {sse_text("all"), sse_finish("stop")}, {text("all"), done()}},
        {"finish beside the last text", {sse_text("all", "length")}, {text("all"), done()}},
        {"tool calls flushed at their finish",
         {sse_tool_call(0, "call_1", "read_file", "{}"), sse_finish("tool_calls")},
         {call, done()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeAnswer cut = FakeAnswer::sse(c.payloads, false);
        cut.reset = true; // the connection drops where "[DONE]" and the chunked ending would come
        fake.push(cut);
        auto r = stream(endpoint());
        ASSERT_TRUE(r.result.has_value()) << r.result.error().message;
        EXPECT_EQ(r.events, c.events);
    }

    // Cut just before the finish: the answer is not whole.
    FakeAnswer early = FakeAnswer::sse({sse_text("al")}, false);
    // The same cut as above without a finish reason, which shows that the reason alone makes the
    // difference.
    early.reset = true;
    fake.push(early);
    auto broken = stream(endpoint());
    ASSERT_FALSE(broken.result.has_value());
    // Checks only the kind of the last event, because its text ends in the transfer's own words.
    EXPECT_TRUE(std::holds_alternative<StreamEvent::Error>(broken.events.back().value));
}

TEST_F(LlmCalls, StreamStopsAtDoneWhileTheServerHoldsOn)
{
    // By default the answer ends with [DONE]. The step added below puts more text behind it, which
    // must not reach the receiver.
    FakeAnswer held = FakeAnswer::sse({sse_text("x")});
    held.steps.push_back({"data: " + sse_text("after") + "\n\n", {}});
    held.hold = 600s;
    fake.push(held);
    auto t0 = std::chrono::steady_clock::now();
    auto r = stream(endpoint());
    // Less than the hold of 600 s, so returning in time means that the call stopped at [DONE] and
    // did not wait for the connection to close.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 60s);
    ASSERT_TRUE(r.result.has_value());
    EXPECT_EQ(r.events, (Events{text("x"), done()}));
}

TEST_F(LlmCalls, StreamGoesOnWhenTheReceiverIsGoneAndEndsOnStop)
{
    fake.push(FakeAnswer::sse({sse_text("a"), sse_text("b")}).split(3, 5ms));
    {
        auto [tx, rx] = runtime::channel<StreamEvent>();
        // Closed before the call starts, so every send fails. The call must still read the stream
        // to its end and report success.
        rx.close();
        auto r =
            stream_chat(endpoint(), {ChatMessage::text(Role::user, "hi")}, std::nullopt, 8, std::move(tx), options());
        EXPECT_TRUE(r.has_value());
    }

    FakeAnswer slow = FakeAnswer::sse({sse_text("a")}, false);
    slow.hold = 20s;
    // Makes the stop arrive in a second attempt, so the stop token has to keep working after a
    // retry.
    fake.push(FakeAnswer::plain(503, "busy"));
    fake.push(slow);
    std::stop_source stop_source;
    CallOptions opts = options();
    opts.stop = stop_source.get_token();
    // The receiver asks for the stop once the second attempt's text is in, while the server
    // holds that stream open (RecordingSleeper returns at once between the attempts).
    auto [tx, rx] = runtime::channel<StreamEvent>();
    // The receiver thread writes these two variables without a lock. They are read only after it
    // has been joined.
    Events events;
    std::chrono::steady_clock::time_point stopped_at{};
    std::jthread receiver([&, rx = std::move(rx)]() mutable {
        StreamEvent e;
        // Ends when the channel closes or when nothing arrives for 60 s, so a broken call cannot
        // hang the test for good.
        while (rx.recv_for(e, 60s) == runtime::RecvStatus::value) {
            events.push_back(e);
            // Only the first event sets the time and asks for the stop. Later events would still
            // be recorded, and the comparison below would catch them.
            if (!stop_source.stop_requested()) {
                stopped_at = std::chrono::steady_clock::now();
                stop_source.request_stop();
            }
        }
        stop_source.request_stop(); // ends the call should no text come
    });
    auto r = stream_chat(endpoint(), {ChatMessage::text(Role::user, "hi")}, std::nullopt, 8, std::move(tx), opts);
    // Taken before the join, so that the time the receiver needs to wind down is not counted
    // against the call.
    auto ended = std::chrono::steady_clock::now();
    receiver.join();
    ASSERT_FALSE(r.has_value());
    // A stop has its own error code, which lets a caller tell it from a failed request. It also
    // puts no Error event on the channel.
    EXPECT_EQ(r.error().code, error_code::cancelled);
    EXPECT_EQ(events, Events{text("a")}) << "a stopped call sends nothing more";
    // Far below the server's hold of 20 s: the stop ended the stream.
    EXPECT_LT(ended - stopped_at, 10s);
}

TEST_F(LlmCalls, CompleteReturnsTheTrimmedFirstChoice)
{
    // The ideographic space U+3000 is trimmed along with the ASCII blanks, so the trimming has to
    // know Unicode spaces.
    fake.push(FakeAnswer::completion("\n  the summary \u3000\n"));
    auto r = complete(endpoint("deepseek-reasoner"));
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(*r, "the summary");
    auto seen = fake.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].body, R"({"model":"deepseek-v4-flash","messages":[{"role":"user","content":"summarise"}],)"
                            R"("stream":false,"max_tokens":1024,"thinking":{"type":"disabled"}})");

    fake.push(FakeAnswer::completion("x"));
    // With a capital D the name is neither renamed nor matched by the thinking rule, so it goes
    // out as given and without the extra member.
    ASSERT_TRUE(complete(endpoint("Deepseek-reasoner")).has_value());
    EXPECT_EQ(fake.requests()[1].json()["model"], "Deepseek-reasoner");
    EXPECT_FALSE(fake.requests()[1].json().contains("thinking"));
}

TEST_F(LlmCalls, CompleteFailureTexts)
{
    // Longer than the 60 characters to which a status text cuts its excerpt. The error for an
    // unreadable completion is expected to carry the whole page.
    const std::string html =
        "<html><head><title>Gateway</title></head><body>" + std::string(200, 'x') + "</body></html>";
    // Whether to try again is decided for each response: the 502 is retried, but the 400 that
    // follows ends the call. A 200 is never retried, however useless its body, and blank, null and
    // missing content all give the same error.
    struct Case {
        const char* what;
        std::vector<FakeAnswer> answers;
        std::string error;
        size_t requests;
        Waits waits;
    } cases[] = {
        {"429 three times",
         {FakeAnswer::plain(429, "a"), FakeAnswer::plain(429, "b"), FakeAnswer::plain(429, "c")},
         fmt_text(texts::status_429, 429, "c"),
         3,
         {1000ms, 2000ms}},
        {"401 once", {FakeAnswer::plain(401, "denied")}, fmt_text(texts::status_401_403, 401, "denied"), 1, {}},
        {"a 5xx then a 400 stops there",
         {FakeAnswer::plain(502, "a"), FakeAnswer::plain(400, "bad")},
         fmt_text(texts::status_400, 400, "bad"),
         2,
         {1000ms}},
        {"HTML with 200",
         {FakeAnswer::plain(200, html, "text/html")},
         "invalid completion JSON: expected value at line 1 column 1; body=" + html,
         1,
         {}},
        {"blank content", {FakeAnswer::completion(" \n\t ")}, "empty completion content", 1, {}},
        {"null content",
         {FakeAnswer::plain(200, R"({"choices":[{"message":{"content":null}}]})")},
         "empty completion content",
         1,
         {}},
        {"no choices", {FakeAnswer::plain(200, R"({"choices":[]})")}, "empty completion content", 1, {}},
    };
    for (auto& c : cases) {
        // Gives each case its own queue and count, for the same reason as in the streaming table.
        FakeLlm local;
        for (auto& a : c.answers)
            local.push(a);
        RecordingSleeper local_sleeper;
        auto r = complete_chat({local.base_url(), "gpt-4o", "k"}, {ChatMessage::text(Role::user, "s")}, 1024,
                               CallOptions{.sleeper = &local_sleeper});
        ASSERT_FALSE(r.has_value()) << c.what;
        EXPECT_EQ(r.error().message, c.error) << c.what;
        EXPECT_EQ(local.request_count(), c.requests) << c.what;
        EXPECT_EQ(local_sleeper.waits(), c.waits) << c.what;
    }

    auto refused = complete({fmt::format("http://127.0.0.1:{}", tavrin::testing::unused_loopback_port()), "m", "k"});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, texts::send_connect);
}

// The non-streaming body is read up to its cap and no further: an answer of exactly the
// cap is taken, one byte more fails at once (no retry), and so does a peer that would
// go on sending far past it.
TEST_F(LlmCalls, CompleteReadsAtMostTheBodyCap)
{
    // Ends inside the content string, so the padding becomes part of the answer's text. Trimming
    // then leaves "fits", while the body has exactly the size that was asked for.
    const std::string head = R"({"choices":[{"message":{"content":"fits)";
    const std::string tail = R"("}}]})";
    // The size has to be at least that of head and tail together, or the unsigned subtraction
    // wraps around to a huge number.
    auto padded = [&](std::size_t size) { return head + std::string(size - head.size() - tail.size(), ' ') + tail; };
    // The message names the cap as 16 while the bodies are sized from max_completion_body_bytes,
    // so changing that cap means changing this number as well.
    const std::string too_large = fmt::format(fmt::runtime(texts::completion_too_large), 16);

    fake.push(FakeAnswer::plain(200, padded(max_completion_body_bytes), "application/json"));
    auto at_cap = complete(endpoint());
    // Shortened because an error about an unreadable body can quote all of it, which would fill
    // the output with padding.
    ASSERT_TRUE(at_cap.has_value()) << at_cap.error().message.substr(0, 200);
    EXPECT_EQ(*at_cap, "fits");

    fake.push(FakeAnswer::plain(200, padded(max_completion_body_bytes + 1), "application/json"));
    auto over = complete(endpoint());
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().message, too_large);

    FakeAnswer endless;
    endless.content_type = "application/json";
    // Queues 64 steps of 1 MiB each, all blanks, so the JSON never even begins and only the size
    // can end the read.
    for (int i = 0; i < 64; ++i)
        endless.steps.push_back({std::string(1 << 20, ' ')});
    fake.push(endless);
    auto unbounded = complete(endpoint());
    ASSERT_FALSE(unbounded.has_value());
    EXPECT_EQ(unbounded.error().message, too_large);
    // Three calls made three requests. A body that is too large would be as large the next time,
    // so it is not asked for again.
    EXPECT_EQ(fake.request_count(), 3u);
    EXPECT_TRUE(sleeper.waits().empty());

    // An error answer past the cap still gives its status text from what was read.
    fake.push(FakeAnswer::plain(400, "too bad" + std::string(max_completion_body_bytes, 'x')));
    auto refused = complete(endpoint());
    ASSERT_FALSE(refused.has_value());
    // Compares the first 20 bytes of the template's text. That cuts a three-byte character in two,
    // which does no harm as long as only bytes are compared.
    EXPECT_TRUE(refused.error().message.starts_with(fmt_text(texts::status_400, 400, "").substr(0, 20)))
        << refused.error().message.substr(0, 200);
    EXPECT_NE(refused.error().message.find("too bad"), std::string::npos);
}

TEST_F(LlmCalls, CompleteRetriesATimedOutAttempt)
{
    log::Capture capture(log::Level::warn);
    // The slow answer never comes (the fake lets go of it when it stops), so the bound
    // alone decides; it is wide enough for an answer that does come, even under a
    // sanitizer on a busy machine (where 1.5 s was not). The waits between attempts go
    // to the recording sleeper.
    FakeAnswer slow = FakeAnswer::completion("late");
    // Longer than both time limits used below, so the attempt always ends at the limit and never
    // with an answer.
    slow.head_delay = 10min;
    fake.push(slow);
    fake.push(FakeAnswer::completion("in time"));
    CallOptions opts = options();
    opts.attempt_timeout = 20s;
    auto r = complete(endpoint(), opts);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(*r, "in time");
    // A timeout follows the same schedule as a 503, so the first retry comes after 1 s.
    EXPECT_EQ(sleeper.waits(), Waits{1000ms});
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    // Counted from one here, unlike the attempt number in the log lines of stream_chat.
    EXPECT_EQ(lines[0].message, "complete_chat retrying after transient error attempt=1");

    // One slow answer for each of the three attempts, so that no attempt finds the queue empty and
    // fails in some other way.
    fake.push(slow);
    fake.push(slow);
    fake.push(slow);
    opts.attempt_timeout = 100ms; // every attempt times out, however slow the machine
    auto timed_out = complete(endpoint(), opts);
    ASSERT_FALSE(timed_out.has_value());
    // When the last attempt times out too, the user gets the fixed timeout text, without the
    // transfer's own words.
    EXPECT_EQ(timed_out.error().message, texts::send_timeout);
}
