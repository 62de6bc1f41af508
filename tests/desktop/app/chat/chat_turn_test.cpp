// send_message through the dispatcher, over the real turn loop, the real built-in tools
// and the fake model.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <random>
#include <thread>

#include "app/chat/chat_texts.hpp"
#include "app/chat/event_pump.hpp"
#include "app/dispatch/texts.hpp"
#include "base/log.hpp"
#include "chat_fixture.hpp"
#include "session/checkpoint.hpp"
#include "session/manifest.hpp"
#include "session/session_id.hpp"

using namespace tavrin;
using namespace tavrin::app;
using namespace std::chrono_literals;
using namespace tavrin::app::test;
using tavrin::testing::FakeAnswer;
using tavrin::testing::ScopedEnv;

// Runs chat turns through the dispatcher and checks them from three sides: the events sent to the
// interface, the requests the fake model received, and the session left on disk and in memory. A
// test queues the model's answers before the send that will use them, and request_shape(n) then
// shows the conversation that request n carried, counted from zero. Where something must happen
// during a turn, the test starts it with send_async, waits until the model has the request or a
// hook is reached, acts, and then collects the answer from the future.
TEST(ChatTurn, ATextReplyIsStreamedSavedAndKeptForTheNextTurn)
{
    Chat chat;
    // In the automatic way the model is first asked whether to plan, and this reply says no. It
    // uses up request 0, so the turn itself is request 1 and gets the second queued answer.
    chat.fake.push(text_answer("False."));
    chat.fake.push(text_answer("Hi ", "there"));
    // A stop between turns has nothing to stop, and never reaches the next turn.
    ASSERT_TRUE(chat.app("cancel_generation").ok);
    log::Capture capture(log::Level::info);
    Json args = msg("hello");
    args["planMode"] = "ON"; // not exactly "on": the automatic way, and the model says no plan
    args["recording"] = true;
    // The command's own answer is null on success; the reply text travels in the events.
    EXPECT_EQ(chat.send(args).to_json(), Json::parse(R"({"ok":null})"));

    // The reply was queued in two pieces, so two token events precede done, which carries them
    // joined. The "False." of the planning question shows up as no token.
    EXPECT_EQ(chat.types(), (std::vector<std::string>{"usage", "token", "token", "done"}));
    EXPECT_EQ(chat.payloads().back()["response"], "Hi there");
    // The question stays out of the conversation.
    EXPECT_EQ(chat.request_shape(1), (std::vector<std::string>{"system:", "user:hello"}));
    EXPECT_TRUE(capture.contains(std::string(chat_texts::log_recording)));
    EXPECT_TRUE(std::filesystem::is_regular_file(chat.folder("chat-1") / "manifest.json"));
    // Three messages: system, the user's and the reply, so the reply is at index 2.
    const auto journal = chat.journal("chat-1");
    ASSERT_EQ(journal.size(), 3u);
    EXPECT_EQ(journal[2], Json::parse(R"({"role":"assistant","content":"Hi there"})"));
    auto kept = chat.in_memory("chat-1");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->messages.size(), 3u);
    // The flag and the session must both be given back once send returns: a set flag would have
    // the next send refused, and a session still out would block its session commands.
    EXPECT_FALSE(chat.app.states().cancel.busy_flag->load());
    EXPECT_FALSE(chat.app.states().sessions.is_out("chat-1"));

    // This send sets no planMode, so one queued answer is enough and request 2 is the turn itself.
    // It must carry the first exchange, taken from the kept session since no history is passed.
    chat.fake.push(text_answer("again"));
    EXPECT_TRUE(chat.send(msg("more")).ok);
    EXPECT_EQ(chat.request_shape(2),
              (std::vector<std::string>{"system:", "user:hello", "assistant:Hi there", "user:more"}));
    EXPECT_EQ(chat.journal("chat-1").size(), 5u);
}

