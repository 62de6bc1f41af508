// The session of a chat turn: where it comes from, how a rewind and a resume change it,
// and what the end of the turn is handed (pre-turn copy, turn flusher).
#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

#include "app/chat/chat_session.hpp"
#include "app/chat/turn_persistence.hpp"
#include "base/log.hpp"
#include "session/checkpoint.hpp"
#include "session/checkpoint_store.hpp"
#include "session/flusher.hpp"
#include "session/load.hpp"
#include "session/save.hpp"
#include "session/session_id.hpp"
#include "store/store_folder.hpp"
#include "testing/temp_dir.hpp"

using namespace tavrin;
using namespace tavrin::app;
using llm::ChatMessage;
using llm::Role;
using persist::AgentSession;

namespace {

ChatMessage user(const std::string& text, const std::vector<std::string>& images = {})
{
    return ChatMessage{Role::user, llm::user_content_with_images(text, images), std::nullopt, std::nullopt};
}
ChatMessage assistant(const std::string& text)
{
    return ChatMessage::text(Role::assistant, text);
}

// The system message takes index 0, so the first message of rest is at index 1. Its text, "stored
// system", differs from the "fresh system" of Rig::input, which lets a test see whether a session
// was restored or rebuilt.
AgentSession session_of(std::vector<ChatMessage> rest)
{
    AgentSession s = persist::new_session_with_system_text("stored system");
    for (auto& m : rest)
        s.messages.push_back(std::move(m));
    return s;
}

// Role and first text of each message, "user:hi".
std::vector<std::string> shape(const AgentSession& s)
{
    std::vector<std::string> out;
    for (const auto& m : s.messages)
        out.push_back(std::string(llm::role_name(m.role)) + ":" + std::string(llm::first_text(m.content)));
    return out;
}

const std::string png_a = "data:image/png;base64,AAAAAAAAAAAAAAAAAAAAAAAA-first";
const std::string png_b = "data:image/png;base64,AAAAAAAAAAAAAAAAAAAAAAAA-other"; // same first 32 bytes
// Differs from the two above at its twelfth byte, the "g" of gif against the "p" of png. Their
// shared 32 bytes are the 22 of the prefix and ten of the data.
const std::string gif = "data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP";

struct Rig {
    tavrin::testing::TempDir dir;
    std::filesystem::path work = dir.path() / "work";
    // The memory store knows nothing of the folder under work, so a test can place a session in
    // either, in both with different texts, or in neither.
    AgentSessionStore store;

    TurnSessionInput input(std::optional<std::string> chat_id, std::string text)
    {
        TurnSessionInput in;
        in.chat_id = std::move(chat_id);
        in.work_dir = work.string();
        in.system_prompt = "fresh system";
        in.user_text = std::move(text);
        return in;
    }

    // Stands for what an earlier run left on disk; the memory store is not touched. Passing
    // degraded marks the manifest as restored from a checkpoint. The function has to return void
    // because ASSERT_TRUE returns from it, and a failure there ends this call but not the calling
    // test.
    void save(const std::string& id, const AgentSession& s, std::optional<std::string> degraded = std::nullopt)
    {
        persist::Manifest manifest = persist::Manifest::create(id, work);
        manifest.restore_degraded = std::move(degraded);
        ASSERT_TRUE(persist::save_session(*persist::session_dir(work, id), s, manifest));
    }
};

} // namespace

