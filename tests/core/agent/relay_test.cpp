/*
 * Checks the relay between a model's event stream and the run that consumes it. Events go into a
 * channel; relay_stream reads them, forwards text and errors to a sink as they come, and returns
 * the gathered text and tool calls once the stream finishes, fails, closes or is cancelled. Most
 * tests feed the channel by hand, and one lets stream_task fill it from the fake model on a second
 * thread. The cancel flag is noticed only when the stream falls quiet for one poll or closes,
 * which the timing tests depend on.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "agent/loop/relay.hpp"
#include "base/log.hpp"
#include "fake_llm.hpp"
#include "llm/texts.hpp"

namespace tavrin::agent {
namespace {

using namespace std::chrono_literals;
using llm::StreamEvent;

// Stores what the relay emits. The sink captures this object by pointer, so the recorder must
// outlive the relay call; tests read the events after that call has returned.
struct Recorder {
    std::mutex mutex;
    std::vector<RelayEvent> events;
    RelayEventSink sink()
    {
        return [this](RelayEvent e) {
            std::lock_guard lock(mutex);
            events.push_back(std::move(e));
        };
    }
};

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

TEST(Relay, EndsOnDoneErrorOrBrokenStream)
{
    const std::string broken(llm::texts::stream_truncated);
    struct Case {
        const char* name;
        std::vector<StreamEvent> sent;
        bool close_sender;
        StreamOutcome outcome;
        std::vector<RelayEvent> events;
    };
    // Tool calls appear in the outcome but cause no relay event. An error empties the outcome's
    // text and calls, yet tokens already sent to the sink cannot be taken back, so "x" stays in
    // the events.
    const std::vector<Case> cases = {
        {"deltas then done",
         {text("Hel"), text("lo"), done(), text("ignored")},
         false,
         StreamOutcome{"Hello", {}, std::nullopt},
         {TokenEvent{"Hel"}, TokenEvent{"lo"}}},
        {"calls gathered in order",
         {call("1", "read_file", "{}"), text("t"), call("2", "list_directory", R"({"path":"."})"), done()},
         false,
         StreamOutcome{"t", {{"1", "read_file", "{}"}, {"2", "list_directory", R"j({"path":"."})j"}}, std::nullopt},
         {TokenEvent{"t"}}},
        {"error drops what was gathered",
         {text("x"), call("1", "f", "{}"), error("boom")},
         false,
         StreamOutcome{"", {}, "boom"},
         {TokenEvent{"x"}, ErrorEvent{"boom"}}},
        // An answer whose stream closed before its end is never a finished answer.
        {"closed without done",
         {text("partial")},
         true,
         StreamOutcome{"", {}, broken},
         {TokenEvent{"partial"}, ErrorEvent{broken}}},
        {"closed at once", {}, true, StreamOutcome{"", {}, broken}, {ErrorEvent{broken}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto [tx, rx] = runtime::channel<StreamEvent>();
        // Everything is queued before the relay starts, so these cases need no second thread and
        // no timing.
        for (const auto& e : c.sent)
            tx.send(e);
        // Where the sender stays open, the relay can return only because of the done or error
        // event; a close would otherwise end it as well.
        if (c.close_sender)
            tx.reset();
        Recorder rec;
        std::atomic<bool> cancel{false};
        EXPECT_EQ(relay_stream(rx, rec.sink(), cancel), c.outcome);
        EXPECT_EQ(rec.events, c.events);
    }
}

TEST(Relay, CancelOfASilentStreamReturnsPromptly)
{
    auto [tx, rx] = runtime::channel<StreamEvent>();
    tx.send(text("so far"));
    Recorder rec;
    std::atomic<bool> cancel{false};
    std::thread canceller([&] {
        std::this_thread::sleep_for(50ms);
        cancel.store(true);
    });
    auto start = std::chrono::steady_clock::now();
    StreamOutcome out = relay_stream(rx, rec.sink(), cancel);
    auto took = std::chrono::steady_clock::now() - start;
    canceller.join();
    // A cancel keeps the text gathered so far and reports no error, unlike a broken stream, which
    // drops it.
    EXPECT_EQ(out, (StreamOutcome{"so far", {}, std::nullopt}));
    EXPECT_LT(took, 10s); // the stream stays silent for good: only the cancel ends the wait
    EXPECT_FALSE(tx.is_closed()) << "the stream itself was not stopped";
}

TEST(Relay, CancelWaitsForAGapInTheStream)
{
    auto [tx, rx] = runtime::channel<StreamEvent>();
    // The flag is set before the relay starts, so a relay that looked at it between events would
    // return early with too little text.
    std::atomic<bool> cancel{true};
    std::atomic<bool> stop_sending{false};
    std::atomic<int> sent{0};
    // The thread owns the sender and holds it until the relay has returned. Letting it go after
    // the last delta would close the channel, and the close rather than the quiet poll would end
    // the relay.
    std::thread sender([&, tx = std::move(tx)] {
        for (int i = 0; i < 6 && !stop_sending; ++i) {
            tx.send(text(std::to_string(i)));
            ++sent;
            std::this_thread::sleep_for(20ms);
        }
        // Then silence: the relay notices the flag after one quiet poll.
        while (!stop_sending)
            std::this_thread::sleep_for(5ms);
    });
    Recorder rec;
    // The 250 ms poll is far longer than the 20 ms between deltas, so six deltas pass before the
    // first quiet poll.
    StreamOutcome out = relay_stream(rx, rec.sink(), cancel, 250ms);
    // Must come before the join, since the sender loops until it sees this flag.
    stop_sending = true;
    sender.join();
    EXPECT_EQ(out.text, "012345") << "deltas closer than the poll keep the relay going";
    EXPECT_FALSE(out.error);
}

TEST(Relay, ClosedStreamOfACancelledRunIsNoError)
{
    auto [tx, rx] = runtime::channel<StreamEvent>();
    tx.send(text("a"));
    tx.reset();
    Recorder rec;
    std::atomic<bool> cancel{true};
    // The same close without a done event counts as a broken stream when the flag is clear. Here
    // the run was cancelled, so the text "a" is kept and no error is set.
    EXPECT_EQ(relay_stream(rx, rec.sink(), cancel), (StreamOutcome{"a", {}, std::nullopt}));
}

TEST(Relay, StreamTaskAgainstTheFakeModel)
{
    testing::FakeLlm fake;
    fake.push(testing::FakeAnswer::sse({testing::sse_text("Hel"), testing::sse_text("lo"),
                                        testing::sse_tool_call(0, "c1", "read_file", R"({"path":"a"})"),
                                        testing::sse_finish("tool_calls")}));
    RecordingSleeper sleeper;
    auto [tx, rx] = runtime::channel<StreamEvent>();
    llm::ModelEndpoint endpoint{fake.base_url(), "gpt-4o", "sk-test"};
    // The thread takes over the sender and gets its own copy of the endpoint, but the sleeper is
    // passed by pointer and has to live until the join.
    std::thread task(stream_task, endpoint,
                     std::vector<llm::ChatMessage>{llm::ChatMessage::text(llm::Role::user, "hi")}, std::nullopt, 256,
                     std::move(tx), llm::CallOptions{.sleeper = &sleeper});
    Recorder rec;
    std::atomic<bool> cancel{false};
    StreamOutcome out = relay_stream(rx, rec.sink(), cancel);
    task.join();
    EXPECT_EQ(out, (StreamOutcome{"Hello", {{"c1", "read_file", R"({"path":"a"})"}}, std::nullopt}));
    EXPECT_EQ(rec.events, (std::vector<RelayEvent>{TokenEvent{"Hel"}, TokenEvent{"lo"}}));

    // A failed call: the client reports the error in the stream, and the task logs it.
    fake.push(testing::FakeAnswer::plain(401, "no"));
    auto [tx2, rx2] = runtime::channel<StreamEvent>();
    log::Capture capture;
    std::thread failing(stream_task, endpoint, std::vector<llm::ChatMessage>{}, std::nullopt, 256, std::move(tx2),
                        llm::CallOptions{.sleeper = &sleeper});
    Recorder rec2;
    StreamOutcome failed = relay_stream(rx2, rec2.sink(), cancel);
    // Joined before the assertion: a failed ASSERT_TRUE returns at once, and destroying a thread
    // that is still joinable ends the program.
    failing.join();
    // Asserted rather than expected because the next line dereferences the error.
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(rec2.events, (std::vector<RelayEvent>{ErrorEvent{*failed.error}}));
    EXPECT_TRUE(capture.contains("LLM streaming failed e="));
}

TEST(Relay, TextContent)
{
    EXPECT_EQ(text_content("You have reached the maximum number of iterations."),
              llm::Content::text("You have reached the maximum number of iterations."));
    EXPECT_EQ(text_content_from_bytes("ok \xE4\xBD\xA0"), llm::Content::text("ok \xE4\xBD\xA0"));
    // The byte FF can never occur in UTF-8, so it is replaced by U+FFFD, encoded as EF BF BD. The
    // valid three-byte character in the line before passes unchanged.
    EXPECT_EQ(text_content_from_bytes("bad \xFF"), llm::Content::text("bad \xEF\xBF\xBD"));
}

} // namespace
} // namespace tavrin::agent