TEST(ChatTurn, AToolCallsResultGoesBackToTheModel)
{
    Chat chat;
    std::filesystem::create_directories(chat.work);
    // The model will name the file by a relative path, so it has to stand in the chat's work
    // folder before the turn starts.
    std::ofstream(chat.work / "notes.txt") << "line one of the notes\n";
    // One send makes two requests: this answer asks for a tool, the loop runs it and goes back to
    // the model, and the text answer then ends the turn.
    chat.fake.push(tool_answer("call_1", "read_file", R"({"path":"notes.txt"})"));
    chat.fake.push(text_answer("It says line one."));
    ASSERT_TRUE(chat.send(msg("what do the notes say?")).ok);

    const auto types = chat.types();
    EXPECT_NE(std::find(types.begin(), types.end(), "tool_start"), types.end());
    EXPECT_EQ(types.back(), "done");
    ASSERT_EQ(chat.fake.request_count(), 2u);
    // The parsed body needs a name of its own, because the references below point into it.
    const Json body = chat.fake.requests()[1].json();
    const Json& second = body["messages"];
    const Json& tool = second[second.size() - 1];
    EXPECT_EQ(tool["role"], "tool");
    // The id ties the result to the call that asked for it, so it must come back unchanged.
    EXPECT_EQ(tool["tool_call_id"], "call_1");
    // Searching the dumped content works whether it is a plain string or a list of parts.
    EXPECT_NE(dump_json(tool["content"]).find("line one of the notes"), std::string::npos) << tool;
    const auto journal = chat.journal("chat-1");
    ASSERT_EQ(journal.size(), 5u); // system, user, the call, its result, the answer
    EXPECT_EQ(journal[3]["role"], "tool");
}

TEST(ChatTurn, ASecondSendWhileATurnRunsIsRefusedAndTheTurnGoesOn)
{
    Chat chat;
    FakeAnswer held = text_answer("finished", " anyway");
    // The model holds back its answer for 1.5 seconds, which is the window for the two refused
    // commands below.
    held.head_delay = 1500ms;
    chat.fake.push(held);
    auto first = chat.send_async(msg("long one"));
    // Once the model has the request, the turn is surely under way. Without this wait the second
    // send could get in first and the wrong one would be refused.
    ASSERT_TRUE(chat.wait_for_requests(1));

    // The second send names another chat and is still refused: one running turn blocks sends for
    // the whole app, not just for its own chat.
    EXPECT_EQ(chat.send(msg("another", "chat-2")).to_json(), Json({{"err", std::string(texts::generation_busy)}}));
    // The running turn has its session out: a session command cannot undo it meanwhile.
    EXPECT_EQ(chat.app("drop_agent_memory", R"({"chatSessionId":"chat-1"})").to_json(),
              Json({{"err", std::string(texts::session_out_for_turn)}}));

    EXPECT_TRUE(first.get().ok);
    EXPECT_EQ(chat.payloads().back()["response"], "finished anyway");
    // The refused send left nothing behind: no request to the model, and below, no folder for
    // chat-2.
    EXPECT_EQ(chat.fake.request_count(), 1u);
    EXPECT_FALSE(std::filesystem::exists(chat.work / ".tavrin/sessions/chat-2"));
    EXPECT_FALSE(chat.app.states().cancel.busy_flag->load());
}