TEST(TurnHistory, OnlyUsableUserAndAssistantItemsAreRebuilt)
{
    // Roles match whatever their case and texts are trimmed, so "  capital role  " under "User"
    // becomes "user:capital role". An item with a blank text survives if it has a usable picture.
    // Of the nine items four are kept.
    const std::vector<HistoryMessage> history = {
        {"system", "ignored system", std::nullopt},
        {"User", "  capital role  ", std::nullopt},
        {"assistant", "   ", std::nullopt},
        {"ASSISTANT", "answer", std::nullopt},
        {"tool", "ignored tool", std::nullopt},
        {"", "no role", std::nullopt},
        {"user", "", std::vector<std::string>{gif}},
        {"user", " ", std::vector<std::string>{}},
        {"user", "look", std::vector<std::string>{gif, "https://example.com/x.png"}},
    };
    AgentSession s = persist::new_session_with_system_text("sys");
    append_history(s, history);
    ASSERT_EQ(shape(s),
              (std::vector<std::string>{"system:sys", "user:capital role", "assistant:answer", "user:", "user:look"}));
    // Index 3 is the item with a picture and no text: the system message and two kept texts come
    // before it.
    EXPECT_EQ(s.messages[3].content, llm::user_content_with_images("", {gif}));
    EXPECT_EQ(s.messages[4].content, llm::user_content_with_images("look", {gif})); // the link is dropped
    // A rebuilt session has no tool traffic, so no message may refer to a call the session does
    // not hold.
    for (const auto& m : s.messages)
        EXPECT_FALSE(m.tool_calls || m.tool_call_id);
}

TEST(TurnRewind, CutsBackToTheNamedUserMessage)
{
    // Makes a new session for each case, because the rewind cuts the one it is given.
    const auto stored = [] {
        return session_of({user("first"), assistant("A1"), user("[图片描述：一只猫]\n\nsecond"), assistant("A2"),
                           user("third"), assistant("A3")});
    };
    struct Case {
        const char* name;
        std::string target;
        // False leaves the target as the last message, as a regenerate needs; true removes it too,
        // as an edit needs.
        bool drop;
        std::vector<std::string> left;
    };
    // Also serves as the mark for "nothing cut": the loop expects true from rewind_session exactly
    // where the remaining messages differ from this list.
    const std::vector<std::string> all = {"system:stored system", "user:first",
                                          "assistant:A1",         "user:[图片描述：一只猫]\n\nsecond",
                                          "assistant:A2",         "user:third",
                                          "assistant:A3"};
    const Case cases[] = {
        {"keeps the target",
         "third",
         false,
         {"system:stored system", "user:first", "assistant:A1", "user:[图片描述：一只猫]\n\nsecond", "assistant:A2",
          "user:third"}},
        {"drops the target",
         "third",
         true,
         {"system:stored system", "user:first", "assistant:A1", "user:[图片描述：一只猫]\n\nsecond", "assistant:A2"}},
        {"description lines do not count",
         "second",
         false,
         {"system:stored system", "user:first", "assistant:A1", "user:[图片描述：一只猫]\n\nsecond"}},
        // A stopped or failed turn went back with its message: an edit of it cuts nothing.
        {"no match cuts nothing", "never said", true, all},
        {"an assistant text is no target", "A1", true, all},
        {"the system text is no target", "stored system", true, all},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AgentSession s = stored();
        EXPECT_EQ(rewind_session(s, c.target, c.drop), c.left != all);
        EXPECT_EQ(shape(s), c.left);
    }
    // The target is already last and is kept, so there is nothing behind it to cut and the result
    // is false. The four messages are the system text and the three given.
    AgentSession at_target = session_of({user("first"), assistant("A1"), user("again")});
    EXPECT_FALSE(rewind_session(at_target, "again", false));
    EXPECT_EQ(at_target.messages.size(), 4u);
}

