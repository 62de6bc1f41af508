// The turn flusher: appends within an epoch, checkpoint and full save on a new epoch,
// whole-session writes when the disk is not known to match, torn tails, retried
// failures, the poisoned lock and the rollback of a failed turn.

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "context/context.hpp"
#include "session/checkpoint.hpp"
#include "session/checkpoint_store.hpp"
#include "session/flusher.hpp"
#include "session/flusher_journal.hpp"
#include "session/load.hpp"
#include "session/save.hpp"
#include "store/journal.hpp"
#include "store_test_support.hpp"

namespace tavrin::persist::test {
namespace {

namespace fs = std::filesystem;
using llm::Role;
using tavrin::testing::read_text;
using tavrin::testing::TempDir;

// The fixture plays the part of a running turn: session is what memory holds, session_folder what
// the disk holds, and a test changes one or both before it flushes. A typical test calls
// saved_turn, then flusher, then changes the session, then flush, and compares the disk with
// memory.
class Flush : public ::testing::Test {
public:
    // Members are built from the top down and destroyed in reverse. session_folder and manifest
    // read dir and clock, so those two must stay above them, and the guard outlives the temporary
    // folder.
    FaultGuard guard;
    TempDir dir;
    fs::path session_folder = dir.path() / ".tavrin" / "sessions" / "abc";
    ManualClock clock = fixed_clock();
    AgentSession session = session_of({msg(Role::system, "sys"), msg(Role::user, "hi")});
    Manifest manifest = Manifest::create("abc", dir.path(), clock);

    // The state after a finished turn: saved whole, manifest as stored.
    void saved_turn() { ASSERT_TRUE(save_session(session_folder, session, manifest, clock)); }

    // Takes the message count, the epoch and the manifest as they are at the call. Call it before
    // the turn's messages are pushed: with two messages saved the flusher starts at 2, so a third
    // pushed later is new to it, while one pushed earlier would count as already flushed.
    std::shared_ptr<TurnFlusher> flusher(DiskSync sync = DiskSync::verify)
    {
        return std::make_shared<TurnFlusher>(session_folder, "abc", manifest, session.messages.size(), session.epoch,
                                             sync);
    }

    // The clock moves on one second first, so what a flush stamps can be told from what the save
    // before it stamped: the first flush of a test writes 08:15:43.
    void flush(const std::shared_ptr<TurnFlusher>& f)
    {
        clock.advance(std::chrono::seconds(1));
        flush_turn(f, session, clock);
    }

    // The raw lines of the journal, with no repair on the way. Tests use the count to tell an
    // append or a clean rewrite from one that left duplicates or fragments behind.
    std::vector<std::string> journal_lines() { return lines_of(read_text(session_folder / "messages.jsonl")); }

    // Dereferences the parse result without a check, so the manifest on disk must be there and
    // readable.
    Manifest stored_manifest() { return *parse_manifest(read_text(session_folder / "manifest.json")); }

    // Reads the session back through the real loader, which may repair the list. A failed or empty
    // load is recorded as a test failure and gives an empty list, so the caller's comparison still
    // runs.
    std::vector<llm::ChatMessage> loaded()
    {
        auto r = load_session(session_folder, clock);
        EXPECT_TRUE(r && *r);
        return r && *r ? (*r)->session.messages : std::vector<llm::ChatMessage>{};
    }