TEST(ChatTurn, ACancelledOrFailedTurnLeavesNoTraceOfItsUserMessage)
{
    struct Case {
        const char* name;
        // What the model gives after the tool round, in the third request of the case.
        FakeAnswer answer;
        bool cancel;
        std::string last_type;
    };
    const Case cases[] = {
        {"cancelled", slow_answer(), true, "cancelled"},
        {"refused key", FakeAnswer::plain(401, R"({"error":{"message":"bad key"}})", "application/json"), false,
         "error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Chat chat;
        chat.fake.push(text_answer("A1"));
        ASSERT_TRUE(chat.send(msg("first")).ok);
        // Snapshots of the journal, the manifest and the session in memory, taken after one good
        // turn, so there is a stored state to which the failing turn must return.
        const auto before = chat.journal("chat-1");
        const auto manifest_before = tavrin::testing::read_text(chat.folder("chat-1") / "manifest.json");
        const auto session_before = chat.in_memory("chat-1");

        // The turn writes its tool round to the folder before it fails.
        chat.fake.push(tool_answer("call_9", "list_directory", "{}"));
        chat.fake.push(c.answer);
        // Requests are counted over the whole chat: A1 was the first, the tool call is the second,
        // and the case's answer is the third. Waiting for three therefore puts the cancel after
        // the tool round.
        auto second = chat.send_async(msg("second"));
        if (c.cancel) {
            ASSERT_TRUE(chat.wait_for_requests(3));
            EXPECT_TRUE(chat.app("cancel_generation").ok);
        }
        // A cancelled or failed run still answers the command with null. How it ended can be told
        // from the last event.
        EXPECT_EQ(second.get().to_json(), Json::parse(R"({"ok":null})"));
        EXPECT_EQ(chat.types().back(), c.last_type);
        if (!c.cancel) {
            EXPECT_NE(chat.payloads().back()["message"].get<std::string>().find("401"), std::string::npos)
                << chat.payloads().back();
        }
        EXPECT_EQ(chat.journal("chat-1"), before);
        const auto manifest_after = tavrin::testing::read_text(chat.folder("chat-1") / "manifest.json");
        // The manifests are compared by these three fields and not as text, so the turn may leave
        // other fields changed.
        const auto was = *persist::parse_manifest(manifest_before), is = *persist::parse_manifest(manifest_after);
        EXPECT_EQ(is.msg_count, was.msg_count);
        EXPECT_EQ(is.committed_epoch, was.committed_epoch);
        EXPECT_EQ(is.created_at, was.created_at);
        EXPECT_EQ(chat.in_memory("chat-1"), session_before);

        // The next turn shows what the model would see: neither "second" nor its tool round may
        // come back.
        chat.fake.push(text_answer("A3"));
        ASSERT_TRUE(chat.send(msg("third")).ok);
        EXPECT_EQ(chat.request_shape(chat.fake.request_count() - 1),
                  (std::vector<std::string>{"system:", "user:first", "assistant:A1", "user:third"}));
    }
}

// After a turn that failed or was stopped, the interface's retry (the question sent
// again as a resume) and its edit (a rewind to the question it no longer has) go on
// from the conversation as it stands: the model gets all of it and the question once.
TEST(ChatTurn, ARetryOrAnEditAfterAFailedOrStoppedTurnKeepsTheConversation)
{
    // A 429 is tried again within the same turn, which is why the cases queue three of them. A
    // retry-after of zero keeps those tries from waiting.
    FakeAnswer refused = FakeAnswer::plain(429, R"({"error":{"message":"slow down"}})", "application/json");
    refused.header("retry-after", "0");
    // The connection is reset after part of the text was sent, so the reply has begun but has no
    // proper end.
    FakeAnswer dropped = FakeAnswer::sse({tavrin::testing::sse_text("half an ans")}, false);
    dropped.reset = true;
    struct Case {
        const char* name;
        std::vector<FakeAnswer> failing;
        bool stop;
        Json again; // the interface's next send
        std::string asked;
    };
    // The conversation as the interface still shows it. It ends with "second", which the failed
    // turn has taken out of the session.
    const Json history =
        Json::array({Json{{"role", "user"}, {"content", "first"}}, Json{{"role", "assistant"}, {"content", "A1"}},
                     Json{{"role", "user"}, {"content", "second"}}});
    // The question arrives twice, as the message and as the last entry of the history, and must
    // reach the model once.
    Json retry = msg("second");
    retry["resume"] = true;
    retry["history"] = history;
    // The same send with the flag off has to give the same result, so avoiding the double question
    // cannot depend on resume.
    Json asked_again = retry;
    asked_again["resume"] = false;
    Json edit = msg("second, edited");
    // The rewind names a question that the session no longer holds. Not finding it must not cost
    // the conversation "first" and "A1", which are to stay ahead of the edited question.
    edit["rewindToUser"] = "second";
    edit["rewindDrop"] = true;
    edit["history"] = Json::array({history[0], history[1]});
    const Case cases[] = {
        {"retry after a 429", {refused, refused, refused}, false, retry, "second"},
        {"retry after a dropped stream", {dropped}, false, retry, "second"},
        {"retry after a dropped stream, not as a resume", {dropped}, false, asked_again, "second"},
        {"edit after a stop", {slow_answer()}, true, edit, "second, edited"},
        {"edit after a 429", {refused, refused, refused}, false, edit, "second, edited"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Chat chat;
        chat.fake.push(text_answer("A1"));
        ASSERT_TRUE(chat.send(msg("first")).ok);
        for (const auto& answer : c.failing)
            chat.fake.push(answer);
        auto second = chat.send_async(msg("second"));
        if (c.stop) {
            // Request one was for A1, so the second is the slow answer, now under way.
            ASSERT_TRUE(chat.wait_for_requests(2));
            EXPECT_TRUE(chat.app("cancel_generation").ok);
        }
        ASSERT_TRUE(second.get().ok);
        // Guards the setup: had this turn ended well, the send below would be neither a retry nor
        // an edit after a failure.
        ASSERT_NE(chat.types().back(), "done");

        chat.fake.push(text_answer("A2"));
        ASSERT_TRUE(chat.send(c.again).ok);
        EXPECT_EQ(chat.types().back(), "done");
        EXPECT_EQ(chat.request_shape(chat.fake.request_count() - 1),
                  (std::vector<std::string>{"system:", "user:first", "assistant:A1", "user:" + c.asked}));
        // Stored as asked and answered: two replies never run together.
        const auto journal = chat.journal("chat-1");
        // System, "first", "A1", the question as asked, "A2". A sixth message would mean that the
        // failed question had stayed.
        ASSERT_EQ(journal.size(), 5u);
        // The outer parentheses are needed: the preprocessor does not group by braces and would
        // split the macro's arguments at the comma inside.
        EXPECT_EQ(journal[3], (Json{{"role", "user"}, {"content", c.asked}}));
        EXPECT_EQ(journal[4], Json::parse(R"({"role":"assistant","content":"A2"})"));
        auto kept = chat.in_memory("chat-1");
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->messages.size(), 5u);
    }
}

namespace {

// The final payloads ("done", "cancelled", "error") from event `from` on.
std::vector<std::string> finals_from(Chat& chat, std::size_t from)
{
    std::vector<std::string> out;
    auto types = chat.types();
    for (std::size_t i = from; i < types.size(); ++i)
        if (types[i] == "done" || types[i] == "cancelled" || types[i] == "error")
            out.push_back(types[i]);
    return out;
}

// Clears the hook however the test ends.
struct AfterDoneHook {
    // The hook is set through a free function and not on a Chat, so one left behind could run in a
    // later test, after the locals it refers to are gone.
    explicit AfterDoneHook(std::function<void()> hook) { set_after_done_hook_for_tests(std::move(hook)); }
    ~AfterDoneHook() { set_after_done_hook_for_tests({}); }
};

} // namespace

// A cancel that comes after the run's done, while the turn is still ending, changes
// nothing: one final payload, the reply the user saw stored.
TEST(ChatTurn, DoneGoesOutOnlyOnceTheTurnIsStored)
{
    // An app killed right after the interface showed the answer keeps the turn.
    Chat chat;
    // A tool round makes the stored turn longer: system, question, call, its result and the answer
    // give the five messages expected below.
    chat.fake.push(tool_answer("c1", "list_directory", R"({"path":"."})"));
    chat.fake.push(text_answer("A1"));
    // Stays empty if no done event came, which an empty list could not tell apart from an empty
    // journal.
    std::optional<std::vector<Json>> stored_at_done;
    // The journal is read at the moment done goes out. Reading it after send returns would also
    // pass if the turn were stored later than done.
    chat.app.sink->set_on_emit([&](const std::string& payload) {
        if (parse_json(payload)->value("type", "") == "done")
            stored_at_done = chat.journal("chat-1");
    });
    ASSERT_TRUE(chat.send(msg("first")).ok);
    // The callback refers to stored_at_done, which is destroyed before chat, so it is taken off
    // again here.
    chat.app.sink->set_on_emit({});
    ASSERT_TRUE(stored_at_done);
    ASSERT_EQ(stored_at_done->size(), 5u);
    EXPECT_EQ(stored_at_done->back(), Json::parse(R"({"role":"assistant","content":"A1"})"));
}

TEST(ChatTurn, ACancelAfterDoneLeavesTheFinishedTurnStored)
{
    Chat chat;
    chat.fake.push(text_answer("A1"));
    ASSERT_TRUE(chat.send(msg("first")).ok);

    // Two signals in opposite directions: held tells the test that the turn has reached the hook,
    // released lets the turn go on.
    std::promise<void> held, released;
    // Shared because std::function needs a callable that can be copied, and a plain future cannot
    // be.
    auto release = released.get_future().share();
    // Set only after the first turn is over: a second call would set held again, and a promise
    // throws when it is given a value twice.
    AfterDoneHook hook([&held, release] {
        held.set_value();
        release.wait();
    });
    chat.fake.push(text_answer("the whole ", "reply"));
    // Marks where the second turn's events begin, so the first turn's done is not counted.
    const std::size_t from = chat.types().size();
    auto second = chat.send_async(msg("second"));
    ASSERT_EQ(held.get_future().wait_for(60s), std::future_status::ready);
    // Held between the run's done and the end of the turn: the user presses stop.
    EXPECT_TRUE(chat.app("cancel_generation").ok);
    released.set_value();
    EXPECT_EQ(second.get().to_json(), Json::parse(R"({"ok":null})"));

    // The late cancel adds no "cancelled" after the done, and the reply is stored whole.
    EXPECT_EQ(finals_from(chat, from), (std::vector<std::string>{"done"}));
    EXPECT_EQ(chat.payloads().back()["response"], "the whole reply");
    const auto journal = chat.journal("chat-1");
    ASSERT_EQ(journal.size(), 5u);
    EXPECT_EQ(journal[4], Json::parse(R"({"role":"assistant","content":"the whole reply"})"));
    auto kept = chat.in_memory("chat-1");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->messages.size(), 5u);
    EXPECT_FALSE(chat.app.states().cancel.busy_flag->load());
}

