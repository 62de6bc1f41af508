// The end of a chat turn: what a finished run leaves in the session folder, and how a
// failed one is undone.
#include <gtest/gtest.h>

#include <fstream>

#include "app/chat/turn_persistence.hpp"
#include "base/log.hpp"
#include "session/checkpoint.hpp"
#include "session/checkpoint_store.hpp"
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

// The text builder supplies the leading system message and the texts follow with alternating
// roles, the first one from the user. So conversation(2, {"q", "a"}) is three messages at epoch 2:
// system, user "q", assistant "a". An even number of texts ends on an assistant message, an odd
// one on a user message.
AgentSession conversation(std::uint32_t epoch, std::initializer_list<const char*> texts)
{
    AgentSession s = persist::new_session_with_system_text("system");
    bool from_user = true;
    for (const char* t : texts) {
        s.messages.push_back(ChatMessage::text(from_user ? Role::user : Role::assistant, t));
        from_user = !from_user;
    }
    s.epoch = epoch;
    return s;
}

// Role and text of each message, "user:q1".
std::vector<std::string> texts(const AgentSession& s)
{
    std::vector<std::string> out;
    for (const auto& m : s.messages)
        out.push_back(std::string(llm::role_name(m.role)) + ":" + std::string(llm::first_text(m.content)));
    return out;
}

// A session folder path inside a fresh temporary directory. The fields are initialised in
// declaration order, each from the one before, so they must not be reordered. Only paths are
// computed here: neither the work folder nor the session folder exists until something is saved,
// and one test relies on that.
struct Rig {
    tavrin::testing::TempDir dir;
    std::filesystem::path work = dir.path() / "work";
    std::filesystem::path folder = *persist::session_dir(work, "chat-1");

    // Reads the file anew on each call, so it shows what is on disk at that moment. The result is
    // dereferenced unchecked: call it only where a readable manifest.json is expected.
    persist::Manifest manifest() const
    {
        return *persist::parse_manifest(tavrin::testing::read_text(folder / "manifest.json"));
    }
    // The outer dereference takes the load's result, the inner one the session it may hold. Use it
    // only where a session has been stored.
    AgentSession loaded() const { return (*persist::load_session(folder))->session; }
    bool has_checkpoint(std::uint32_t epoch) const
    {
        return std::filesystem::exists(persist::checkpoint_path(folder, epoch));
    }
};

} // namespace

TEST(PersistAgentSession, CommitsACheckpointOnlyForANewEpoch)
{
    {
        SCOPED_TRACE("epoch already committed");
        Rig rig;
        persist::Manifest m = persist::Manifest::create("chat-1", rig.work);
        // Saving directly records epoch 2 in the manifest but writes no checkpoint, which is what
        // lets the check below tell whether the turn's end added one.
        ASSERT_TRUE(persist::save_session(rig.folder, conversation(2, {"q"}), m));
        (void)persist_agent_session(rig.work.string(), "chat-1", conversation(2, {"q", "a"}));
        // The manifest already names epoch 2, so a second save at epoch 2 replaces the messages
        // and leaves checkpoints alone.
        EXPECT_FALSE(rig.has_checkpoint(2));
        EXPECT_EQ(rig.loaded().messages, conversation(2, {"q", "a"}).messages);
        // The system message counts too: system, "q" and "a" make 3.
        EXPECT_EQ(rig.manifest().msg_count, 3u);
    }
    {
        SCOPED_TRACE("no manifest, epoch 2");
        Rig rig;
        (void)persist_agent_session("  " + rig.work.string() + " ", "chat-1", conversation(2, {"q", "a", "q2"}));
        // With no manifest to say that epoch 2 was committed, the epoch counts as new and gets its
        // checkpoint.
        ASSERT_TRUE(rig.has_checkpoint(2));
        auto cp = persist::load_checkpoint(rig.folder, 2);
        ASSERT_TRUE(cp && *cp);
        // The parent is the epoch before, 2 - 1 = 1, although no checkpoint 1 was ever written in
        // this folder.
        EXPECT_EQ((*cp)->parent_epoch, 1u);
        EXPECT_EQ((*cp)->compression_level, "full");
        // Both ends are message indexes and the last one is included: system, "q", "a" and "q2"
        // are indexes 0 to 3.
        EXPECT_EQ((*cp)->msg_range, (std::pair<std::uint64_t, std::uint64_t>{0, 3}));
        EXPECT_EQ(rig.manifest().committed_epoch, 2u);
        // The folder was passed with blanks around it; the manifest must hold the trimmed path,
        // the same one the files were written under.
        EXPECT_EQ(rig.manifest().work_dir, rig.work.string());
    }
}