    // Copies the state while the lock is held, so the caller has a snapshot that a later flush
    // does not change.
    TurnFlushState state(TurnFlusher& f)
    {
        return *f.state().with([](TurnFlushState& s) { return s; });
    }
};

TEST_F(Flush, AppendsOnlyTheNewMessagesInJournalForm)
{
    saved_turn();
    auto f = flusher();
    std::vector<std::string> before = journal_lines();

    // Two messages with images, since the journal form drops image data: a message of nothing but
    // images becomes a placeholder text, and one with text and an image keeps its text alone.
    llm::ChatMessage images = msg(Role::user, "");
    images.content = llm::Content::parts({llm::ContentPart::image("data:image/png;base64,AA")});
    llm::ChatMessage mixed = msg(Role::user, "");
    mixed.content =
        llm::Content::parts({llm::ContentPart::text("look"), llm::ContentPart::image("data:image/png;base64,AA")});
    std::string long_output(20000, 'r'); // appended whole: only a full save makes stubs
    session.messages.push_back(images);
    session.messages.push_back(mixed);
    session.messages.push_back(assistant_calls({{"c1", "run"}}));
    session.messages.push_back(tool_result("c1", long_output));
    log::Capture capture;
    flush(f);
    EXPECT_TRUE(store_warnings(capture).empty());

    auto lines = journal_lines();
    // Two saved messages plus the four new ones. The first two lines must be the very bytes they
    // were before the flush, as an append does not touch them.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 2), before);
    for (std::size_t i = 2; i < 6; ++i)
        EXPECT_TRUE(lines[i].starts_with("{\"ts\":\"2025-03-01T08:15:43Z\",")) << lines[i];
    EXPECT_EQ(store::parse_jsonl_record(lines[2])->message, msg(Role::user, "[图片]"));
    EXPECT_EQ(store::parse_jsonl_record(lines[3])->message, msg(Role::user, "look"));
    EXPECT_EQ(llm::first_text(store::parse_jsonl_record(lines[5])->message.content), long_output);
    // The long result stayed inline in its journal line, so nothing was moved out to a file of its
    // own.
    EXPECT_FALSE(present(session_folder / "outputs"));
    EXPECT_FALSE(present(session_folder / "layers.json"));

    Manifest m = stored_manifest();
    EXPECT_EQ(m.msg_count, 6u);
    // The estimate is taken from the messages in memory, images included, and not from the shorter
    // text that went into the journal.
    EXPECT_EQ(m.estimated_tokens, agent::estimate_tokens(session.messages));
    EXPECT_EQ(m.updated_at, "2025-03-01T08:15:43Z");
    EXPECT_EQ(m.created_at, manifest.created_at);
    EXPECT_EQ(state(*f).flushed_count, 6u);
}

// The clock moves with both flushes, yet the tree stays the same: with no new message the manifest
// is not rewritten for the sake of a newer time.
TEST_F(Flush, NothingNewWritesNothing)
{
    saved_turn();
    auto f = flusher();
    auto before = tree_snapshot(dir.path());
    flush(f);
    flush(f);
    EXPECT_EQ(tree_snapshot(dir.path()), before);

    flush_turn(std::shared_ptr<TurnFlusher>{}, session, clock); // no flusher: nothing at all
    EXPECT_EQ(tree_snapshot(dir.path()), before);
}

TEST_F(Flush, NewEpochCommitsCheckpointAndSavesWhole)
{
    saved_turn();
    auto f = flusher();
    // A condensation: history replaced, epoch raised; no new message count needed.
    session.messages = {msg(Role::system, "sys"),
                        msg(Role::user, "[Earlier conversation — condensed]\nx\n\ngoal: carry on")};
    session.layers = agent::MemoryLayers{};
    // The message count is 2 before and after the condensation, so a flusher that compared counts
    // alone would see nothing new. The changed epoch is what makes this flush commit and save.
    session.epoch = 1;
    flush(f);

    EXPECT_EQ(*list_checkpoint_epochs(session_folder), (std::vector<std::uint32_t>{1}));
    auto cp = load_checkpoint(session_folder, 1);
    ASSERT_TRUE(cp && *cp);
    // The goal comes from the line of the summary message that starts with "goal:".
    EXPECT_EQ((*cp)->goals, (std::vector<std::string>{"goal: carry on"}));
    // The range holds the indexes of the first and the last message, both included: two messages
    // give 0 and 1.
    EXPECT_EQ((*cp)->msg_range, (std::pair<std::uint64_t, std::uint64_t>{0, 1}));
    EXPECT_EQ(loaded(), session.messages);
    EXPECT_TRUE(present(session_folder / "layers.json"));
    EXPECT_EQ(stored_manifest().committed_epoch, 1u);
    auto s = state(*f);
    EXPECT_EQ(s.flushed_count, 2u);
    EXPECT_EQ(s.last_epoch, 1u);

    // Same epoch again: back to appending.
    session.messages.push_back(msg(Role::assistant, "next"));
    flush(f);
    // Two records from the whole save and one appended.
    EXPECT_EQ(journal_lines().size(), 3u);
}

TEST_F(Flush, RefusedCommitStillSaves)
{
    saved_turn();
    // Set after the save, so the disk does not have it. Epoch 2 is new to the flusher, which tries
    // to commit it, but 2 is behind 5 and the commit is refused.
    manifest.committed_epoch = 5; // the flusher's copy is ahead of the session's new epoch
    auto f = flusher();
    session.epoch = 2;
    session.messages.push_back(msg(Role::assistant, "after"));
    log::Capture capture;
    flush(f);
    EXPECT_EQ(store_warnings(capture),
              (std::vector<std::string>{
                  "turn flush checkpoint commit failed e=stale checkpoint epoch 2 (committed=5)"}));
    EXPECT_EQ(loaded(), session.messages);
    EXPECT_EQ(state(*f).flushed_count, 3u);
    // The flusher moves on to epoch 2 although its checkpoint was refused, because the session
    // itself was saved whole.
    EXPECT_EQ(state(*f).last_epoch, 2u);
}

TEST_F(Flush, FirstFlushWritesWholeSessionWhenDiskMayDiffer)
{
    struct Case {
        std::string name;
        // Runs after the save and before the flusher is made, so the flusher meets the disk in the
        // state this leaves.
        std::function<void(Flush&)> before_turn;
        DiskSync sync;
    };
    // In the first four cases the disk itself shows the mismatch: something is missing,
    // unreadable, or counts 7 messages where memory had 2. In the last one the counts agree, so
    // the creator has to say it with DiskSync::rewrite.
    const std::vector<Case> cases =
        {
            {"no folder yet", [](Flush& t) { fs::remove_all(t.session_folder); }, DiskSync::verify},
            {"no manifest", [](Flush& t) { fs::remove(t.session_folder / "manifest.json"); }, DiskSync::verify},
            {"corrupt manifest", [](Flush& t) { t.dir.write(".tavrin/sessions/abc/manifest.json", "{"); },
             DiskSync::verify},
            {"other msg_count",
             [](Flush& t) {
        Manifest m = t.stored_manifest();
        m.msg_count = 7;
        ASSERT_TRUE(write_manifest(t.session_folder, m));
             },
             DiskSync::verify},
            {"rewound by the creator", [](Flush&) {}, DiskSync::rewrite},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The round before left an edited, longer session, so each round starts from the same two
        // messages, and the save also brings back what that round's case removed.
        session = session_of({msg(Role::system, "sys"), msg(Role::user, "hi")});
        // The save comes before the edit below. The journal therefore still says "hi", and an
        // append would leave that old text in place, which the comparison with the loaded messages
        // would show.
        saved_turn();
        // What the disk holds no longer matches the session in memory.
        session.messages[1] = msg(Role::user, "edited");
        c.before_turn(*this);
        auto f = flusher(c.sync);
        session.messages.push_back(msg(Role::assistant, "answer"));
        flush(f);
        EXPECT_EQ(loaded(), session.messages);
        EXPECT_EQ(stored_manifest().msg_count, 3u);
        EXPECT_EQ(journal_lines().size(), 3u);
    }
}

// Repair at load merged two answers and stood in for a missing result: the count is
// the manifest's, the list is not the journal's. The flusher made for it writes the
// whole session at its first flush, so the journal holds exactly what memory holds.
TEST_F(Flush, FirstFlushAfterARepairingLoadWritesWholeSession)
{
    // Call c2 has no result and two assistant messages follow each other, so the loader has two
    // things to repair. The save stores the list as it is.
    session =
        session_of({msg(Role::system, "sys"), msg(Role::user, "hi"), assistant_calls({{"c1", "run"}, {"c2", "run"}}),
                    msg(Role::assistant, "and more"), tool_result("c1", "r1")});
    saved_turn();
    auto r = load_session(session_folder, clock);
    ASSERT_TRUE(r && *r);
    ASSERT_TRUE((*r)->repaired);
    ASSERT_EQ((*r)->session.messages.size(), stored_manifest().msg_count);
    session = (*r)->session;
    auto f = std::make_shared<TurnFlusher>(session_folder, "abc", (*r)->manifest, session.messages.size(),
                                           session.epoch, disk_sync_after_load(**r));
    session.messages.push_back(msg(Role::user, "next"));
    flush(f);

    // The records are parsed straight from the journal. Going through the loader would repair them
    // again and hide a journal that still held the unrepaired list.
    std::vector<llm::ChatMessage> records;
    for (const auto& l : journal_lines())
        records.push_back(store::parse_jsonl_record(l)->message);
    EXPECT_EQ(records, session.messages);
    EXPECT_EQ(stored_manifest().msg_count, 6u);
    // A load that repaired nothing leaves the flusher free to verify and append.
    EXPECT_EQ(disk_sync_after_load(LoadedSession{}), DiskSync::verify);
}

TEST_F(Flush, FewerMessagesThanFlushedRewritesWhole)
{
    saved_turn();
    auto f = flusher();
    session.messages.push_back(msg(Role::assistant, "a"));
    session.messages.push_back(msg(Role::assistant, "b"));
    flush(f);
    // The loop merged the two answers after the flush.
    session.messages.pop_back();
    session.messages.back() = msg(Role::assistant, "a\nb");
    flush(f);
    EXPECT_EQ(loaded(), session.messages);
    session.messages.push_back(msg(Role::user, "more"));
    flush(f);
    EXPECT_EQ(loaded(), session.messages);
    // The rewrite left 3 records and set the flushed count back to 3, so "more" is appended as the
    // fourth. A count still at 4 would have missed it.
    EXPECT_EQ(journal_lines().size(), 4u);
}

TEST_F(Flush, TornTailIsCutBeforeAppending)
{
    saved_turn();
    std::string journal = read_text(session_folder / "messages.jsonl");
    // Neither fragment has a line end, so a record appended right behind one would join it on the
    // same line and be unreadable. The second fragment also stops two bytes into a three-byte
    // UTF-8 character.
    for (std::string fragment :
         {std::string("{\"ts\":\"2025"), std::string("{\"ts\":\"x\",\"role\":\"user\",\"content\":\"\xe5\xae")}) {
        SCOPED_TRACE(fragment);
        dir.write(".tavrin/sessions/abc/messages.jsonl", journal + fragment);
        // The journal was just put back to two records, so the answer added in the round before
        // has to leave memory too, before the flusher takes its count.
        session.messages.resize(2);
        auto f = flusher();
        session.messages.push_back(msg(Role::assistant, "after the tear"));
        log::Capture capture;
        flush(f);
        EXPECT_EQ(journal_lines().size(), 3u);
        EXPECT_EQ(loaded(), session.messages);
        EXPECT_TRUE(store_warnings(capture).empty());
    }
    // A journal that is nothing but a fragment is cut to empty.
    dir.write(".tavrin/sessions/abc/messages.jsonl", "{\"ts\"");
    session.messages = {msg(Role::user, "only")};
    // The stored count must be 0 to agree with a flusher that starts at 0; otherwise the mismatch
    // would lead to a whole save instead of the cut.
    manifest.msg_count = 0;
    ASSERT_TRUE(write_manifest(session_folder, manifest));
    // Built by hand, because the helper would take the count from the session and treat the one
    // message as already flushed.
    auto f = std::make_shared<TurnFlusher>(session_folder, "abc", manifest, 0, 0);
    flush(f);
    // The file must be exactly one line and its line end, with nothing of the fragment left before
    // or after it.
    EXPECT_EQ(read_text(session_folder / "messages.jsonl"),
              lines_of(read_text(session_folder / "messages.jsonl"))[0] + "\n");
    EXPECT_EQ(loaded(), session.messages);
}

TEST_F(Flush, FailedAppendIsRetriedByTheNextFlush)
{
    saved_turn();
    auto f = flusher();
    session.messages.push_back(msg(Role::assistant, "one"));
    session.messages.push_back(msg(Role::user, "two"));
    inject_append_failure(store::FsOp::write, 28 /* ENOSPC */, 1);
    log::Capture capture;
    flush(f);
    EXPECT_EQ(store_warnings(capture),
              (std::vector<std::string>{"turn flush append failed e=No space left on device (os error 28)"}));
    // The manifest is not moved on when the append fails, so it still counts the two messages
    // saved before.
    EXPECT_EQ(stored_manifest().msg_count, 2u);
    clear_append_failures();

    session.messages.push_back(msg(Role::assistant, "three"));
    flush(f);
    EXPECT_EQ(loaded(), session.messages);
    // The two messages of the failed flush and the new one are written together: 2 + 3 = 5 lines,
    // with nothing twice.
    EXPECT_EQ(journal_lines().size(), 5u);
    EXPECT_FALSE(state(*f).rewrite_pending);

    // A failed sync also leaves it to the next flush.
    inject_append_failure(store::FsOp::sync);
    session.messages.push_back(msg(Role::user, "four"));
    flush(f);
    EXPECT_TRUE(state(*f).rewrite_pending);
    clear_append_failures();
    // No message was added since, yet this flush writes because the rewrite is pending. The
    // journal ends with 6 lines, so "four" is there once.
    flush(f);
    EXPECT_EQ(loaded(), session.messages);
    EXPECT_EQ(journal_lines().size(), 6u);
}

TEST_F(Flush, FailedManifestAfterAppendKeepsJournal)
{
    saved_turn();
    auto f = flusher();
    session.messages.push_back(msg(Role::assistant, "one"));
    // The rename is what puts the new manifest in place, so when it fails the old one stays, with
    // its count of 2, beside a journal that already has 3 records.
    store::inject_fs_failure(store::FsOp::rename, "manifest.json");
    log::Capture capture;
    flush(f);
    ASSERT_EQ(store_warnings(capture).size(), 1u);
    EXPECT_EQ(stored_manifest().msg_count, 2u);
    store::clear_fs_failures();
    auto s = state(*f);
    EXPECT_EQ(s.manifest.msg_count, 3u);
    // The flusher counts the record as flushed, since it is in the journal. Without that the next
    // flush would write "one" a second time.
    EXPECT_EQ(s.flushed_count, 3u);
    EXPECT_FALSE(s.rewrite_pending);

    session.messages.push_back(msg(Role::user, "two"));
    flush(f);
    EXPECT_EQ(journal_lines().size(), 4u);
    // The stored count goes from 2 straight to 4, as the next manifest write makes up for the
    // failed one.
    EXPECT_EQ(stored_manifest().msg_count, 4u);
    EXPECT_EQ(loaded(), session.messages);
}

TEST_F(Flush, HookFlushesThroughTheFlusher)
{
    saved_turn();
    auto f = flusher();
    auto hook = flusher_hook(f);
    session.messages.push_back(msg(Role::assistant, "via hook"));
    // The hook is given the session and no clock, so the test compares messages and leaves the
    // times alone.
    hook(session);
    EXPECT_EQ(loaded(), session.messages);
}

TEST_F(Flush, PoisonedLockSkipsFlushAndRollback)
{
    saved_turn();
    auto f = flusher();
    try {
        (void)f->state().with([](TurnFlushState&) { throw std::runtime_error("holder failed"); });
    } catch (const std::runtime_error&) {
    }
    auto before = tree_snapshot(dir.path());
    session.messages.push_back(msg(Role::assistant, "lost"));
    log::Capture capture;
    flush(f);
    // The second flush is skipped and logged just as the first: skipping does not clear the
    // poison.
    flush(f);
    rollback_turn(*f, session, clock);
    EXPECT_EQ(tree_snapshot(dir.path()), before);
    EXPECT_EQ(logged(capture, "tavrin::agent"),
              (std::vector<std::string>{"turn flusher lock poisoned; skip flush",
                                        "turn flusher lock poisoned; skip flush",
                                        "turn flusher lock poisoned; skip disk rollback"}));
}

TEST_F(Flush, RollbackPutsThePreTurnSessionBack)
{
    manifest.committed_epoch = 1;
    session.epoch = 1;
    saved_turn();
    // create_directories returns true when it made the folder, so this also checks that the plain
    // save made no checkpoints folder.
    ASSERT_TRUE(fs::create_directories(session_folder / "checkpoints"));
    dir.write(".tavrin/sessions/abc/checkpoints/epoch-1.json", "{}");
    // The copy to return to is taken before the turn changes anything, and the flusher is made
    // from the same state.
    AgentSession pre_turn = session;
    auto f = flusher();

    // The turn condenses twice, then fails.
    session.messages.push_back(msg(Role::assistant, "work"));
    flush(f);
    session.epoch = 2;
    // No message was added here, so it is the new epoch alone that makes checkpoint 2.
    flush(f);
    session.epoch = 3;
    session.messages.push_back(msg(Role::assistant, "more"));
    flush(f);
    // Looks like the leftover of an interrupted checkpoint write. It is not listed as an epoch, so
    // the list below stops at 3.
    dir.write(".tavrin/sessions/abc/checkpoints/epoch-4.json.tmp", "partial");
    ASSERT_EQ(*list_checkpoint_epochs(session_folder), (std::vector<std::uint32_t>{1, 2, 3}));

    log::Capture capture;
    rollback_turn(*f, pre_turn, clock);
    EXPECT_TRUE(store_warnings(capture).empty());
    EXPECT_EQ(loaded(), pre_turn.messages);
    Manifest m = stored_manifest();
    EXPECT_EQ(m.committed_epoch, 1u);
    EXPECT_EQ(m.msg_count, 2u);
    EXPECT_EQ(*list_checkpoint_epochs(session_folder), (std::vector<std::uint32_t>{1}));
    EXPECT_TRUE(present(session_folder / "checkpoints" / "epoch-4.json.tmp")); // not an epoch that was stored
    auto s = state(*f);
    // The flusher's own state goes back with the disk. Left at epoch 3 and the longer count, it
    // would no longer describe the session just restored.
    EXPECT_EQ(s.flushed_count, 2u);
    EXPECT_EQ(s.last_epoch, 1u);
    EXPECT_EQ(s.committed_at_start, 1u);
}

// A turn over epoch 3 (checkpoints 1 to 3, memory layers) condenses to epoch 4 mid-turn
// and then fails. Mid-turn nothing is pruned; the rollback puts the pre-turn state back
// whole, layers and checkpoints included. When the rollback cannot save, it changes
// nothing more: the mid-turn state stays whole with its checkpoint.
TEST_F(Flush, ARollbackAfterAMovedEpochLeavesOneWholeState)
{
    struct Case {
        const char* name;
        const char* failing; // the file whose open fails during the rollback, or none
    };
    // Each failing case stops the rollback's save at a different file: the next journal, the next
    // layers or the manifest. In the last one the other files may already be written, and the load
    // must still give the mid-turn state.
    for (const Case& c :
         {Case{"saved", nullptr}, Case{"journal not written", "messages.next.jsonl.tmp"},
          Case{"layers not written", "layers.next.json.tmp"}, Case{"manifest not written", "manifest.json.tmp"}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir.path() / ".tavrin");
        session = session_of({msg(Role::system, "sys"), msg(Role::user, "hi"), msg(Role::assistant, "yes")}, 3);
        session.layers = agent::MemoryLayers{};
        session.layers->warm.push_back({"goal 3", {"read"}, {"- keep"}, {"a.txt"}, {"k"}});
        // A new manifest for each case, so that no committed epoch is carried over from the one
        // before.
        manifest = Manifest::create("abc", dir.path(), clock);
        saved_turn();
        // The earlier checkpoints are written by hand, as a save alone makes none. The file of
        // epoch 3 is built from the number 2, the epoch before it, and {0, 2} spans the three
        // messages.
        for (std::uint32_t e = 1; e <= 3; ++e)
            dir.write(".tavrin/sessions/abc/checkpoints/epoch-" + std::to_string(e) + ".json",
                      checkpoint_text(build_checkpoint("abc", e - 1, "goal: g", "full", {0, 2}, clock)));
        const AgentSession pre_turn = session;
        auto f = flusher();

        session.messages = {msg(Role::system, "sys"), msg(Role::user, "[Conversation summary]\ngoal: on")};
        // Messages, layers and epoch all differ from the pre-turn copy, so a load that mixed the
        // two states would fail one of the comparisons below.
        session.layers->warm.push_back({"goal 4", {}, {}, {}, {}});
        session.epoch = 4;
        flush(f);
        const AgentSession mid_turn = session;
        ASSERT_EQ(stored_manifest().committed_epoch, 4u);
        EXPECT_EQ(*list_checkpoint_epochs(session_folder), (std::vector<std::uint32_t>{1, 2, 3, 4}));

        // Set after the flush, so that the mid-turn state is stored without trouble and the
        // failure hits the rollback alone.
        if (c.failing)
            store::inject_fs_failure(store::FsOp::open, c.failing, ENOSPC);
        rollback_turn(*f, pre_turn, clock);
        store::clear_fs_failures();

        auto r = load_session(session_folder, clock);
        ASSERT_TRUE(r && *r);
        const AgentSession& got = (*r)->session;
        const AgentSession& expected = c.failing ? mid_turn : pre_turn;
        EXPECT_EQ(got.messages, expected.messages);
        EXPECT_EQ(got.layers, expected.layers);
        EXPECT_EQ(got.epoch, expected.epoch);
        // Checkpoint 4 goes away only when the rollback saved. After a failed one the manifest
        // still has epoch 4 committed, and a manifest without its checkpoint would not be a whole
        // state.
        EXPECT_EQ(*list_checkpoint_epochs(session_folder),
                  c.failing ? (std::vector<std::uint32_t>{1, 2, 3, 4}) : (std::vector<std::uint32_t>{1, 2, 3}));
    }
}

} // namespace
} // namespace tavrin::persist::test