// Cancels at random moments around the done: every turn ends with exactly one final
// payload, and what is stored agrees with it.
TEST(ChatTurn, CancelsAroundDoneEndEachTurnOnceAndStoreWhatTheUserSaw)
{
    Chat chat;
    chat.fake.push(text_answer("A0"));
    ASSERT_TRUE(chat.send(msg("first")).ok);
    // Seeded differently on each run, so the cancels fall at different moments over time. How many
    // turns end either way is therefore not asserted.
    std::minstd_rand random(std::random_device{}());
    // Starts at three for the system message, "first" and "A0". A finished turn takes it to 5, and
    // a cancelled one after that must leave it at 5.
    std::size_t stored = 3; // messages of chat-1 on disk
    int done = 0, cancelled = 0;
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        const std::string reply = "reply " + std::to_string(i);
        chat.fake.push(text_answer(reply));
        const std::size_t from = chat.types().size();
        const std::size_t requests = chat.fake.request_count();
        auto turn = chat.send_async(msg("turn " + std::to_string(i)));
        // A cancel sent before the turn has begun would find nothing to stop, so the random delay
        // starts once the model has the request.
        ASSERT_TRUE(chat.wait_for_requests(requests + 1));
        // Between 0 and 2999 microseconds, which may fall before or after the done.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        EXPECT_TRUE(chat.app("cancel_generation").ok);
        ASSERT_TRUE(turn.get().ok);

        const auto finals = finals_from(chat, from);
        std::string seen;
        for (const auto& f : finals)
            seen += f + " ";
        // The list of finals is printed on failure, since "done cancelled" and an empty list point
        // to different mistakes.
        ASSERT_EQ(finals.size(), 1u) << seen;
        const auto journal = chat.journal("chat-1");
        if (finals[0] == "done") {
            ++done;
            stored += 2; // the question and the reply
            ASSERT_EQ(journal.size(), stored);
            EXPECT_EQ(journal.back()["content"], reply);
        } else {
            ASSERT_EQ(finals[0], "cancelled");
            ++cancelled;
            // The count did not move: a turn shown as cancelled leaves neither its question nor
            // part of its reply.
            EXPECT_EQ(journal.size(), stored);
        }
        EXPECT_FALSE(chat.app.states().cancel.busy_flag->load());
    }
    // The tallies go into the test report, where a run that hit just one of the two outcomes can
    // be seen.
    RecordProperty("done", done);
    RecordProperty("cancelled", cancelled);
}