TEST(PersistAgentSession, ARestoreMarkIsNotCarriedOverButTheCreationTimeIs)
{
    Rig rig;
    persist::Manifest m = persist::Manifest::create("chat-1", rig.work);
    ASSERT_TRUE(persist::save_session(rig.folder, conversation(1, {"q"}), m));
    persist::Manifest stored = rig.manifest();
    // A fixed time in the past cannot be mistaken for one taken during the test, so finding it
    // again proves that it was carried over and not created anew.
    stored.created_at = "2024-01-02T03:04:05Z";
    stored.restore_degraded = "checkpoint_fallback";
    ASSERT_TRUE(persist::write_manifest(rig.folder, stored));

    (void)persist_agent_session(rig.work.string(), "chat-1", conversation(1, {"q", "a"}));
    const persist::Manifest now = rig.manifest();
    EXPECT_EQ(now.created_at, "2024-01-02T03:04:05Z");
    EXPECT_EQ(now.committed_epoch, 1u);
    EXPECT_FALSE(now.restore_degraded);
    // The stored manifest was already at epoch 1, so the longer conversation at that same epoch
    // brings no checkpoint.
    EXPECT_FALSE(rig.has_checkpoint(1));
}

TEST(PersistAgentSession, ABlankFolderOrABadIdWritesNothing)
{
    Rig rig;
    // The capture has to be in place before the calls, since the warning is logged while they run.
    log::Capture capture(log::Level::warn);
    (void)persist_agent_session("   ", "chat-1", conversation(0, {"q"}));
    (void)persist_agent_session(rig.work.string(), "../escape", conversation(0, {"q"}));
    // The work folder itself must be missing, not just empty: both calls have to give up before
    // they create any directory.
    EXPECT_FALSE(std::filesystem::exists(rig.work));
    EXPECT_FALSE(std::filesystem::exists(rig.dir.path() / "escape"));
    EXPECT_TRUE(capture.contains("skip persist: invalid session id chat_id=../escape"));
}

// Plays a whole failing turn: save epoch 3, prepare, flush at epochs 4 and 5, then end the turn as
// failed. Afterwards the folder and the store must both be back at epoch 3 with the messages from
// before the turn.
TEST(EndTurn, AFailedTurnUndoesTheCheckpointsAndMessagesItWrote)
{
    Rig rig;
    AgentSessionStore store;
    persist::Manifest m = persist::Manifest::create("chat-1", rig.work);
    // The baseline to return to: committed epoch 3 with system, "q" and "a". The store is still
    // empty, so preparing the turn has to get the session from this folder.
    ASSERT_TRUE(persist::save_session(rig.folder, conversation(3, {"q", "a"}), m));

    TurnSessionInput in;
    in.chat_id = "chat-1";
    in.work_dir = rig.work.string();
    in.user_text = "failing turn";
    PreparedTurn turn = prepare_turn_session(store, in);
    // A separate copy, so that the comparisons at the end do not depend on what end_turn does with
    // the turn it is handed.
    const AgentSession pre_turn = turn.pre_turn;

    // What the run's flushes leave behind: two new epochs, and a checkpoint cut short.
    AgentSession running = turn.session;
    running.messages.push_back(ChatMessage::text(Role::assistant, "partial"));
    running.epoch = 4;
    persist::flush_turn(turn.flusher, running);
    running.epoch = 5;
    persist::flush_turn(turn.flusher, running);
    // Guards the test itself: without both checkpoints on disk, the checks that they are gone
    // would pass for nothing.
    ASSERT_TRUE(rig.has_checkpoint(4) && rig.has_checkpoint(5));
    std::filesystem::create_directories(rig.folder / "checkpoints");
    for (const char* tmp : {"epoch-4.json.tmp", "epoch-5.json.tmp"})
        std::ofstream(rig.folder / "checkpoints" / tmp) << "{";

    end_turn(turn, in.chat_id, in.work_dir, RunEnd::failed, running);

    EXPECT_FALSE(rig.has_checkpoint(4) || rig.has_checkpoint(5));
    EXPECT_FALSE(std::filesystem::exists(rig.folder / "checkpoints" / "epoch-4.json.tmp"));
    EXPECT_FALSE(std::filesystem::exists(rig.folder / "checkpoints" / "epoch-5.json.tmp"));
    // The manifest has to go back together with the files. Left at 5, it would name an epoch whose
    // checkpoint has been removed.
    EXPECT_EQ(rig.manifest().committed_epoch, 3u);
    EXPECT_EQ(rig.loaded().messages, pre_turn.messages);
    // Preparing the turn took the session out of the store. Ending it must give the session back
    // even on failure, or the chat would stay marked as out.
    EXPECT_FALSE(store.is_out("chat-1"));
    auto back = store.take("chat-1");
    ASSERT_TRUE(back.session);
    // Compares the whole session, epoch included, and not just the messages as the folder check
    // does.
    EXPECT_EQ(*back.session, pre_turn);
}

