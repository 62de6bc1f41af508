/*
 * Saves whole sessions into temporary folders and checks the stored files, their modes and what
 * loads from them. The first tests cover a save that succeeds; the later ones make single
 * filesystem steps fail and compare the folder with the old and the new state. They rest on one
 * order: outputs and staged copies of journal and layers come first, replacing the manifest is the
 * commit, then the staged files move to their usual names and unreferenced outputs are pruned. A
 * failure before the commit must leave the old session loadable, one after it the new session.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <map>

#include "context/context.hpp"
#include "session/layers_file.hpp"
#include "session/load.hpp"
#include "session/outputs.hpp"
#include "session/save.hpp"
#include "session_test_support.hpp"
#include "store/journal.hpp"
#include "store/output_stub.hpp"

namespace tavrin::persist {
namespace {

namespace fs = std::filesystem;
using llm::ChatMessage;
using llm::Content;
using llm::ContentPart;
using llm::Role;
using tavrin::testing::read_text;
using tavrin::testing::TempDir;
using test::present;

// Moves one second on at every reading, so the order of readings shows in the files.
class TickingClock final : public Clock {
public:
    // The tick is taken before it is raised, so the first reading is the fixed time itself and the
    // second is one second later. An additional reading in the save would shift later stamps and
    // break the tests that expect exact times.
    std::chrono::system_clock::time_point now() const override
    {
        return test::fixed_time() + std::chrono::seconds(m_ticks++);
    }
    std::chrono::steady_clock::time_point steady_now() const override { return {}; }

private:
    // Mutable because the clock interface makes now() const, while counting the readings changes
    // the object.
    mutable int m_ticks = 0;
};

// The stored golden files are the exact output for this state, so a change here needs matching
// changes there. It gathers the awkward cases: images alone and between texts, control characters
// and escapes, and an empty list of tool calls beside absent ones.
AgentSession golden_state()
{
    const auto image = ContentPart::image("data:image/png;base64,iVBORw0KGgo=");
    AgentSession s;
    s.messages =
        {
            test::msg(Role::system, "You are a coding agent."),
            ChatMessage{Role::user, Content::parts({ContentPart::text("look at this"), image}), std::nullopt,
                        std::nullopt},
            ChatMessage{Role::user, Content::parts({image}), std::nullopt, std::nullopt},
            ChatMessage{Role::user, Content::parts({ContentPart::text("a"), image, ContentPart::text("b")}),
                        std::nullopt, std::nullopt},
            test::assistant_calls({{"call_1", "read_file"}}, "{\"path\":\"a/b.txt\"}"),
            test::tool_result("call_1",
                              "quote \" backslash \\ tab \t ctl \x01 slash / del \x7f \xe4\xb8\xad\xe6\x96\x87 "
                              "\b\f\r\n end"),
            ChatMessage{Role::assistant, Content::text("done"), std::vector<llm::ToolCall>{}, std::nullopt},
            test::tool_result(
                "call:2/x",
                [] {
        std::string s;
        // 900 times ten digits is 9000 bytes, over the 8192 limit. As message 7 with the id
        // call:2/x it ends up in outputs/call_2_x-7.txt.
        for (int i = 0; i < 900; ++i)
            s += "0123456789";
        return s;
                }()),
    };
    agent::MemoryLayers layers;
    // Quotes, multi-byte text and empty lists are mixed so that the layers file shows how each is
    // written.
    layers.warm.push_back({"fix the \"build\"", {"read_file a.txt"}, {}, {"a.txt", "b/c.rs"}, {"build", "fix"}});
    layers.warm.push_back({"\xe7\xac\xac\xe4\xba\x8c", {}, {"- use x"}, {}, {}});
    layers.cold.push_back({"old; older", "(no conclusion)", {"k"}});
    s.layers = layers;
    s.epoch = 3;
    return s;
}

// None of the folders below the temporary one exists yet, so a save to this path must create each
// level itself.
fs::path session_of(const TempDir& dir)
{
    return dir.path() / "work/.tavrin/sessions/abc";
}

TEST(Save, WritesLayersOutputsJournalAndManifestInTheirExactForms)
{
    TempDir dir;
    const fs::path folder = session_of(dir);
    const AgentSession state = golden_state();
    const AgentSession before = state;
    // Created an hour before the save's clock starts, so a save that overwrote created_at would
    // show.
    Manifest manifest =
        Manifest::create("abc", dir.path() / "work", ManualClock(test::fixed_time() - std::chrono::hours(1)));
    // Set by hand to show that a save carries this field over and neither clears nor recomputes
    // it.
    manifest.restore_degraded = "checkpoint_fallback";
    const Manifest passed = manifest;

    TickingClock clock;
    ASSERT_TRUE(save_session(folder, state, manifest, clock));

    EXPECT_EQ(read_text(folder / "messages.jsonl"), test::golden("journal.jsonl"));
    EXPECT_EQ(read_text(folder / "layers.json"), test::golden("layers.json"));
    EXPECT_EQ(read_text(folder / "outputs/call_2_x-7.txt"), llm::first_text(state.messages[7].content));
    EXPECT_EQ(state, before);

    // Counters from the in-memory messages; the clock's second reading is updated_at.
    EXPECT_EQ(manifest.msg_count, 8u);
    // Counted on the full texts. An estimate from the journal would see a stub with at most 480
    // characters of preview in place of the 9000-byte result.
    EXPECT_EQ(manifest.estimated_tokens, agent::estimate_tokens(state.messages));
    EXPECT_EQ(manifest.committed_epoch, 3u);
    // The fixed time is 08:15:42, so the second reading gives :43.
    EXPECT_EQ(manifest.updated_at, "2025-03-01T08:15:43Z");
    for (auto field : {&Manifest::session_id, &Manifest::work_dir, &Manifest::created_at})
        EXPECT_EQ(manifest.*field, passed.*field);
    EXPECT_EQ(manifest.version, passed.version);
    EXPECT_EQ(manifest.restore_degraded, passed.restore_degraded);
    EXPECT_EQ(read_text(folder / "manifest.json"), manifest_text(manifest));

    // Everything is private to the user.
    for (const fs::path& p :
         {dir.path() / "work/.tavrin", dir.path() / "work/.tavrin/sessions", folder, folder / "outputs"})
        EXPECT_EQ(test::mode_of(p), 0700u) << p;
    for (const char* f : {"messages.jsonl", "layers.json", "manifest.json", "outputs/call_2_x-7.txt"})
        EXPECT_EQ(test::mode_of(folder / f), 0600u) << f;
    // Neither the temporaries of the single writes nor the staged copies may outlast a save that
    // succeeded.
    for (const char* f : {"messages.jsonl.tmp", "layers.json.tmp", "manifest.json.tmp", "messages.next.jsonl",
                          "layers.next.json", "messages.next.jsonl.tmp", "layers.next.json.tmp"})
        EXPECT_FALSE(present(folder / f)) << f;
}

TEST(Save, TheJournalReadsBackToTheConversationWithOutputsPutBack)
{
    TempDir dir;
    const AgentSession state = golden_state();
    Manifest manifest = Manifest::create("abc", dir.path());
    ASSERT_TRUE(save_session(session_of(dir), state, manifest));

    std::vector<ChatMessage> read;
    auto folder = store::StoreFolder::open(session_of(dir), store::Create::no);
    ASSERT_TRUE(folder);
    ASSERT_TRUE(
        store::read_journal_lines(*folder, "messages.jsonl", [&](const store::JournalLine& line) -> Result<void> {
            // A record that does not parse ends the reading with its error, so the assertion
            // around the call fails instead of the line being dropped.
            read.push_back(TRY(store::parse_jsonl_record(line.text)).message);
            return {};
        }));
    // Before inlining, message 7 still holds its stub. Without this check the test would also pass
    // if the output had never left the journal.
    EXPECT_NE(read[7], state.messages[7]);
    inline_external_outputs(session_of(dir), read);

    // Images are not stored in the journal, so the expected conversation is the original with its
    // image parts stripped.
    std::vector<ChatMessage> expected = state.messages;
    for (auto& m : expected)
        store::strip_image_parts(m);
    EXPECT_EQ(read, expected);
    EXPECT_EQ(load_layers(session_of(dir), manifest.committed_epoch), *state.layers);
}

TEST(Save, OnlyToolResultsOverTheLimitAreExternalised)
{
    TempDir dir;
    AgentSession state;
    const std::string exact(8192, 'e'), over(8193, 'o');
    const std::string stub = "[external:outputs/x-0.txt]\n" + std::string(9000, 's');
    state.messages = {test::tool_result("a", exact), test::tool_result("b", over), test::msg(Role::user, over),
                      test::msg(Role::assistant, over), test::tool_result("c", stub)};
    Manifest manifest = Manifest::create("abc", dir.path());
    ASSERT_TRUE(save_session(session_of(dir), state, manifest));

    std::vector<std::string> files;
    // x-0.txt is not among the files: a result that already is a stub is journalled as it stands,
    // whatever its length and whether or not its file exists.
    for (const auto& e : fs::directory_iterator(session_of(dir) / "outputs"))
        files.push_back(e.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"b-1.txt"});
    std::string journal = read_text(session_of(dir) / "messages.jsonl");
    // The encoded string includes its quotes, so a match proves that the complete text is there
    // and not just a beginning of it.
    EXPECT_NE(journal.find(dump_json(Json(exact))), std::string::npos);
    EXPECT_NE(journal.find(dump_json(Json(store::external_stub("b-1.txt", over)))), std::string::npos);
    EXPECT_NE(journal.find(dump_json(Json(stub))), std::string::npos);
}

TEST(Save, EmptyStatesAndRemovedMessagesLeaveNoOrphans)
{
    TempDir dir;
    const fs::path folder = session_of(dir);
    AgentSession state;
    state.messages = {test::tool_result("a", std::string(9000, 'a')), test::tool_result("b", std::string(9000, 'b'))};
    Manifest manifest = Manifest::create("abc", dir.path());
    ASSERT_TRUE(save_session(folder, state, manifest));
    dir.write("work/.tavrin/sessions/abc/outputs/notes.md", "mine");
    // Replaced by hand with text a save would not produce here, so any write to the layers file
    // shows at the end of the test.
    dir.write("work/.tavrin/sessions/abc/layers.json", "{\"version\":1}");
    EXPECT_TRUE(present(folder / "outputs/a-0.txt"));

    // A roll-back drops the first result: its file goes, the second is rewritten.
    state.messages.erase(state.messages.begin());
    ASSERT_TRUE(save_session(folder, state, manifest));
    EXPECT_FALSE(present(folder / "outputs/a-0.txt"));
    EXPECT_FALSE(present(folder / "outputs/b-1.txt"));
    EXPECT_EQ(read_text(folder / "outputs/b-0.txt"), std::string(9000, 'b'));

    state.messages.clear();
    ASSERT_TRUE(save_session(folder, state, manifest));
    // An empty conversation still has a journal, an empty one; a missing file would mean something
    // else to the loader.
    EXPECT_EQ(read_text(folder / "messages.jsonl"), "");
    EXPECT_EQ(manifest.msg_count, 0u);
    EXPECT_FALSE(present(folder / "outputs/b-0.txt"));
    EXPECT_TRUE(present(folder / "outputs/notes.md"));
    // Without layers in memory the stored file is left as it is.
    EXPECT_EQ(read_text(folder / "layers.json"), "{\"version\":1}");
}

TEST(Save, RepeatedSavesDifferOnlyInTheirTimeStamps)
{
    TempDir dir;
    const AgentSession state = golden_state();
    ManualClock clock(test::fixed_time());
    // One hour earlier than the first save, so created_at differs from the stamp that is replaced
    // below and has to stay equal in both runs.
    Manifest manifest = Manifest::create("abc", dir.path(), ManualClock(test::fixed_time() - std::chrono::hours(1)));
    auto files = [&] {
        std::map<std::string, std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(session_of(dir)))
            if (e.is_regular_file())
                out[e.path().lexically_relative(session_of(dir)).string()] = read_text(e.path());
        return out;
    };
    ASSERT_TRUE(save_session(session_of(dir), state, manifest, clock));
    auto first = files();
    // Thirty hours from 08:15:42 on the first of March is 14:15:42 on the second, so the date
    // changes along with the time.
    clock.advance(std::chrono::hours(30));
    ASSERT_TRUE(save_session(session_of(dir), state, manifest, clock));
    auto second = files();

    const std::string then = "2025-03-01T08:15:42Z", later = "2025-03-02T14:15:42Z";
    ASSERT_EQ(first.size(), 4u); // journal, manifest, layers, one output
    // Replacing the old stamp everywhere must give the second save's bytes, so journal lines are
    // stamped anew at each save. The binding copies each entry and leaves the map alone. A file
    // missing from the second save reads as empty text and fails the comparison.
    for (auto [name, text] : first) {
        for (size_t at = 0; (at = text.find(then, at)) != std::string::npos; at += later.size())
            text.replace(at, then.size(), later);
        EXPECT_EQ(second[name], text) << name;
    }
}

// ---- a failure at each step of the save order -----------------------------------------

struct Snapshot {
    // The three files are held as raw text, to be compared byte for byte; of the outputs the names
    // are enough.
    std::string journal, manifest, layers;
    std::vector<std::string> outputs;
};

Snapshot snapshot(const fs::path& folder)
{
    Snapshot s;
    auto text = [&](const char* name) {
        // The marker keeps a missing file apart from an empty one, which is a valid journal.
        return present(folder / name) ? read_text(folder / name) : std::string("<absent>");
    };
    s.journal = text("messages.jsonl");
    s.manifest = text("manifest.json");
    s.layers = text("layers.json");
    if (fs::is_directory(folder / "outputs"))
        for (const auto& e : fs::directory_iterator(folder / "outputs"))
            s.outputs.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before any comparison.
    std::sort(s.outputs.begin(), s.outputs.end());
    return s;
}

// Stores one output, c1-1.txt. B uses c2-2.txt and c3-3.txt, so a list of names shows at once
// which save a file came from. Each state has one warm entry, which lets a count tell loaded
// layers from none.
AgentSession state_a()
{
    AgentSession s;
    s.messages = {test::msg(Role::system, "sys"), test::tool_result("c1", std::string(9000, 'A'))};
    s.layers = agent::MemoryLayers{};
    s.layers->warm.push_back({"goal a", {}, {}, {}, {}});
    s.epoch = 1;
    return s;
}

AgentSession state_b()
{
    AgentSession s;
    s.messages = {test::msg(Role::system, "sys"), test::msg(Role::user, "go"),
                  test::tool_result("c2", std::string(9000, 'B')), test::tool_result("c3", std::string(9000, 'C'))};
    s.layers = agent::MemoryLayers{};
    s.layers->warm.push_back({"goal b", {}, {}, {}, {}});
    s.epoch = 2;
    return s;
}

TEST(Save, AFailureAtEachStepLeavesTheLaterFilesAsTheyWere)
{
    // `staged`: the manifest of B that still names its staged files (a failure after
    // the commit): B loads, although the usual files are not all B's yet.
    enum Source { old_files, new_files, staged };
    // One row makes one step fail during a save of B over A and gives the state right after it.
    // The name is the last path component the operation works on; for a rename that is the target.
    struct Case {
        const char* what;
        store::FsOp op;
        const char* name;
        bool save_fails;
        Source layers, journal, manifest;
        std::vector<std::string> outputs;
        const char* warning;       // the one expected warning, or null
        bool drop_outputs = false; // start without an outputs folder
    };
    // The rows follow a save from staging to pruning. A failed layers write or prune costs a
    // warning and the save succeeds; the other rows return the error. The outputs lists show how
    // far it came: with c3-3.txt.tmp failing, c2-2.txt is already written, and c1-1.txt remains
    // because pruning was not reached. The outputs folder row must start without that folder, or
    // mkdir would have nothing to do.
    const std::vector<Case> cases = {
        {"layers",
         store::FsOp::rename,
         "layers.next.json",
         false,
         old_files,
         new_files,
         new_files,
         {"c2-2.txt", "c3-3.txt"},
         "layers.json write failed; messages still authoritative e=No space left on device (os error 28)"},
        {"outputs folder", store::FsOp::mkdir, "outputs", true, old_files, old_files, old_files, {}, nullptr, true},
        {"an output",
         store::FsOp::write,
         "c3-3.txt.tmp",
         true,
         old_files,
         old_files,
         old_files,
         {"c1-1.txt", "c2-2.txt", "c3-3.txt.tmp"},
         nullptr},
        {"journal",
         store::FsOp::rename,
         "messages.next.jsonl",
         true,
         old_files,
         old_files,
         old_files,
         {"c1-1.txt", "c2-2.txt", "c3-3.txt"},
         nullptr},
        {"manifest",
         store::FsOp::rename,
         "manifest.json",
         true,
         old_files,
         old_files,
         old_files,
         {"c1-1.txt", "c2-2.txt", "c3-3.txt"},
         nullptr},
        {"the journal moved into place",
         store::FsOp::rename,
         "messages.jsonl",
         true,
         old_files,
         old_files,
         staged,
         {"c1-1.txt", "c2-2.txt", "c3-3.txt"},
         nullptr},
        {"the layers moved into place",
         store::FsOp::rename,
         "layers.json",
         true,
         old_files,
         new_files,
         staged,
         {"c1-1.txt", "c2-2.txt", "c3-3.txt"},
         nullptr},
        {"pruning",
         store::FsOp::list,
         "outputs",
         false,
         new_files,
         new_files,
         new_files,
         {"c1-1.txt", "c2-2.txt", "c3-3.txt"},
         "orphan outputs prune after save failed e=No space left on device (os error 28)"},
    };

    // What a save of B over A writes when nothing fails.
    TempDir reference;
    // A fixed clock and the fixed work folder /w make the files of different temporary folders
    // comparable byte for byte.
    const ManualClock clock(test::fixed_time());
    Manifest ref_manifest = Manifest::create("abc", "/w", clock);
    ASSERT_TRUE(save_session(reference.path() / "s", state_a(), ref_manifest, clock));
    const Snapshot old_snap = snapshot(reference.path() / "s");
    ASSERT_TRUE(save_session(reference.path() / "s", state_b(), ref_manifest, clock));
    const Snapshot new_snap = snapshot(reference.path() / "s");
    // If the old and new files were equal, the comparisons in the loop could not tell which state
    // was left.
    ASSERT_NE(old_snap.journal, new_snap.journal);
    ASSERT_NE(old_snap.manifest, new_snap.manifest);
    ASSERT_NE(old_snap.layers, new_snap.layers);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::FaultGuard guard;
        TempDir dir;
        const fs::path folder = dir.path() / "s";
        Manifest manifest = Manifest::create("abc", "/w", clock);
        ASSERT_TRUE(save_session(folder, state_a(), manifest, clock));

        if (c.drop_outputs)
            fs::remove_all(folder / "outputs");
        // Armed after A is saved, so the failure hits the save of B.
        store::inject_fs_failure(c.op, c.name, ENOSPC);
        log::Capture capture;
        auto r = save_session(folder, state_b(), manifest, clock);
        EXPECT_EQ(!r.has_value(), c.save_fails) << (r ? "" : r.error().message);
        if (!r) {
            EXPECT_EQ(r.error().message, "No space left on device (os error 28)");
        }

        Snapshot got = snapshot(folder);
        EXPECT_EQ(got.layers, c.layers == new_files ? new_snap.layers : old_snap.layers);
        EXPECT_EQ(got.journal, c.journal == new_files ? new_snap.journal : old_snap.journal);
        if (c.manifest == staged) {
            // The manifest in this state matches neither reference, since it still names the
            // staged files, so its fields are checked instead of its bytes.
            auto stored = parse_manifest(got.manifest);
            ASSERT_TRUE(stored);
            EXPECT_EQ(stored->journal_file, "messages.next.jsonl");
            EXPECT_EQ(stored->layers_file, "layers.next.json");
            EXPECT_EQ(stored->committed_epoch, 2u);
            // The load has to follow those staged names: in the journal row messages.jsonl still
            // holds A, yet B must come back.
            auto loaded = load_session(folder, clock);
            ASSERT_TRUE(loaded && *loaded);
            auto want = load_session(reference.path() / "s", clock);
            ASSERT_TRUE(want && *want);
            EXPECT_EQ((*loaded)->session.messages, (*want)->session.messages);
            EXPECT_EQ((*loaded)->session.layers, state_b().layers);
        } else {
            EXPECT_EQ(got.manifest, c.manifest == new_files ? new_snap.manifest : old_snap.manifest);
        }
        EXPECT_EQ(got.outputs, c.outputs);
        // Layers saved under an epoch the manifest never recorded are not loaded.
        auto committed = parse_manifest(got.manifest).value().committed_epoch;
        bool uncommitted = c.layers == new_files && c.manifest == old_files;
        // In the layers row the file on disk is still A's, saved under epoch 1, while the manifest
        // has committed epoch 2. It loads all the same, so an older epoch is accepted.
        EXPECT_EQ(load_layers(folder, committed).warm.size(), uncommitted ? 0u : 1u);
        // Nothing a save stages is named once the save got through.
        if (r) {
            EXPECT_FALSE(present(folder / "messages.next.jsonl"));
            EXPECT_FALSE(present(folder / "layers.next.json"));
        }
        auto warnings = test::store_warnings(capture);
        if (c.warning) {
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_EQ(warnings[0], c.warning);
        } else {
            EXPECT_TRUE(warnings.empty());
        }

        // The next save without a failure puts everything in order.
        store::clear_fs_failures();
        ASSERT_TRUE(save_session(folder, state_b(), manifest, clock));
        Snapshot healed = snapshot(folder);
        EXPECT_EQ(healed.journal, new_snap.journal);
        EXPECT_EQ(healed.manifest, new_snap.manifest);
        EXPECT_EQ(healed.layers, new_snap.layers);
        // Comparing the outputs too shows that leftovers such as c3-3.txt.tmp and c1-1.txt are
        // cleared by the next good save.
        EXPECT_EQ(healed.outputs, new_snap.outputs);
    }
}

// ---- every write of a save failing in turn, judged by what loads afterwards ---------

std::string large_text(std::string_view word, int lines)
{
    // Numbered lines make any cut or mixed text visible, and the multi-byte characters test the
    // handling of UTF-8. A line has at least 31 bytes for the shortest word, so 400 of them come
    // to over 12000 and pass the 8192 limit.
    std::string s;
    for (int i = 0; i < lines; ++i)
        s += fmt::format("{} {} — línea número {} ✓\n", word, i, i * 7);
    return s;
}

// A: a finished turn whose two results are stored outside the journal.
AgentSession before_save()
{
    // The results stand at positions 3 and 4, so their files are c1-3.txt and c2-4.txt.
    AgentSession s;
    s.messages = {test::msg(Role::system, "sys"), test::msg(Role::user, "go"),
                  test::assistant_calls({{"c1", "read_file"}, {"c2", "run"}}),
                  test::tool_result("c1", large_text("uno", 400)), test::tool_result("c2", large_text("dos", 500))};
    s.layers = agent::MemoryLayers{};
    s.epoch = 1;
    return s;
}

// B over A: the first output unchanged, the second one's name now holding another text
// (a retried call at the same place), and a new output further on.
AgentSession after_save()
{
    AgentSession s = before_save();
    // Same id and same position as in A, so the name is again c2-4.txt although the text differs.
    // This is the clash that the save must resolve without harming A's journal.
    s.messages[4] = test::tool_result("c2", large_text("tres", 600));
    s.messages.push_back(test::msg(Role::user, "more"));
    s.messages.push_back(test::assistant_calls({{"c3", "read_file"}}));
    // Position 7, hence c3-7.txt, a name A does not use.
    s.messages.push_back(test::tool_result("c3", large_text("cuatro", 700)));
    s.layers->warm.push_back({"goal b", {}, {}, {}, {}});
    s.epoch = 2;
    return s;
}

TEST(Save, EveryFailedWriteLeavesTheOldOrTheNewSessionWhole)
{
    const AgentSession a = before_save(), b = after_save();
    const ManualClock clock(test::fixed_time());
    // No warning is accepted either: a stub whose file is missing would load with one, and that
    // would already be a damaged session.
    auto load = [&](const fs::path& folder) {
        log::Capture capture;
        auto r = load_session(folder, clock);
        EXPECT_TRUE(r && *r) << (r ? "nothing stored" : r.error().message);
        EXPECT_EQ(test::store_warnings(capture), std::vector<std::string>{});
        return r && *r ? (*r)->session.messages : std::vector<ChatMessage>{};
    };

    struct Fault {
        store::FsOp op;
        std::string name;
    };
    std::vector<Fault> faults;
    // Each file is written as a .tmp and then renamed, so four operations fail on the temporary
    // and the rename on the final name. Six files with five faults make 30; three direct writes to
    // outputs and the four steps after the commit bring it to 37.
    for (std::string file :
         {"layers.next.json", "c1-3.txt", "c2-4.txt", "c3-7.txt", "messages.next.jsonl", "manifest.json"}) {
        for (store::FsOp op : {store::FsOp::open, store::FsOp::write, store::FsOp::sync, store::FsOp::close})
            faults.push_back({op, file + ".tmp"});
        faults.push_back({store::FsOp::rename, file});
        // Written in place, an output would fail under its own name.
        if (file.starts_with("c"))
            faults.push_back({store::FsOp::write, file});
    }
    // After the commit: the staged files moved over the usual names.
    faults.push_back({store::FsOp::rename, "messages.jsonl"});
    faults.push_back({store::FsOp::rename, "layers.json"});
    // These last two hit pruning, which comes after the commit and does not make the save fail, so
    // B is expected to load.
    faults.push_back({store::FsOp::list, "outputs"});
    faults.push_back({store::FsOp::unlink, "c2-4.txt"});

    // A saved once, copied for each case.
    TempDir dir;
    const fs::path saved_a = dir.path() / "a";
    Manifest manifest_a = Manifest::create("abc", "/w", clock);
    ASSERT_TRUE(save_session(saved_a, a, manifest_a, clock));
    ASSERT_EQ(load(saved_a), a.messages);

    int n = 0;
    for (const auto& f : faults) {
        SCOPED_TRACE(fmt::format("op {} on {}", static_cast<int>(f.op), f.name));
        test::FaultGuard guard;
        const fs::path folder = dir.path() / std::to_string(n++);
        // Each case starts from its own copy, so what one failure leaves behind can't affect the
        // next.
        fs::copy(saved_a, folder, fs::copy_options::recursive);
        // A copy as well, because a successful save updates the manifest it is given.
        Manifest manifest = manifest_a;

        store::inject_fs_failure(f.op, f.name, ENOSPC);
        auto saved = save_session(folder, b, manifest, clock);
        // Cleared before loading, so that the loads and the next save run on a working filesystem.
        store::clear_fs_failures();
        // Until the manifest names the new state the old one stands; once it does, the new one.
        bool committed =
            saved || (f.op == store::FsOp::rename && (f.name == "messages.jsonl" || f.name == "layers.json"));
        EXPECT_EQ(load(folder), committed ? b.messages : a.messages);

        // The next save puts everything in order, leftovers of the failed one removed.
        ASSERT_TRUE(save_session(folder, b, manifest, clock));
        EXPECT_EQ(load(folder), b.messages);
        std::vector<std::string> outputs;
        for (const auto& e : fs::directory_iterator(folder / "outputs"))
            outputs.push_back(e.path().filename().string());
        std::sort(outputs.begin(), outputs.end());
        // Both lists are right. If the failed save never committed, A's journal still names
        // c2-4.txt at the second save, so the new text goes inline and the old file is pruned. If
        // the first save had gone through, the name is free by then and the second save writes the
        // file.
        EXPECT_TRUE(outputs == (std::vector<std::string>{"c1-3.txt", "c3-7.txt"}) ||
                    outputs == (std::vector<std::string>{"c1-3.txt", "c2-4.txt", "c3-7.txt"}))
            << fmt::format("{}", fmt::join(outputs, " "));
    }
}

// A name the journal on disk still uses for other bytes is never overwritten: the new
// text stays in the journal line until the name is free, and an unchanged output is
// not written again.
TEST(Save, AnOutputTheStoredJournalStillNamesIsNeverRewritten)
{
    TempDir dir;
    const fs::path folder = dir.path() / "s";
    const AgentSession a = before_save(), b = after_save();
    Manifest manifest = Manifest::create("abc", "/w");
    ASSERT_TRUE(save_session(folder, a, manifest));
    const std::string old_second = read_text(folder / "outputs/c2-4.txt");
    auto first_time = fs::last_write_time(folder / "outputs/c1-3.txt");
    // Set back by an hour so that a rewrite shows as a changed time, even if the filesystem's time
    // stamps are coarse.
    fs::last_write_time(folder / "outputs/c1-3.txt", first_time - std::chrono::hours(1));

    // Failing the journal's replacement keeps A's journal, which needs the old file.
    {
        // The guard ends with this block, because the next save needs the same rename to work.
        test::FaultGuard guard;
        store::inject_fs_failure(store::FsOp::rename, "messages.next.jsonl", ENOSPC);
        ASSERT_FALSE(save_session(folder, b, manifest));
    }
    EXPECT_EQ(read_text(folder / "outputs/c2-4.txt"), old_second);
    EXPECT_EQ(fs::last_write_time(folder / "outputs/c1-3.txt"), first_time - std::chrono::hours(1));

    ASSERT_TRUE(save_session(folder, b, manifest));
    std::string journal = read_text(folder / "messages.jsonl");
    // A's journal was still the stored one when this save began, so c2-4.txt was taken and the
    // text had to go into the journal line in spite of its size.
    EXPECT_NE(journal.find(dump_json(Json(llm::first_text(b.messages[4].content)))), std::string::npos);
    EXPECT_FALSE(present(folder / "outputs/c2-4.txt")); // the old text went with the old journal
    // Nothing has changed in the session, but the stored journal no longer names c2-4.txt, so this
    // save can move the text out to that file.
    ASSERT_TRUE(save_session(folder, b, manifest));
    EXPECT_EQ(read_text(folder / "outputs/c2-4.txt"), llm::first_text(b.messages[4].content));
    EXPECT_EQ(fs::last_write_time(folder / "outputs/c1-3.txt"), first_time - std::chrono::hours(1));
}

TEST(Save, ASessionFolderThatCannotBeMadeWritesNothing)
{
    test::FaultGuard guard;
    TempDir dir;
    // Fails in the middle of the path: .tavrin comes before this level and the session folder
    // after it.
    store::inject_fs_failure(store::FsOp::mkdir, "sessions", EACCES);
    Manifest manifest = Manifest::create("abc", dir.path());
    const Manifest passed = manifest;
    auto r = save_session(session_of(dir), golden_state(), manifest);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Permission denied (os error 13)");
    EXPECT_FALSE(present(dir.path() / "work/.tavrin/sessions"));
    // The caller's manifest must not change on this failure, or its counters and epoch would
    // describe a state that was never stored.
    EXPECT_EQ(manifest, passed);
}

} // namespace
} // namespace tavrin::persist