TEST(ChatTurn, WithoutAChatIdEveryTurnIsRebuiltFromTheHistoryAndNothingIsWritten)
{
    Chat chat;
    chat.fake.push(text_answer("one"));
    chat.fake.push(text_answer("two"));
    // With no chat id there is no session to go on from, so what the model sees comes from the
    // history of this one send.
    Json first = msg("now", std::nullopt);
    // The history's system entry must be dropped: the request below has a single system message,
    // its own.
    first["history"] = Json::parse(R"([{"role":"user","content":"earlier"},{"role":"assistant","content":"reply"},
                                       {"role":"system","content":"not me"}])");
    ASSERT_TRUE(chat.send(first).ok);
    Json second = msg("again", std::nullopt);
    // Entries may also be pairs of role and text. Nothing of the first send, neither "now" nor
    // "one", may appear in this request.
    second["history"] = Json::parse(R"([["user","other"]])");
    ASSERT_TRUE(chat.send(second).ok);

    EXPECT_EQ(chat.request_shape(0),
              (std::vector<std::string>{"system:", "user:earlier", "assistant:reply", "user:now"}));
    EXPECT_EQ(chat.request_shape(1), (std::vector<std::string>{"system:", "user:other", "user:again"}));
    EXPECT_FALSE(std::filesystem::exists(chat.work / ".tavrin"));
    auto entries = chat.app.states().sessions.sessions->with([](SessionEntries& e) { return e.sessions.size(); });
    EXPECT_EQ(*entries, 0u);
}