TEST(TurnRewind, SameUserTurnTest)
{
    struct Case {
        const char* name;
        ChatMessage message;
        std::string text;
        std::vector<std::string> pictures;
        bool same;
    };
    // Description lines are removed from the stored message but not from the turn's text. Stored
    // "[图片描述：图]\n\nfix it" is therefore compared as "fix it", which equals a plain "fix it" but
    // not the same described text. Pictures must agree in number and in their opening bytes, so
    // png_a passes for png_b while the gif does not.
    const Case cases[] = {
        {"same text", user("fix it"), "  fix it ", {}, true},
        {"other text", user("fix it"), "fix that", {}, false},
        {"an assistant message", assistant("fix it"), "fix it", {}, false},
        {"stored descriptions dropped", user("[图片描述 1：图]\n[图片描述 2：图]\n\nfix it"), "fix it", {}, true},
        {"descriptions in the turn's text never match",
         user("[图片描述：图]\n\nfix it"),
         "[图片描述：图]\n\nfix it",
         {},
         false},
        {"same picture", user("see", {png_a}), "see", {png_a}, true},
        {"pictures agreeing in 32 bytes", user("see", {png_a}), "see", {png_b}, true},
        {"another picture", user("see", {png_a}), "see", {gif}, false},
        {"picture count differs", user("see", {png_a}), "see", {png_a, gif}, false},
        {"stored picture, none now", user("see", {png_a}), "see", {}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_same_user_turn(c.message, c.text, c.pictures), c.same) << c.name;
}

TEST(TurnSession, RestoresFromMemoryThenDiskThenRebuildsFromHistory)
{
    Rig rig;
    // chat-1 exists in both places with different texts, so the shape shows which source won;
    // chat-2 is on disk alone and chat-3 is nowhere.
    rig.store.put("chat-1", session_of({user("in memory"), assistant("M")}));
    rig.save("chat-1", session_of({user("on disk"), assistant("D")}));
    rig.save("chat-2", session_of({user("on disk"), assistant("D")}));

    auto from_memory = prepare_turn_session(rig.store, rig.input("chat-1", "next"));
    EXPECT_EQ(shape(from_memory.session),
              (std::vector<std::string>{"system:stored system", "user:in memory", "assistant:M", "user:next"}));
    // The turn holds the session on loan, and the store keeps it marked as out meanwhile.
    EXPECT_TRUE(rig.store.is_out("chat-1"));

    auto from_disk = prepare_turn_session(rig.store, rig.input("chat-2", "next"));
    EXPECT_EQ(shape(from_disk.session),
              (std::vector<std::string>{"system:stored system", "user:on disk", "assistant:D", "user:next"}));

    // With nothing in memory or on disk, the history becomes the session, headed by the prompt of
    // this turn. The turn's own message still follows it.
    auto in = rig.input("chat-3", "next");
    in.history = {{"user", "earlier", std::nullopt}, {"assistant", "reply", std::nullopt}};
    log::Capture capture(log::Level::info);
    auto rebuilt = prepare_turn_session(rig.store, in);
    EXPECT_EQ(shape(rebuilt.session),
              (std::vector<std::string>{"system:fresh system", "user:earlier", "assistant:reply", "user:next"}));
    EXPECT_TRUE(capture.contains("agent session rebuilt from UI history (degraded) id=chat-3"));

    // The history and the fresh prompt only ever serve a rebuilt session.
    auto again = prepare_turn_session(rig.store, in);
    EXPECT_EQ(again.session.messages.front().content, llm::Content::text("fresh system"));
}

TEST(TurnSession, WithoutAChatIdNothingIsTakenOrWritten)
{
    Rig rig;
    // Another chat's session lies in the store to show that a turn without an id does not borrow
    // it.
    rig.store.put("chat-1", session_of({user("in memory")}));
    auto in = rig.input(std::nullopt, "hi");
    in.history = {{"user", "before", std::nullopt}};
    auto turn = prepare_turn_session(rig.store, in);
    EXPECT_EQ(shape(turn.session), (std::vector<std::string>{"system:fresh system", "user:before", "user:hi"}));
    EXPECT_FALSE(turn.flusher);
    EXPECT_FALSE(rig.store.is_out("chat-1"));
    // Looks at the whole .tavrin folder, so even an empty one created on the way would fail.
    EXPECT_FALSE(std::filesystem::exists(rig.work / ".tavrin"));
}

TEST(TurnSession, AnIdNoFolderCanBeMadeFromStillUsesTheMemoryStore)
{
    Rig rig;
    const std::string long_id(129, 'a');
    // Neither a name of 129 characters nor one with path steps gives a session folder. The memory
    // store takes them as plain keys, so the conversation goes on, but with no folder there is no
    // flusher.
    for (const std::string& id : {long_id, std::string("chat/../x")}) {
        SCOPED_TRACE(id);
        rig.store.put(id, session_of({user("kept")}));
        auto turn = prepare_turn_session(rig.store, rig.input(id, "next"));
        EXPECT_EQ(shape(turn.session), (std::vector<std::string>{"system:stored system", "user:kept", "user:next"}));
        EXPECT_FALSE(turn.flusher);
    }
    // Here the id is usable and the working directory is blank, which likewise leaves no place to
    // write.
    auto blank_dir = rig.input("chat-1", "next");
    blank_dir.work_dir = "  ";
    EXPECT_FALSE(prepare_turn_session(rig.store, blank_dir).flusher);
}

TEST(TurnSession, APoisonedStoreGoesToTheDisk)
{
    Rig rig;
    rig.save("chat-1", session_of({user("on disk")}));
    // An exception thrown inside with() reaches the caller and leaves the store poisoned. The turn
    // after it must neither throw nor start empty: it reads the saved copy and still gets a
    // flusher.
    EXPECT_THROW((void)rig.store.sessions->with([](SessionEntries&) -> int { throw std::runtime_error("boom"); }),
                 std::runtime_error);
    auto turn = prepare_turn_session(rig.store, rig.input("chat-1", "next"));
    EXPECT_EQ(shape(turn.session), (std::vector<std::string>{"system:stored system", "user:on disk", "user:next"}));
    EXPECT_TRUE(turn.flusher);
}

TEST(TurnSession, ResumeRegenerateAndEdit)
{
    const auto stored = [] { return session_of({user("first"), assistant("A1"), user("second"), assistant("A2")}); };
    struct Case {
        const char* name;
        std::string text;
        bool resume;
        std::optional<std::string> rewind;
        bool drop;
        // What the model is about to be sent.
        std::vector<std::string> session;
        // The state a failed turn goes back to: the rewind has been applied, but a message this
        // turn appended is missing.
        std::vector<std::string> pre_turn;
    };
    const std::vector<std::string> all = {"system:stored system", "user:first", "assistant:A1", "user:second",
                                          "assistant:A2"};
    // In "regenerate", the rewind to " second " matches after trimming and cuts A2; the resume
    // then finds a question at the end and appends nothing, so both lists are equal and keep the
    // question. In "edit", the drop removes "first" and everything behind it, which leaves the
    // system message for the copy, and the new text is appended after that.
    const Case cases[] = {
        // A resume with no question left to answer (a failed turn's went with its
        // rollback) asks the turn's own.
        {"resume after a reply appends the turn",
         "second, again",
         true,
         std::nullopt,
         false,
         {"system:stored system", "user:first", "assistant:A1", "user:second", "assistant:A2", "user:second, again"},
         all},
        {"regenerate",
         "second",
         true,
         " second ",
         false,
         {"system:stored system", "user:first", "assistant:A1", "user:second"},
         {"system:stored system", "user:first", "assistant:A1", "user:second"}},
        {"edit",
         "first, edited",
         false,
         "first",
         true,
         {"system:stored system", "user:first, edited"},
         {"system:stored system"}},
        {"an edit of a message the session lacks cuts nothing",
         "second, edited",
         false,
         "second, stopped",
         true,
         {"system:stored system", "user:first", "assistant:A1", "user:second", "assistant:A2", "user:second, edited"},
         all},
        {"a blank rewind does nothing",
         "third",
         false,
         "   ",
         true,
         {"system:stored system", "user:first", "assistant:A1", "user:second", "assistant:A2", "user:third"},
         all},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own store, because preparing a turn takes the session out of it.
        Rig rig;
        rig.store.put("chat-1", stored());
        auto in = rig.input("chat-1", c.text);
        in.resume = c.resume;
        in.rewind_to_user = c.rewind;
        in.rewind_drop = c.drop;
        auto turn = prepare_turn_session(rig.store, in);
        EXPECT_EQ(shape(turn.session), c.session);
        EXPECT_EQ(shape(turn.pre_turn), c.pre_turn);
    }
}

TEST(TurnSession, AnInterruptedTurnOnDiskIsNotAppendedTwice)
{
    Rig rig;
    // The journal keeps no pictures, so only a text turn can match after a load.
    rig.save("chat-1", session_of({user("first"), assistant("A1"), user("see this")}));
    auto in = rig.input("chat-1", " see this");
    auto turn = prepare_turn_session(rig.store, in);
    EXPECT_EQ(shape(turn.session),
              (std::vector<std::string>{"system:stored system", "user:first", "assistant:A1", "user:see this"}));
    EXPECT_EQ(shape(turn.pre_turn), (std::vector<std::string>{"system:stored system", "user:first", "assistant:A1"}));
}

TEST(TurnSession, ThePreTurnCopyLosesTheAppendedMessageEvenWhenItsTextCarriesDescriptions)
{
    Rig rig;
    rig.store.put("chat-1", session_of({user("first"), assistant("A1")}));
    // is_same_user_turn does not match a text that carries descriptions itself, so the copy cannot
    // depend on that test to find the message to remove. The session has four messages and the
    // copy the first three.
    auto turn = prepare_turn_session(rig.store, rig.input("chat-1", "[图片描述：图]\n\nwhat is this"));
    EXPECT_EQ(turn.session.messages.size(), 4u);
    EXPECT_EQ(shape(turn.pre_turn), (std::vector<std::string>{"system:stored system", "user:first", "assistant:A1"}));
}

TEST(TurnSession, ABrokenToolCallBlockIsRepairedBeforeTheCopy)
{
    Rig rig;
    ChatMessage call = assistant("");
    // The session ends in a call that never got its result, and model services refuse a
    // conversation with such a gap. The repair puts in a tool message under the same id: system 0,
    // user 1, call 2, result 3, and the new message 4.
    call.tool_calls = std::vector<llm::ToolCall>{{"c1", "function", {"read_file", "{}"}}};
    rig.store.put("chat-1", session_of({user("read"), call}));
    auto turn = prepare_turn_session(rig.store, rig.input("chat-1", "next"));
    ASSERT_EQ(turn.session.messages.size(), 5u);
    EXPECT_EQ(turn.session.messages[3].role, Role::tool);
    EXPECT_EQ(turn.session.messages[3].tool_call_id, "c1");
    // The copy has the inserted result as well, so going back to it does not bring the gap back.
    EXPECT_EQ(turn.pre_turn.messages.size(), 4u);
}

TEST(TurnSession, TheFlusherStartsFromThePreTurnCopyAndTheStoredManifest)
{
    Rig rig;
    AgentSession stored = session_of({user("first"), assistant("A1")});
    // Saving carries this number into the manifest as its committed epoch, which is checked
    // further down.
    stored.epoch = 3;
    rig.save("chat-1", stored, "checkpoint_fallback");
    const auto folder = *persist::session_dir(rig.work, "chat-1");
    // Read before the turn starts, so that created_at is compared with what was stored and not
    // with a value the turn produced.
    const persist::Manifest on_disk = *persist::parse_manifest(tavrin::testing::read_text(folder / "manifest.json"));

    auto turn = prepare_turn_session(rig.store, rig.input("chat-1", "next"));
    ASSERT_TRUE(turn.flusher);
    auto state = turn.flusher->state().with([](persist::TurnFlushState& s) { return s; });
    ASSERT_TRUE(state);
    EXPECT_EQ(state->session_folder, folder);
    EXPECT_EQ(state->session_id, "chat-1");
    // The copy holds the system message, "first" and A1, so 3 messages count as written and the
    // first flush begins at "next".
    EXPECT_EQ(state->flushed_count, turn.pre_turn.messages.size());
    EXPECT_EQ(state->last_epoch, turn.pre_turn.epoch);
    EXPECT_EQ(state->committed_at_start, 3u);
    EXPECT_EQ(state->manifest.created_at, on_disk.created_at);
    EXPECT_EQ(state->manifest.committed_epoch, 3u);
    // The folder was saved with the checkpoint mark, and the manifest for this turn must not carry
    // it on.
    EXPECT_FALSE(state->manifest.restore_degraded);
}

TEST(TurnSession, TheFirstFlushRewritesWhenTheFolderMayNotHoldTheMessages)
{
    // A journal whose manifest count matches the pre-turn copy but whose lines differ
    // would get the new messages appended behind the wrong ones.
    struct Case {
        const char* name;
        bool degraded;
        std::optional<std::string> rewind;
        persist::DiskSync sync;
    };
    // A folder loaded unchanged is checked and can then be appended to. After a checkpoint restore
    // or a rewind, the session no longer corresponds to the lines in the journal, so the first
    // flush has to write the file anew.
    const Case cases[] = {
        {"loaded as stored", false, std::nullopt, persist::DiskSync::verify},
        {"restored from a checkpoint", true, std::nullopt, persist::DiskSync::rewrite},
        {"rewound", false, "first", persist::DiskSync::rewrite},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.save("chat-1", session_of({user("first"), assistant("A1")}),
                 c.degraded ? std::optional<std::string>("checkpoint_fallback") : std::nullopt);
        auto in = rig.input("chat-1", "next");
        in.rewind_to_user = c.rewind;
        auto turn = prepare_turn_session(rig.store, in);
        ASSERT_TRUE(turn.flusher);
        auto sync = turn.flusher->state().with([](persist::TurnFlushState& s) { return s.sync; });
        EXPECT_EQ(*sync, c.sync);
    }
    // A load that mended the journal (a torn line skipped) leaves the disk behind too.
    Rig torn;
    torn.save("chat-1", session_of({user("first"), assistant("A1")}));
    {
        // The inner block closes the stream, so the broken line is on disk before the session is
        // loaded.
        std::ofstream journal(*persist::session_dir(torn.work, "chat-1") / "messages.jsonl", std::ios::app);
        // The record stops inside its JSON but ends with a newline, so it is read as a line of its
        // own that does not parse.
        journal << "{\"ts\":1,\"message\":{\"role\":\"us\n";
    }
    auto torn_turn = prepare_turn_session(torn.store, torn.input("chat-1", "next"));
    ASSERT_TRUE(torn_turn.flusher);
    // The whole lines before the torn one are still used.
    EXPECT_EQ(shape(torn_turn.session),
              (std::vector<std::string>{"system:stored system", "user:first", "assistant:A1", "user:next"}));
    EXPECT_EQ(*torn_turn.flusher->state().with([](persist::TurnFlushState& s) { return s.sync; }),
              persist::DiskSync::rewrite);
    Rig rebuilt;
    rebuilt.save("chat-1", session_of({}), std::nullopt);
    // The journal stays in the folder without its manifest. The turn must not append behind those
    // old lines, so here too the first flush rewrites.
    std::filesystem::remove(*persist::session_dir(rebuilt.work, "chat-1") / "manifest.json");
    auto turn = prepare_turn_session(rebuilt.store, rebuilt.input("chat-1", "next"));
    ASSERT_TRUE(turn.flusher);
    EXPECT_EQ(*turn.flusher->state().with([](persist::TurnFlushState& s) { return s.sync; }),
              persist::DiskSync::rewrite);
}

TEST(TurnSession, AResumeAppendsNothingOnlyWhereAnAnswerIsAwaited)
{
    ChatMessage call = assistant("");
    call.tool_calls = std::vector<llm::ToolCall>{{"c1", "function", {"read_file", "{}"}}};
    // Answers the call above under the same id, which makes the block complete.
    ChatMessage result = ChatMessage::text(Role::tool, "file text", "c1");
    struct Case {
        const char* name;
        std::vector<ChatMessage> stored;
        bool appended;
    };
    // In "calls without results" the repair first adds the missing result, so the session ends in
    // a tool message, and that awaits an answer just as a question does. After a reply, or with
    // the system message alone, the model would have nothing to answer, so the turn's own text is
    // appended.
    const Case cases[] = {
        {"a question", {user("first"), assistant("A1"), user("again")}, false},
        {"a tool result", {user("read"), call, result}, false},
        {"calls without results", {user("read"), call}, false},
        {"a reply", {user("first"), assistant("A1")}, true},
        {"only the system message", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.store.put("chat-1", session_of(c.stored));
        auto in = rig.input("chat-1", "again");
        in.resume = true;
        auto turn = prepare_turn_session(rig.store, in);
        // The text alone does not decide, since the first case already ends in a stored "again".
        // There the session and the copy both have four messages, so the count shows that nothing
        // was added.
        const bool appended = turn.session.messages.back() == user("again") &&
                              turn.pre_turn.messages.size() + 1 == turn.session.messages.size();
        EXPECT_EQ(appended, c.appended) << shape(turn.session).back();
    }
}

TEST(TurnSession, AManifestThatDoesNotReadAtTheStartOfATurnKeepsTheStoredEpochAndCheckpoints)
{
    // Only "no such file" is a new session: a read that fails for any other reason
    // must not become a manifest of epoch 0 that the turn's flushes write back.
    // In memory, the session goes on; from disk, the load fails and the session is
    // rebuilt from the interface's history, the unread journal kept beside.
    struct Case {
        const char* name;
        int err;
        bool in_memory;
    };
    // The first three differ in the error and must behave alike. The last repeats EIO without a
    // session in memory, which forces the path that rebuilds and keeps the journal.
    for (const Case& c : {Case{"permission", EACCES, true}, Case{"I/O", EIO, true}, Case{"descriptors", EMFILE, true},
                          Case{"I/O, not in memory", EIO, false}}) {
        SCOPED_TRACE(c.name);
        Rig rig;
        const auto folder = *persist::session_dir(rig.work, "chat-1");
        AgentSession stored = session_of({user("first"), assistant("A1")});
        stored.epoch = 3;
        rig.save("chat-1", stored);
        std::filesystem::create_directories(folder / "checkpoints");
        // File e is built with e - 1, so file 1 gets 0 and file 3 gets 2. The three files match
        // the committed epoch of 3.
        for (std::uint32_t e = 1; e <= 3; ++e)
            std::ofstream(persist::checkpoint_path(folder, e))
                << persist::checkpoint_text(persist::build_checkpoint("chat-1", e - 1, "goal: g", "full", {0, 2}));
        const std::string journal = tavrin::testing::read_text(folder / "messages.jsonl");
        if (c.in_memory)
            rig.store.put("chat-1", stored);

        // Set after the setup has written its files and cleared once the turn is prepared, so the
        // failure meets the start of the turn and neither the save nor the flush and load below.
        store::inject_fs_failure(store::FsOp::open, "manifest.json", c.err);
        auto turn = prepare_turn_session(rig.store, rig.input("chat-1", "next"));
        store::clear_fs_failures();
        ASSERT_TRUE(turn.flusher);
        turn.session.messages.push_back(assistant("A2"));
        persist::flush_turn(turn.flusher, turn.session);

        auto loaded = persist::load_session(folder);
        ASSERT_TRUE(loaded && *loaded);
        // A manifest begun at epoch 0 and written back by the flush would show here as a lower
        // number.
        EXPECT_EQ((*loaded)->manifest.committed_epoch, 3u);
        // In the case without memory this is the rebuilt session: fresh system, next and A2, since
        // the input has no history.
        EXPECT_EQ(shape((*loaded)->session), shape(turn.session));
        auto epochs = persist::list_checkpoint_epochs(folder);
        EXPECT_EQ(epochs, (std::vector<std::uint32_t>{1, 2, 3}));
        if (!c.in_memory) {
            std::vector<std::string> kept;
            for (const auto& e : std::filesystem::directory_iterator(folder))
                if (e.path().filename().string().starts_with("messages.jsonl.kept-"))
                    kept.push_back(tavrin::testing::read_text(e.path()));
            // Compares the list as a whole, so there must be exactly one copy and it must match
            // the old journal byte for byte.
            EXPECT_EQ(kept, std::vector<std::string>{journal});
        }
    }
}

TEST(TurnSession, AStoredFileThatCannotBeReadIsKeptBesideBeforeTheTurnWritesOverIt)
{
    // The folder does not open, manifest.json is a FIFO, the journal or the layers file
    // does not read: the turn goes on, but what the folder held is kept beside before
    // its first write, and no checkpoint is lost to the epoch of a rebuilt session.
    struct Case {
        const char* name;
        const char* failing; // the entry whose open fails during the turn's start
        int err;
        bool fifo_manifest;
        const char* kept; // the file whose copy must stand beside
        // Set where the folder itself cannot be opened, so that no copy can be made and the turn
        // has to go without writing.
        bool unkeepable = false;
    };
    const Case cases[] = {
        {"folder", "chat-1", EMFILE, false, "messages.jsonl", true},
        {"FIFO manifest", nullptr, 0, true, "messages.jsonl"},
        {"journal", "messages.jsonl", EIO, false, "messages.jsonl"},
        {"layers", "layers.json", EACCES, false, "layers.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        const auto folder = *persist::session_dir(rig.work, "chat-1");
        AgentSession stored = session_of({user("first"), assistant("A1"), user("second"), assistant("A2")});
        stored.epoch = 2;
        // Gives the folder a layers.json, which the last case needs both to fail on and to find a
        // copy of.
        stored.layers = agent::MemoryLayers{};
        stored.layers->warm.push_back({"goal", {"read"}, {}, {}, {}});
        rig.save("chat-1", stored);
        std::filesystem::create_directories(folder / "checkpoints");
        for (std::uint32_t e = 1; e <= 2; ++e)
            std::ofstream(persist::checkpoint_path(folder, e))
                << persist::checkpoint_text(persist::build_checkpoint("chat-1", e - 1, "goal: g", "full", {0, 4}));
        // Read before the fault is put in place, as the content a kept copy has to equal.
        const std::string original = tavrin::testing::read_text(folder / c.kept);
        if (c.fifo_manifest) {
            // mkfifo fails on an existing name, so the real manifest goes first. A plain blocking
            // open of a FIFO without a writer waits for one, so a load that did so would hang the
            // test instead of failing it.
            std::filesystem::remove(folder / "manifest.json");
            ASSERT_EQ(::mkfifo((folder / "manifest.json").c_str(), 0600), 0);
        }

        if (c.failing)
            store::inject_fs_failure(store::FsOp::open, c.failing, c.err);
        auto turn = prepare_turn_session(rig.store, rig.input("chat-1", "next"));
        store::clear_fs_failures();
        if (c.unkeepable) {
            // The folder that did not open for the load did not open to keep anything
            // either: the turn leaves it alone.
            EXPECT_FALSE(turn.flusher);
            EXPECT_FALSE(turn.store_writes);
            AgentSession after = turn.session;
            after.messages.push_back(assistant("A3"));
            // Ends the turn as a normal finished run, the point where a session would be stored.
            // With writes disabled, the journal has to come out unchanged.
            end_turn(turn, std::string("chat-1"), rig.work.string(), RunEnd::finished, after);
            EXPECT_EQ(tavrin::testing::read_text(folder / c.kept), original);
            continue;
        }
        ASSERT_TRUE(turn.flusher);
        turn.session.messages.push_back(assistant("A3"));
        persist::flush_turn(turn.flusher, turn.session);

        std::vector<std::string> kept;
        for (const auto& e : std::filesystem::directory_iterator(folder))
            if (e.path().filename().string().starts_with(std::string(c.kept) + ".kept-"))
                kept.push_back(tavrin::testing::read_text(e.path()));
        // Needed because the loop below would pass with no copies at all. More than one copy is
        // accepted, provided each holds the original bytes.
        EXPECT_FALSE(kept.empty());
        for (const auto& k : kept)
            EXPECT_EQ(k, original);
        auto loaded = persist::load_session(folder);
        ASSERT_TRUE(loaded && *loaded);
        EXPECT_EQ(shape((*loaded)->session), shape(turn.session));
        // The session may have been rebuilt with a lower epoch than the stored 2, and the flush
        // must not remove checkpoints on that account.
        EXPECT_EQ(persist::list_checkpoint_epochs(folder), (std::vector<std::uint32_t>{1, 2}));
    }
}