TEST(EndTurn, WithoutAFolderOnlyTheStoreChanges)
{
    tavrin::testing::TempDir dir;
    AgentSessionStore store;
    // With an id of 129 characters the turn gets no flusher although a work folder is given, so
    // nothing reaches the disk. The store accepts the same id as a key.
    const std::string long_id(129, 'x');
    for (const auto& [id, end] : {std::pair{long_id, RunEnd::failed}, std::pair{long_id, RunEnd::cancelled},
                                  std::pair{long_id, RunEnd::finished}}) {
        // Put afresh in each round, because the round before ended by taking the session out.
        store.put(id, conversation(0, {"old"}));
        TurnSessionInput in;
        in.chat_id = id;
        in.work_dir = (dir.path() / "work").string();
        in.user_text = "new";
        PreparedTurn turn = prepare_turn_session(store, in);
        ASSERT_FALSE(turn.flusher);
        AgentSession after = turn.session;
        after.messages.push_back(ChatMessage::text(Role::assistant, "answer"));
        end_turn(turn, in.chat_id, in.work_dir, end, after);
        auto back = store.take(id);
        ASSERT_TRUE(back.session);
        // Only a finished turn leaves its messages behind. Failed and cancelled turns both go back
        // to system and "old", without the "new" the user sent.
        EXPECT_EQ(*back.session, end == RunEnd::finished ? after : conversation(0, {"old"}));
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "work"));
}

TEST(EndTurn, WithoutAChatIdNothingIsStored)
{
    tavrin::testing::TempDir dir;
    AgentSessionStore store;
    TurnSessionInput in;
    in.work_dir = (dir.path() / "work").string();
    in.user_text = "new";
    PreparedTurn turn = prepare_turn_session(store, in);
    AgentSession after = turn.session;
    end_turn(turn, std::nullopt, in.work_dir, RunEnd::finished, after);
    // Counts the sessions held and the ones marked as out, so a leftover mark from preparing the
    // turn would show as well as a stored session.
    auto entries = store.sessions->with([](SessionEntries& e) { return e.sessions.size() + e.out.size(); });
    EXPECT_EQ(*entries, 0u);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "work"));
}

