// The event pump over scripted runs: forwarding, the final payloads, cancellation and
// the busy claim around a generation.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "app/chat/event_pump.hpp"
#include "app/dispatch/managed_states.hpp"
#include "app_test_support.hpp"

using namespace tavrin;
using namespace tavrin::app;
using namespace std::chrono_literals;
using agent::AgentEvent;
using agent::AgentRunOutcome;
using E = AgentEvent;

namespace {

// Keys come in sorted order, so "message" stands before "type". The tests compare whole payload
// strings, which makes that order matter.
constexpr const char* cancelled_text = R"({"message":"Generation cancelled by user.","type":"cancelled"})";

// A sink whose payloads a test can wait for.
class WaitingSink final : public EventSink {
public:
    void emit(std::string_view event, std::string payload) override
    {
        {
            std::lock_guard lock(m_mutex);
            EXPECT_EQ(event, "agent-event");
            m_payloads.push_back(std::move(payload));
        }
        // Notified after the lock is released, so a woken waiter can take the mutex at once.
        m_cv.notify_all();
    }
    // Returns a copy made under the lock, so a test can look at it while the pump may still be
    // emitting.
    std::vector<std::string> payloads()
    {
        std::lock_guard lock(m_mutex);
        return m_payloads;
    }
    bool wait_for_count(size_t n, std::chrono::milliseconds timeout = 10s)
    {
        std::unique_lock lock(m_mutex);
        // The predicate is checked before sleeping, so payloads that came earlier count too. The
        // result is false if fewer than n arrived in time.
        return m_cv.wait_for(lock, timeout, [&] { return m_payloads.size() >= n; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::string> m_payloads;
};

// Builds the expected payload with the serializer itself, so the comparisons are about which
// events were forwarded and in what order.
std::string text_of(const AgentEvent& event)
{
    return dump_json(agent::serialize_agent_event(event));
}

// The epoch serves as a mark by which a test recognises the session that the run handed back.
agent::AgentSession session_tagged(std::uint32_t epoch)
{
    agent::AgentSession s;
    s.epoch = epoch;
    return s;
}

// The numbers differ from those in the done events the scripts send, so a done payload shows
// whether it was forwarded or made from this summary: 2 iterations, 30 input and 6 output tokens,
// 14 context tokens and a limit of 64000.
agent::AgentRunResult summary()
{
    return agent::AgentRunResult{"all done", 2, 0, 30, 6, 14, 64000};
}

// A run that sends `events` and ends with `result`.
using Script = std::function<AgentRunOutcome(const agent::AgentEventSender&, std::stop_token)>;

struct Pumped {
    std::vector<std::string> payloads;
    // Empty when the generation ended in a cancel or in an exception that escaped the run.
    std::optional<agent::AgentSession> session;
};

struct PumpRig {
    CancelState cancel;
    std::shared_ptr<WaitingSink> sink = std::make_shared<WaitingSink>();

    // The sender moves into the task's closure and the rig keeps none, so the run is the only side
    // that can send events.
    agent::RunTask start(agent::AgentEventSender sender, Script script)
    {
        return agent::RunTask::spawn([sender = std::move(sender), script = std::move(script)](std::stop_token stop) {
            return script(sender, std::move(stop));
        });
    }

    // Runs the pump on the calling thread and returns when it is over. A test that must act while
    // it runs has to call this from another thread or act from inside the script.
    Pumped pump(Script script, ForwardDone forward_done)
    {
        auto [tx, rx] = runtime::channel<AgentEvent>();
        agent::RunTask run = start(std::move(tx), std::move(script));
        auto session = pump_agent_events(*sink, std::move(rx), *cancel.cancel_notify, std::move(run),
                                         *cancel.cancel_flag, forward_done);
        return {sink->payloads(), std::move(session)};
    }
};

AgentRunOutcome succeed(const agent::AgentEventSender& tx, std::vector<AgentEvent> events)
{
    for (auto& e : events)
        agent::send_event(tx, std::move(e));
    return {session_tagged(7), summary()};
}

// Waits (bounded) for the stop the pump requests; true when it came.
bool wait_for_stop(std::stop_token stop)
{
    // Nobody notifies this condition variable and its predicate stays false; only the stop token
    // or the ten-second limit ends the wait. The token overload exists only on
    // condition_variable_any, hence that type.
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait_for(lock, stop, 10s, [] { return false; });
    return stop.stop_requested();
}

} // namespace

TEST(EventPump, PayloadHelpersWriteCompactSortedText)
{
    WaitingSink sink;
    emit_cancelled_event(sink);
    emit_agent_event(sink, AgentEvent{E::ToolStart{"read_file", "c1"}});
    // Sorting applies to nested objects as well: "a" comes before "z", and inside it "b" before
    // "y".
    emit_agent_event(sink, Json{{"z", 1}, {"a", {{"y", true}, {"b", nullptr}}}});
    EXPECT_EQ(sink.payloads(), (std::vector<std::string>{
                                   cancelled_text,
                                   R"({"call_id":"c1","name":"read_file","type":"tool_start"})",
                                   R"({"a":{"b":null,"y":true},"z":1})",
                               }));
}

TEST(EventPump, EndsOfARun)
{
    const std::string token = text_of({E::Token{"hel"}});
    const std::string sent_done = text_of({E::Done{"from the run", 1, 3, 4, 5, 6, true}});
    const std::string made_done =
        R"({"context_limit":64000,"context_tokens":14,"hit_iteration_cap":false,"input_tokens":30,"iterations":2,"output_tokens":6,"response":"all done","type":"done"})";
    struct Case {
        const char* name;
        Script script;
        ForwardDone forward_done;
        std::vector<std::string> payloads;
        bool session_back;
        bool raise_flag = false; // the run raises the cancel flag (no wake-up) after its events went out
    };
    // A run that sends one token and then ends with the given error, still handing back its
    // session.
    auto fails_with = [](std::string text) {
        return [text](const agent::AgentEventSender& tx, std::stop_token) {
            agent::send_event(tx, AgentEvent{E::Token{"hel"}});
            return AgentRunOutcome{session_tagged(7), fail(text)};
        };
    };
    // Each case fixes three things: which events pass through, which closing payload is added, and
    // whether the session comes back. The session is returned after a success or an ordinary error
    // and withheld after a cancel. An error counts as a cancel if its text mentions the word, in
    // either spelling and any case, or if the flag is up.
    const Case cases[] =
        {
            {"done forwarded once",
             [](auto& tx, auto) {
        // The run's own done goes out with its own numbers, and the summary must not add a second
        // one.
        return succeed(tx, {{E::Token{"hel"}}, {E::Done{"from the run", 1, 3, 4, 5, 6, true}}});
             },
             ForwardDone::yes,
             {token, sent_done},
             true},
            {"no done sent: one is made from the summary",
             [](auto& tx, auto) { return succeed(tx, {{E::Token{"hel"}}}); },
             ForwardDone::yes,
             {token, made_done},
             true},
            {"a plan step: its done is dropped",
             [](auto& tx, auto) {
        // The notice follows the done on purpose: dropping the done must not end the forwarding of
        // what comes after it.
        return succeed(tx, {{E::Done{"x", 1, 1, 1, 1, 1, false}}, {E::Notice{"after"}}});
             },
             ForwardDone::no,
             {text_of({E::Notice{"after"}})},
             true},
               {"a plan step without done: none is made",
                [](auto& tx, auto) { return succeed(tx, {{E::Token{"hel"}}}); },
                ForwardDone::no,
                {token},
                true},
               {"an ordinary error",
                fails_with("stream error: connection reset"),
                ForwardDone::yes,
                {token, R"({"message":"stream error: connection reset","type":"error"})"},
                true},
               {"a failed model call the run told already: one error",
                [](const agent::AgentEventSender& tx, std::stop_token) {
        // The failure repeats the text of the error event already sent, so the page must see it
        // once.
        agent::send_event(tx, AgentEvent{E::Token{"hel"}});
        agent::send_event(tx, AgentEvent{E::Error{"模型 API 错误: 401"}});
        return AgentRunOutcome{session_tagged(7), fail(std::string("模型 API 错误: 401"))};
                },
                ForwardDone::yes,
                {token, R"({"message":"模型 API 错误: 401","type":"error"})"},
                true},
        {"a failure other than the error the run told: both",
         [](const agent::AgentEventSender& tx, std::stop_token) {
        // The texts differ, so the final failure is news and goes out in addition to the first
        // error.
        agent::send_event(tx, AgentEvent{E::Error{"first"}});
        return AgentRunOutcome{session_tagged(7), fail(std::string("second"))};
         },
         ForwardDone::no,
         {R"({"message":"first","type":"error"})", R"({"message":"second","type":"error"})"},
         true},
        {"an error that mentions canceled",
         fails_with("model call failed: Request CANCELED by peer"),
         ForwardDone::yes,
         {token, cancelled_text},
         false},
        {"an error that mentions cancelled", fails_with("cancelled"), ForwardDone::no, {token, cancelled_text}, false},
        {"an error after the flag went up",
         fails_with("stream closed"),
         ForwardDone::yes,
         {token, cancelled_text},
         false,
         true},
        {"a success after the flag went up",
         [](auto& tx, auto) { return succeed(tx, {{E::Token{"hel"}}}); },
         ForwardDone::yes,
         {token, cancelled_text},
         false,
         true},
        };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PumpRig rig;
        Script script = c.script;
        if (c.raise_flag)
            script = [&rig, inner = c.script](const agent::AgentEventSender& tx, std::stop_token stop) {
                auto out = inner(tx, stop);
                // The token must be out before the flag goes up. Otherwise the pump might see the
                // cancel first and drop the token, which the expected payloads include.
                EXPECT_TRUE(rig.sink->wait_for_count(1));
                // Raises only the flag, without a wake-up, so the pump has to look at the flag
                // itself when the run's outcome arrives, even if that outcome is a success.
                rig.cancel.cancel_flag->raise();
                return out;
            };
        auto got = rig.pump(script, c.forward_done);
        EXPECT_EQ(got.payloads, c.payloads);
        EXPECT_EQ(got.session.has_value(), c.session_back);
        if (got.session) {
            EXPECT_EQ(got.session->epoch, 7u);
        }
    }
}

TEST(EventPump, AnExceptionEscapingTheRunIsReportedAndNothingReturned)
{
    // One pass throws a standard exception, whose text can be reported, and the other throws a
    // plain int, which has none.
    for (bool standard : {true, false}) {
        PumpRig rig;
        auto [tx, rx] = runtime::channel<AgentEvent>();
        agent::RunTask run =
            rig.start(std::move(tx), [standard](const agent::AgentEventSender& tx, std::stop_token) -> AgentRunOutcome {
                agent::send_event(tx, AgentEvent{E::Token{"a"}});
                if (standard)
                    throw std::runtime_error("index \"7\" out of range");
                throw 7;
            });
        // Read before the run is moved into the pump; the message names the task by this id.
        const auto id = run.id();
        auto session = pump_agent_events(*rig.sink, std::move(rx), *rig.cancel.cancel_notify, std::move(run),
                                         *rig.cancel.cancel_flag, ForwardDone::yes);
        EXPECT_FALSE(session);
        // The text is escaped twice: once because the message quotes the exception's text, and
        // again because the whole message sits in a JSON string. The decoded message therefore
        // still reads \"7\" with its backslashes inside the quoted part.
        const std::string failure =
            standard ? fmt::format(R"(task {} panicked with message \"index \\\"7\\\" out of range\")", id)
                     : fmt::format("task {} panicked", id);
        EXPECT_EQ(rig.sink->payloads(),
                  (std::vector<std::string>{text_of({E::Token{"a"}}), R"({"message":"Agent task panicked: )" + failure +
                                                                          R"(","type":"error"})"}));
    }
}

// The run captures locals of this test by reference and sets one after the stop, so the pump must
// not return until the cancelled run has ended.
TEST(EventPump, ACancelDropsQueuedEventsStopsTheRunAndSaysSoOnce)
{
    PumpRig rig;
    constexpr int queued = 1000;
    std::atomic<bool> stopped = false;
    std::promise<void> all_sent;
    auto [tx, rx] = runtime::channel<AgentEvent>();
    agent::RunTask run = rig.start(std::move(tx), [&](const agent::AgentEventSender& tx, std::stop_token stop) {
        for (int i = 0; i < queued; ++i)
            agent::send_event(tx, AgentEvent{E::Token{std::to_string(i)}});
        all_sent.set_value();
        stopped = wait_for_stop(stop);
        return AgentRunOutcome{session_tagged(1), summary()};
    });
    // Waits until all 1000 tokens are in the queue, so the cancel competes with a full backlog and
    // not with a run that is still sending.
    all_sent.get_future().wait();
    rig.cancel.request_stop(); // flag up and a wake-up, with every event still queued
    auto session = pump_agent_events(*rig.sink, std::move(rx), *rig.cancel.cancel_notify, std::move(run),
                                     *rig.cancel.cancel_flag, ForwardDone::yes);
    EXPECT_FALSE(session);
    EXPECT_TRUE(stopped);
    auto payloads = rig.sink->payloads();
    ASSERT_FALSE(payloads.empty());
    EXPECT_EQ(payloads.back(), cancelled_text);
    // The cancel is not kept waiting behind the queue; what went out before it is a
    // prefix of the run's events, in order.
    ASSERT_LT(payloads.size(), size_t(queued / 2));
    // Leaves out the last payload, which is the cancel notice. Token i carries the text i, so a
    // gap or a swap would show.
    for (size_t i = 0; i + 1 < payloads.size(); ++i)
        EXPECT_EQ(payloads[i], text_of({E::Token{std::to_string(i)}}));
    // The cancel's wake-up was taken with it.
    EXPECT_FALSE(rig.cancel.cancel_notify->drain());
}

TEST(EventPump, AStopDuringTheRunEndsItPromptly)
{
    PumpRig rig;
    auto started = std::chrono::steady_clock::now();
    // The pump blocks its caller, so it runs on its own thread while this one requests the stop.
    auto pumped = std::async(std::launch::async, [&] {
        return rig.pump(
            [](const agent::AgentEventSender& tx, std::stop_token stop) {
            agent::send_event(tx, AgentEvent{E::ToolStart{"run_command", "c1"}});
            wait_for_stop(stop);
            // Sent after the stop was requested, so it must not reach the page.
            agent::send_event(tx, AgentEvent{E::Token{"too late"}});
            return AgentRunOutcome{session_tagged(1), fail("cancelled")};
            },
            ForwardDone::yes);
    });
    // Makes sure that the run is under way and its first event is out; a stop before that could
    // also swallow the tool start expected below.
    ASSERT_TRUE(rig.sink->wait_for_count(1));
    rig.cancel.request_stop();
    auto got = pumped.get();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
    EXPECT_FALSE(got.session);
    EXPECT_EQ(got.payloads, (std::vector<std::string>{text_of({E::ToolStart{"run_command", "c1"}}), cancelled_text}));
}

// A stop requested while nothing ran must not cancel the next generation's run, and a
// bare wake-up with the flag down is no cancel either.
TEST(EventPump, AStaleStopNeverCancelsALaterRun)
{
    PumpRig rig;
    // Leaves a raised flag and a stored wake-up from a time when nothing ran. After the claim and
    // the arming that follow, neither may end the new run.
    rig.cancel.request_stop();
    auto busy = rig.cancel.claim_generation();
    ASSERT_TRUE(busy);
    (void)rig.cancel.arm_run();
    auto got = rig.pump([](auto& tx, auto) { return succeed(tx, {{E::Token{"a"}}}); }, ForwardDone::yes);
    ASSERT_TRUE(got.session);
    // The token and the done made from the summary.
    ASSERT_EQ(got.payloads.size(), 2u);
    EXPECT_NE(got.payloads.back(), cancelled_text);

    PumpRig bare;
    // A wake-up alone, with the flag never raised: the pump has to check the flag and go back to
    // waiting.
    bare.cancel.cancel_notify->notify_one();
    got = bare.pump(
        [](const agent::AgentEventSender& tx, std::stop_token) {
        std::this_thread::sleep_for(30ms); // the pump is waiting by now
        return succeed(tx, {{E::Token{"b"}}});
        },
        ForwardDone::yes);
    EXPECT_TRUE(got.session);
    EXPECT_EQ(got.payloads.front(), text_of({E::Token{"b"}}));
    EXPECT_NE(got.payloads.back(), cancelled_text);
}

TEST(EventPump, TheBusyClaimOutlivesTheRunAndEndsWithTheGeneration)
{
    PumpRig rig;
    // Both passes share one rig, so the second can claim only if the first gave its claim back.
    for (bool panics : {false, true}) {
        SCOPED_TRACE(panics);
        {
            auto busy = rig.cancel.claim_generation();
            ASSERT_TRUE(busy);
            (void)rig.cancel.arm_run();
            auto got = rig.pump(
                [&](const agent::AgentEventSender& tx, std::stop_token) -> AgentRunOutcome {
                    // Claims again from inside the run, while the generation's own claim is held,
                    // and must be refused with the text the user sees.
                    auto second = rig.cancel.claim_generation();
                    EXPECT_FALSE(second);
                    if (!second) {
                        EXPECT_EQ(second.error().message, "已有生成任务在进行，请先停止或等待完成");
                    }
                    if (panics)
                        throw std::logic_error("bug");
                    return succeed(tx, {});
                },
                ForwardDone::yes);
            EXPECT_EQ(got.session.has_value(), !panics);
            // The pump has returned but the claim object still lives, so the app stays busy even
            // when the run ended in an exception. The flag falls when the enclosing block destroys
            // the claim.
            EXPECT_TRUE(rig.cancel.busy_flag->load());
        }
        EXPECT_FALSE(rig.cancel.busy_flag->load());
    }
}

namespace {

// What the page keeps of a running output of ASCII lines: its first 16,384 characters,
// its last 49,152 from a line's start, and the line feeds between.
struct PageKeeps {
    std::string head, tail;
    // Counts the line feeds in the dropped middle part, not its characters.
    size_t omitted = 0;
    bool operator==(const PageKeeps&) const = default;
};

PageKeeps page_keeps(const std::string& all)
{
    // Up to 65,536 characters nothing is left out, and the whole text counts as head.
    if (all.size() <= 16384 + 49152)
        return {all, "", 0};
    std::string rest = all.substr(16384);
    // At least 1 here, because the text is longer than both parts together, so the cut - 1 below
    // can't wrap around. With 65,546 characters in all, rest has 49,162 and the cut is at 10.
    size_t cut = rest.size() - 49152;
    // The search starts one character early: if a line feed stands just before the cut, the cut
    // already is at a line's start and stays where it is.
    size_t feed = rest.find('\n', cut - 1);
    // A feed that is the very last character would leave an empty tail, so the cut then stays in
    // the middle of the line, as it does when there is no feed at all.
    if (feed != std::string::npos && feed < rest.size() - 1)
        cut = feed + 1;
    return {all.substr(0, 16384), rest.substr(cut),
            static_cast<size_t>(std::count(rest.begin(), rest.begin() + cut, '\n'))};
}

std::string numbered_lines(size_t from, size_t count)
{
    std::string out;
    for (size_t i = from; i < from + count; ++i)
        out += "line " + std::to_string(i) + " of a long listing\n";
    return out;
}

} // namespace

TEST(EventPump, ThinnedLiveOutputLeavesThePageWhatTheWholeWouldHave)
{
    // 40,890 characters: enough to fill the page's head of 16,384, yet below the 65,536 at which
    // the page begins to leave text out. That is why the short piece below must pass unchanged.
    const std::string before = numbered_lines(0, 1500);    // what the page already has
    const std::string lines = numbered_lines(1500, 40000); // about 1 MB more
    const std::string one_line(400000, 'x');
    struct Case {
        const char* name;
        // The text the page got earlier and the new piece after it. The function under test is
        // told only the length of the first.
        std::string sent, text;
        bool thinned;
    };
    const Case cases[] = {
        {"a first long piece", "", before + lines, true},
        {"a long piece after a short start", before.substr(0, 100), before.substr(100) + lines, true},
        {"a long piece after the page's head is full", before, lines, true},
        {"a short piece", "", before, false},
        {"a short piece after a long start", before + lines, "last\n", false},
        {"one long line: nothing to thin", "", one_line, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string thin = thin_live_output(c.text, c.sent.size());
        EXPECT_EQ(thin.size() < c.text.size(), c.thinned);
        // Thinning may drop characters but no line feeds, or the page's count of omitted lines
        // would be wrong.
        EXPECT_EQ(std::count(thin.begin(), thin.end(), '\n'), std::count(c.text.begin(), c.text.end(), '\n'));
        // The real requirement: the page ends up with the same head, tail and omitted count as if
        // it had received everything.
        EXPECT_EQ(page_keeps(c.sent + thin), page_keeps(c.sent + c.text));
    }
}

TEST(EventPump, LiveOutputThatWaitedIsJoinedInOneEventAndThinned)
{
    // The first event holds the pump until the run has sent all its output.
    struct HoldingSink final : public EventSink {
        std::promise<void> all_sent;
        // Declared after the promise because members are initialised in that order and this one is
        // made from it.
        std::shared_future<void> sent = all_sent.get_future().share();
        std::vector<std::string> payloads;
        void emit(std::string_view, std::string payload) override
        {
            // Only the first payload waits. While it does, the run queues all its pieces, which
            // makes the joining certain and not a matter of timing.
            if (payloads.empty())
                sent.wait();
            payloads.push_back(std::move(payload));
        }
    } sink;
    std::string whole;
    std::vector<std::string> pieces;
    // 400 pieces of 100 lines with running numbers, so together they read as one listing of 40,000
    // lines.
    for (size_t i = 0; i < 400; ++i) {
        pieces.push_back(numbered_lines(i * 100, 100));
        whole += pieces.back();
    }
    CancelState cancel;
    auto [tx, rx] = runtime::channel<AgentEvent>();
    auto run = agent::RunTask::spawn([&, tx = std::move(tx)](std::stop_token) {
        agent::send_event(tx, AgentEvent{E::Notice{"start"}});
        for (const auto& p : pieces)
            agent::send_event(tx, AgentEvent{E::ToolOutput{"run_command", "c1", p}});
        // The done has to come after the joined output; joining must not move text past the event
        // that ends the tool call.
        agent::send_event(tx, AgentEvent{E::ToolDone{"run_command", "c1", true, "ok", std::nullopt}});
        sink.all_sent.set_value();
        return AgentRunOutcome{session_tagged(1), summary()};
    });
    // With ForwardDone::no the pump adds no closing done of its own, so the count below covers
    // just what the run sent.
    pump_agent_events(sink, std::move(rx), *cancel.cancel_notify, std::move(run), *cancel.cancel_flag, ForwardDone::no);
    ASSERT_EQ(sink.payloads.size(), 3u); // the notice, one output, the done
    auto output = parse_json(sink.payloads[1]);
    ASSERT_TRUE(output);
    EXPECT_EQ((*output)["type"], "tool_output");
    const std::string text = (*output)["text"].get<std::string>();
    // The whole is 1,148,890 characters, so the joined event has to stay under about 287,000.
    // Joining alone would not get there; the text must have been thinned as well.
    EXPECT_LT(text.size(), whole.size() / 4);
    EXPECT_EQ(page_keeps(text), page_keeps(whole));
    EXPECT_EQ((*parse_json(sink.payloads[2]))["type"], "tool_done");
}