TEST(ChatTurn, EarlierPicturesReachOnlyAModelThatSees)
{
    struct Case {
        const char* name;
        std::optional<std::string> model;
        std::vector<std::string> images;
        // Counts the earlier picture and the new one together: 1 + 1 for the first case, 1 + 0 for
        // the second, and 0 where the model cannot see.
        std::size_t image_parts; // in the whole request
    };
    const Case cases[] = {
        {"a model that sees, with a picture now", "gpt-4o", {png}, 2},
        {"a model that sees, no picture now", "gpt-4o", {}, 1},
        {"a model without vision", std::nullopt, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Chat chat;
        chat.fake.push(text_answer("seen"));
        Json args = msg("look", std::nullopt);
        args["history"] = Json::parse(R"([{"role":"user","content":"before","images":[")" + png + R"("]}])");
        args["images"] = c.images;
        if (c.model)
            args["model"] = *c.model;
        ASSERT_TRUE(chat.send(args).ok);
        const std::string body = chat.fake.requests().at(0).body;
        std::size_t parts = 0;
        // The colon and brace in the pattern make it match the object that holds a picture, and
        // not a "type" whose value is "image_url".
        for (auto at = body.find("\"image_url\":{"); at != std::string::npos; at = body.find("\"image_url\":{", at + 1))
            ++parts;
        EXPECT_EQ(parts, c.image_parts);
    }
}

TEST(ChatTurn, RejectionsComeBeforeTheRunAndFreeTheBusyFlag)
{
    // The prefix in capitals is refused, so its letter case counts.
    const std::string no_prefix = "DATA:IMAGE/png;base64,AAAA";
    struct Case {
        const char* name;
        std::string config_extra; // replaces the key line
        Json args;
        std::string starts_with;
    };
    std::vector<Case> cases = {
        {"config that does not parse", "llm_api_key = \n", msg("hi"), ""},
        {"no API key", "", msg("hi"), "No LLM API key configured."},
        {"ten pictures", "llm_api_key = \"k\"\n", msg("hi"), std::string(chat_texts::too_many_images)},
        {"a picture without the prefix", "llm_api_key = \"k\"\n", msg("hi"), std::string(chat_texts::bad_image)},
        {"a picture for a blind model, vision off", "llm_api_key = \"k\"\n[local_vision]\nenabled = false\n", msg("hi"),
         std::string(chat_texts::model_without_vision)},
    };
    // The pictures are added by position in the list above, so a case inserted or moved there
    // needs these indexes changed too.
    cases[2].args["images"] = std::vector<std::string>(10, png);
    // The bad picture comes second, so checking just the first one would not be enough.
    cases[3].args["images"] = std::vector<std::string>{png, no_prefix};
    cases[4].args["images"] = std::vector<std::string>{png};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Chat chat;
        chat.write_config(c.config_extra);
        // A session is put in memory beforehand to show that a refusal neither changes it nor
        // keeps it out.
        chat.app.states().sessions.put("chat-1", persist::new_session_with_system_text("kept"));
        auto answer = chat.send(c.args);
        ASSERT_FALSE(answer.ok);
        EXPECT_TRUE(answer.value.get<std::string>().starts_with(c.starts_with)) << answer.value;
        // A refusal is told by the command's answer alone. A run that fails later does the
        // opposite: it answers null and sends an error event.
        EXPECT_TRUE(chat.app.sink->events().empty());
        EXPECT_EQ(chat.fake.request_count(), 0u);
        EXPECT_FALSE(chat.app.states().cancel.busy_flag->load());
        EXPECT_EQ(chat.in_memory("chat-1"), persist::new_session_with_system_text("kept"));
        EXPECT_FALSE(std::filesystem::exists(chat.work / ".tavrin"));

        // The same app then sends with a working config, which shows that the config is read again
        // and that the refusal left nothing blocked.
        chat.write_config("llm_api_key = \"k\"\n");
        chat.fake.push(text_answer("fine"));
        EXPECT_TRUE(chat.send(msg("hi")).ok);
    }
}