TEST(PersistAgentSession, AStoredManifestThatDoesNotReadLosesNoCheckpointAndNoJournal)
{
    // Stored: epoch 3, checkpoints 1 to 3, a journal of 14 lines, one of them naming an
    // output file.
    auto stored_rig = [](Rig& rig) {
        persist::Manifest m = persist::Manifest::create("chat-1", rig.work);
        // Eleven texts and the system message make 12; the tool call and its answer below bring it
        // to 14.
        AgentSession s = conversation(3, {"q1", "a1", "q2", "a2", "q3", "a3", "q4", "a4", "q5", "a5", "q6"});
        ChatMessage call = ChatMessage::text(Role::assistant, "");
        call.tool_calls = std::vector<llm::ToolCall>{{"c1", "function", {"read_file", "{}"}}};
        s.messages.push_back(call);
        // An answer this long is moved to a file under outputs, and its journal line only names
        // that file. This gives the test an output that a kept journal still depends on.
        s.messages.push_back(ChatMessage::text(Role::tool, std::string(9000, 'o'), "c1"));
        ASSERT_EQ(s.messages.size(), 14u);
        ASSERT_TRUE(persist::save_session(rig.folder, s, m));
        std::filesystem::create_directories(rig.folder / "checkpoints");
        // Written by hand, since a direct save makes no checkpoints. Each names the epoch before
        // it as parent, so checkpoint 1 has parent 0, and the range 0 to 13 covers the 14
        // messages.
        for (std::uint32_t e = 1; e <= 3; ++e)
            std::ofstream(persist::checkpoint_path(rig.folder, e))
                << persist::checkpoint_text(persist::build_checkpoint("chat-1", e - 1, "goal: g", "full", {0, 13}));
    };
    // Gives the contents of the kept files, not their names, so the tests need to know only the
    // prefix. Comparing with a one-element list checks both that there is a single copy and that
    // it is complete.
    auto kept_journals = [](const Rig& rig) {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(rig.folder))
            if (e.path().filename().string().starts_with("messages.jsonl.kept-"))
                out.push_back(tavrin::testing::read_text(e.path()));
        return out;
    };
    {
        SCOPED_TRACE("manifest.json fails to open");
        Rig rig;
        stored_rig(rig);
        const std::string checkpoint_3 = tavrin::testing::read_text(persist::checkpoint_path(rig.folder, 3));
        const std::string journal = tavrin::testing::read_text(rig.folder / "messages.jsonl");
        store::inject_fs_failure(store::FsOp::open, "manifest.json", EIO);
        auto saved = persist_agent_session(rig.work.string(), "chat-1", conversation(3, {"q", "a"}));
        // Cleared before the checks, so that they read the folder without the injected error.
        store::clear_fs_failures();
        EXPECT_TRUE(saved);
        // The epoch's checkpoint is the one stored, not a new one over it.
        EXPECT_EQ(tavrin::testing::read_text(persist::checkpoint_path(rig.folder, 3)), checkpoint_3);
        EXPECT_EQ(persist::list_checkpoint_epochs(rig.folder), (std::vector<std::uint32_t>{1, 2, 3}));
        // The unreadable manifest must not make the save start again from a lower epoch.
        EXPECT_EQ(rig.manifest().committed_epoch, 3u);
        EXPECT_EQ(rig.loaded().messages, conversation(3, {"q", "a"}).messages);
        // The new conversation has 3 messages against the 14 stored, so writing its journal would
        // have lost the old lines had they not been set aside first.
        EXPECT_EQ(kept_journals(rig), std::vector<std::string>{journal});
    }
    {
        SCOPED_TRACE("one damaged byte in manifest.json");
        Rig rig;
        stored_rig(rig);
        const std::string journal = tavrin::testing::read_text(rig.folder / "messages.jsonl");
        std::string manifest = tavrin::testing::read_text(rig.folder / "manifest.json");
        // Turns the opening quote of one key into an apostrophe. The file keeps its length and
        // opens normally but is no longer valid JSON, so here the parse fails and not the open.
        manifest[manifest.find("\"msg_count\"")] = '\'';
        std::ofstream(rig.folder / "manifest.json") << manifest;

        // The load falls back to the newest checkpoint; the turn on it is stored...
        auto loaded = persist::load_session(rig.folder);
        ASSERT_TRUE(loaded && *loaded);
        ASSERT_EQ((*loaded)->manifest.restore_degraded, "checkpoint_fallback");
        AgentSession after = (*loaded)->session;
        after.messages.push_back(ChatMessage::text(Role::assistant, "answer"));
        EXPECT_TRUE(persist_agent_session(rig.work.string(), "chat-1", after));
        EXPECT_EQ(rig.loaded().messages, after.messages);
        EXPECT_EQ(rig.manifest().committed_epoch, 3u);

        // ...and the journal it did not read is kept beside, whole, with the output
        // its lines name.
        ASSERT_EQ(kept_journals(rig), std::vector<std::string>{journal});
        EXPECT_NE(journal.find("[external:outputs/"), std::string::npos);
        std::size_t outputs = 0;
        for (const auto& e : std::filesystem::directory_iterator(rig.folder / "outputs"))
            outputs += e.path().extension() == ".txt" ? 1 : 0;
        // A cleanup that looked only at the new journal would find this file unused and delete it,
        // leaving the kept journal pointing at nothing.
        EXPECT_EQ(outputs, 1u);
        // A later save keeps no further copy.
        EXPECT_TRUE(persist_agent_session(rig.work.string(), "chat-1", after));
        EXPECT_EQ(kept_journals(rig).size(), 1u);
    }
}

// A turn condensed to epoch 3 while the disk refused every save: "done" showed, the
// session lives on in memory at epoch 3, the folder still holds epoch 2. The next turn
// stores epoch 3 as a finished condensing turn would, with its checkpoint and layers,
// whether it finishes or is stopped.
TEST(EndTurn, AnEpochOnlyMemoryHeldIsStoredWithItsCheckpointByTheNextTurn)
{
    for (RunEnd end : {RunEnd::finished, RunEnd::cancelled}) {
        SCOPED_TRACE(end == RunEnd::finished ? "finished" : "stopped");
        Rig rig;
        AgentSessionStore store;
        // The folder's side: epoch 2, seven messages with the system one, and one warm layer
        // entry.
        AgentSession stored = conversation(2, {"q1", "a1", "q2", "a2", "q3", "a3"});
        stored.layers = agent::MemoryLayers{};
        stored.layers->warm.push_back({"goal 2", {}, {}, {}, {}});
        persist::Manifest m = persist::Manifest::create("chat-1", rig.work);
        ASSERT_TRUE(persist::save_session(rig.folder, stored, m));
        std::filesystem::create_directories(rig.folder / "checkpoints");
        for (std::uint32_t e = 1; e <= 2; ++e)
            std::ofstream(persist::checkpoint_path(rig.folder, e))
                << persist::checkpoint_text(persist::build_checkpoint("chat-1", e - 1, "goal: g", "full", {0, 6}));

        // The memory's side: epoch 3 with only three messages, the summary standing as a user
        // message before "a3", and two warm entries after the push below.
        AgentSession condensed = conversation(3, {"[Conversation summary]\ngoal: go on", "a3"});
        condensed.layers = stored.layers;
        condensed.layers->warm.push_back({"goal 3", {}, {}, {}, {}});
        // Nothing is saved here, so from now on the store is one epoch ahead of the folder. The
        // turn must build on the store's copy and not on the older one on disk.
        store.put("chat-1", condensed);

        TurnSessionInput in;
        in.chat_id = "chat-1";
        in.work_dir = rig.work.string();
        in.user_text = "next";
        PreparedTurn turn = prepare_turn_session(store, in);
        ASSERT_TRUE(turn.flusher);
        AgentSession running = turn.session;
        running.messages.push_back(ChatMessage::text(Role::assistant, "answer"));
        // The flush happens while the manifest still says epoch 2, so this is where epoch 3 can
        // first reach the folder.
        persist::flush_turn(turn.flusher, running);
        end_turn(turn, in.chat_id, in.work_dir, end, running);

        auto loaded = persist::load_session(rig.folder);
        ASSERT_TRUE(loaded && *loaded);
        EXPECT_EQ((*loaded)->session.epoch, 3u);
        EXPECT_EQ((*loaded)->session.layers, condensed.layers);
        // Finished keeps all five messages, with "next" and "answer" at the end. Stopped goes back
        // to the three condensed ones, yet epoch 3 and its layers stay, as they were there before
        // the turn began.
        EXPECT_EQ(texts((*loaded)->session), texts(end == RunEnd::finished ? running : condensed));
        EXPECT_TRUE(rig.has_checkpoint(3));
        EXPECT_TRUE(rig.has_checkpoint(2));
    }
}