TEST(ChatTurn, TheEnabledMcpServersAreAskedForTheirToolsOnEveryTurn)
{
    Chat chat;
    // One marker file per server. The server's command does nothing but create it, so the file's
    // presence shows that the command was run.
    const auto on = chat.app.dir.path() / "asked-on", off = chat.app.dir.path() / "asked-off";
    chat.write_config("llm_api_key = \"k\"\n"
                      "[[mcp_servers]]\nid = \"on\"\ntransport = \"stdio\"\nenabled = true\ncommand = \"/bin/sh\"\n"
                      "args = [\"-c\", \"touch '" +
                      on.string() +
                      "'\"]\n"
                      "[[mcp_servers]]\nid = \"off\"\ntransport = \"stdio\"\nenabled = false\ncommand = \"/bin/sh\"\n"
                      "args = [\"-c\", \"touch '" +
                      off.string() + "'\"]\n");
    chat.fake.push(text_answer("no server answered"));
    ASSERT_TRUE(chat.send(msg("hi")).ok);
    EXPECT_TRUE(std::filesystem::exists(on));
    EXPECT_FALSE(std::filesystem::exists(off));
    // The enabled server exits without answering, and the turn still has to finish without its
    // tools.
    EXPECT_EQ(chat.payloads().back()["response"], "no server answered");

    // With the marker gone, its return can only come from the second turn starting the server
    // again.
    std::filesystem::remove(on);
    chat.fake.push(text_answer("again"));
    ASSERT_TRUE(chat.send(msg("hi again")).ok);
    EXPECT_TRUE(std::filesystem::exists(on));
}
