// Loading a session: the normal path with outputs put back and blocks repaired, bad
// journal lines skipped, the checkpoint fallback, and that a load never writes.

#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "context/context.hpp"
#include "context/context_repair.hpp"
#include "session/checkpoint.hpp"
#include "session/checkpoint_store.hpp"
#include "session/load.hpp"
#include "session/save.hpp"
#include "store/journal.hpp"
#include "store_test_support.hpp"

namespace tavrin::persist::test {
namespace {

namespace fs = std::filesystem;
using llm::Role;
using tavrin::testing::read_text;

class Load : public StoredSessionTest {
protected:
    void write(const std::string& name, const std::string& content)
    {
        dir.write((fs::path(".tavrin/sessions/abc") / name).string(), content);
    }

    static std::string line(const llm::ChatMessage& m)
    {
        return dump_json(store::jsonl_record_json(store::JsonlRecord{"2025-03-01T08:15:42Z", m})) + "\n";
    }

    void save(const AgentSession& s)
    {
        auto saved = save_session(session, s, manifest, clock);
        ASSERT_TRUE(saved) << saved.error().message;
    }

    void checkpoint(std::uint32_t epoch, std::string summary)
    {
        write("checkpoints/epoch-" + std::to_string(epoch) + ".json",
              checkpoint_text(build_checkpoint("abc", epoch - 1, summary, "full", {0, 3}, clock)));
    }

    std::vector<llm::ChatMessage> loaded_messages()
    {
        auto r = load_session(session, clock);
        EXPECT_TRUE(r && *r);
        return r && *r ? (*r)->session.messages : std::vector<llm::ChatMessage>{};
    }
};

// The manifest is the commit of a save: while it names the staged files of its state
// (a save cut between its commit and its renames) the load reads those; a manifest
// without the names (every session stored before staging) reads the usual files, and
// no other name is ever followed.
TEST_F(Load, ALoadReadsTheFilesOfTheManifestsState)
{
    const std::string old_journal = line(msg(Role::system, "sys")) + line(msg(Role::user, "old"));
    const std::string new_journal = line(msg(Role::system, "sys")) + line(msg(Role::user, "new"));
    const std::string old_layers =
        R"({"version":1,"warm":[{"epoch":1,"entry":{"user_goal":"old goal","tool_summaries":[],"decisions":[],"files":[],"keywords":[]}}]})";
    const std::string new_layers =
        R"({"version":1,"warm":[{"epoch":1,"entry":{"user_goal":"new goal","tool_summaries":[],"decisions":[],"files":[],"keywords":[]}}]})";
    auto manifest_with = [](const std::string& extra) {
        return R"({"version":1,"session_id":"abc","work_dir":"/w","committed_epoch":1,"msg_count":2,)"
               R"("estimated_tokens":3,"created_at":"2025-03-01T08:15:42Z","updated_at":"2025-03-01T08:15:42Z")" +
               extra + "}";
    };
    struct Case {
        const char* what;
        std::string extra; // manifest members
        bool staged_files; // the staged files are there
        std::string user, goal;
    };
    const Case cases[] = {
        {"a manifest of before staging", "", true, "old", "old goal"},
        {"both staged and there", R"(,"journal_file":"messages.next.jsonl","layers_file":"layers.next.json")", true,
         "new", "new goal"},
        {"named but moved into place already",
         R"(,"journal_file":"messages.next.jsonl","layers_file":"layers.next.json")", false, "old", "old goal"},
        {"only the journal staged", R"(,"journal_file":"messages.next.jsonl")", true, "new", "old goal"},
        {"names that are not the staged ones", R"(,"journal_file":"outputs/x.txt","layers_file":"../layers.json")",
         true, "old", "old goal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir.path() / ".tavrin");
        write("manifest.json", manifest_with(c.extra));
        write("messages.jsonl", old_journal);
        write("layers.json", old_layers);
        write("outputs/x.txt", new_journal);
        if (c.staged_files) {
            write("messages.next.jsonl", new_journal);
            write("layers.next.json", new_layers);
        }
        auto r = load_session(session, clock);
        ASSERT_TRUE(r && *r) << (r ? "nothing" : r.error().message);
        ASSERT_EQ((*r)->session.messages.size(), 2u);
        EXPECT_EQ(llm::first_text((*r)->session.messages[1].content), c.user);
        ASSERT_TRUE((*r)->session.layers);
        ASSERT_EQ((*r)->session.layers->warm.size(), 1u);
        EXPECT_EQ((*r)->session.layers->warm[0].user_goal, c.goal);
    }

    // The next save moves a committed staged state into place before it stages its own.
    fs::remove_all(dir.path() / ".tavrin");
    write("manifest.json", manifest_with(R"(,"journal_file":"messages.next.jsonl","layers_file":"layers.next.json")"));
    write("messages.jsonl", old_journal);
    write("layers.json", old_layers);
    write("messages.next.jsonl", new_journal);
    write("layers.next.json", new_layers);
    auto r = load_session(session, clock);
    ASSERT_TRUE(r && *r);
    Manifest m = (*r)->manifest;
    AgentSession next = (*r)->session;
    next.messages.push_back(msg(Role::assistant, "more"));
    ASSERT_TRUE(save_session(session, next, m, clock));
    EXPECT_FALSE(fs::exists(session / "messages.next.jsonl"));
    EXPECT_FALSE(fs::exists(session / "layers.next.json"));
    EXPECT_EQ(loaded_messages(), next.messages);
    auto stored = parse_manifest(read_text(session / "manifest.json"));
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->journal_file);
    EXPECT_FALSE(stored->layers_file);
}

TEST_F(Load, NormalLoadFillsEveryField)
{
    AgentSession s =
        session_of({msg(Role::system, "sys"), msg(Role::user, "hi"),
                    assistant_calls({{"c1", "read_file"}, {"c2", "list_directory"}}), tool_result("c2", "listing")},
                   4);
    s.layers = agent::MemoryLayers{};
    s.layers->warm.push_back(agent::CompressedTurn{"goal", {}, {}, {}, {"k"}});
    save(s);

    auto r = load_session(session, clock);
    ASSERT_TRUE(r && *r);
    const LoadedSession& loaded = **r;
    EXPECT_EQ(loaded.manifest, *parse_manifest(read_text(session / "manifest.json")));
    EXPECT_EQ(loaded.session.epoch, 4u);
    EXPECT_EQ(loaded.session.iteration, 0u);
    EXPECT_EQ(loaded.session.token_estimate, agent::estimate_tokens(s.messages));
    ASSERT_TRUE(loaded.session.layers);
    EXPECT_EQ(loaded.session.layers->warm, s.layers->warm);
    // The missing result of c1 is stood in for, in call order.
    std::vector<llm::ChatMessage> expected = s.messages;
    agent::repair_tool_call_blocks(expected);
    ASSERT_EQ(loaded.session.messages.size(), 5u);
    EXPECT_EQ(loaded.session.messages, expected);
    EXPECT_EQ(llm::first_text(loaded.session.messages[3].content), "[tool result unavailable]");
}

// A load tells when its messages are not the journal's records, even where the count
// came out the same: a flush after it must not append to the other list.
TEST_F(Load, ReportsWhetherTheMessagesDifferFromTheJournal)
{
    using Messages = std::vector<llm::ChatMessage>;
    const llm::ChatMessage sys = msg(Role::system, "sys"), hi = msg(Role::user, "hi");
    struct Case {
        const char* what;
        Messages stored;
        std::string extra_line; // appended to the journal as it is
        bool repaired;
    };
    const std::vector<Case> cases = {
        {"well formed",
         {sys, hi, assistant_calls({{"c1", "run"}}), tool_result("c1", "r"), msg(Role::assistant, "ok")},
         "",
         false},
        {"an output put back",
         {sys, assistant_calls({{"c1", "run"}}), tool_result("c1", std::string(9000, 'o'))},
         "",
         false},
        {"merged and stubbed, same count",
         {sys, hi, assistant_calls({{"c1", "run"}, {"c2", "run"}}), msg(Role::assistant, "b"), tool_result("c1", "r")},
         "",
         true},
        {"results reordered",
         {sys, assistant_calls({{"c1", "run"}, {"c2", "run"}}), tool_result("c2", "2"), tool_result("c1", "1")},
         "",
         true},
        {"an orphan result dropped", {sys, hi, tool_result("c9", "stray")}, "", true},
        {"a bad line skipped", {sys, hi}, "{broken\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(session);
        save(session_of(c.stored));
        if (!c.extra_line.empty())
            dir.write(".tavrin/sessions/abc/messages.jsonl", read_text(session / "messages.jsonl") + c.extra_line);
        auto r = load_session(session, clock);
        ASSERT_TRUE(r && *r);
        EXPECT_EQ((*r)->repaired, c.repaired);
        if (!c.repaired) {
            EXPECT_EQ((*r)->session.messages, c.stored);
        }
    }
    EXPECT_EQ(load_session(session, clock)->value().session.messages.size(), 2u);

    // The checkpoint fallback is never the journal's list.
    fs::remove(session / "messages.jsonl");
    checkpoint(1, "goal: g");
    auto fallback = load_session(session, clock);
    ASSERT_TRUE(fallback && *fallback);
    EXPECT_TRUE((*fallback)->repaired);
}

TEST_F(Load, AbsentWithoutManifestEvenWithCheckpoints)
{
    log::Capture capture;
    EXPECT_FALSE(*load_session(session, clock)); // no folder at all
    checkpoint(1, "goal: g");
    write("messages.jsonl", line(msg(Role::user, "hi")));
    EXPECT_FALSE(*load_session(session, clock));
    EXPECT_TRUE(store_warnings(capture).empty());
}

TEST_F(Load, LinksAreNeverFollowed)
{
    save(session_of({msg(Role::user, "real")}));
    fs::path linked = dir.path() / ".tavrin" / "sessions" / "link";
    fs::create_directory_symlink(session, linked);
    auto through_link = load_session(linked, clock);
    ASSERT_FALSE(through_link); // refused, and not taken for a new session either

    // A journal that is a link counts as missing: the fallback, here without checkpoints.
    fs::rename(session / "messages.jsonl", dir.path() / "elsewhere.jsonl");
    fs::create_symlink(dir.path() / "elsewhere.jsonl", session / "messages.jsonl");
    log::Capture capture;
    EXPECT_FALSE(*load_session(session, clock));
    EXPECT_EQ(store_warnings(capture),
              (std::vector<std::string>{"messages.jsonl missing; checkpoint fallback path=" + session.string()}));
}

TEST_F(Load, ManifestFaults)
{
    save(session_of({msg(Role::user, "hi")}));
    checkpoint(2, "goal: resume here");

    write("manifest.json", "{\"version\":1,\"session_id\":\"\xff\"}");
    auto bad_utf8 = load_session(session, clock);
    ASSERT_FALSE(bad_utf8);
    EXPECT_EQ(bad_utf8.error().message, "stream did not contain valid UTF-8");

    log::Capture capture;
    write("manifest.json", "{\"version\":1}");
    auto fallback = load_session(session, clock);
    ASSERT_TRUE(fallback && *fallback);
    EXPECT_EQ((*fallback)->session.epoch, 2u);
    auto warnings = store_warnings(capture);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("corrupt manifest; trying checkpoint fallback e=missing field `session_id`"))
        << warnings[0];
    EXPECT_TRUE(warnings[0].ends_with(" path=" + (session / "manifest.json").string()));
}

TEST_F(Load, BadJournalLinesAreSkippedWithTheirNumber)
{
    save(session_of({}));
    std::string journal = line(msg(Role::user, "one")) + "\n" + "{broken\n" + "  " +
                          line(msg(Role::assistant, "two")).substr(0, line(msg(Role::assistant, "two")).size() - 1) +
                          " \r\n" + R"({"role":"user","content":"no ts"})" + "\n" +
                          R"({"ts":"a","ts":"b","role":"user","content":"x"})" + "\n" +
                          R"({"ts":5,"role":"user","content":"x"})" + "\n" +
                          R"({"ts":"t","role":"user","content":"extra","mood":"fine"})" + "\n" + "\xff\xfe\n" +
                          line(msg(Role::user, "after")).substr(0, line(msg(Role::user, "after")).size() - 1);
    write("messages.jsonl", journal);

    log::Capture capture;
    EXPECT_EQ(loaded_messages(), (std::vector<llm::ChatMessage>{msg(Role::user, "one"), msg(Role::assistant, "two"),
                                                                msg(Role::user, "extra"), msg(Role::user, "after")}));
    auto warnings = store_warnings(capture);
    ASSERT_EQ(warnings.size(), 5u);
    for (std::size_t i = 0; i < warnings.size(); ++i)
        EXPECT_TRUE(warnings[i].starts_with("skip bad jsonl line line=")) << warnings[i];
    EXPECT_TRUE(warnings[0].starts_with("skip bad jsonl line line=3 e=")) << warnings[0];
    EXPECT_EQ(warnings[1], "skip bad jsonl line line=5 e=missing field `ts`");
    EXPECT_TRUE(warnings[2].starts_with("skip bad jsonl line line=6 e=duplicate field `ts`")) << warnings[2];
    EXPECT_TRUE(warnings[3].starts_with("skip bad jsonl line line=7 e=invalid type")) << warnings[3];
    // A line that is not UTF-8 loses only itself.
    EXPECT_EQ(warnings[4], "skip bad jsonl line line=9 e=stream did not contain valid UTF-8");
}

TEST_F(Load, EveryLineBadFallsBack)
{
    save(session_of({}));
    checkpoint(3, "");
    write("messages.jsonl", "x\n\n{\"ts\":\"t\"}\n");
    log::Capture capture;
    auto r = load_session(session, clock);
    ASSERT_TRUE(r && *r);
    auto warnings = store_warnings(capture);
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_TRUE(warnings[0].starts_with("skip bad jsonl line line=1"));
    EXPECT_TRUE(warnings[1].starts_with("skip bad jsonl line line=3 e=missing field `role`")) << warnings[1];
    EXPECT_EQ(warnings[2],
              "messages.jsonl empty or unreadable; checkpoint fallback path=" + (session / "messages.jsonl").string());
    // An empty resume text still gives the user message, ending in the two line feeds.
    EXPECT_EQ(llm::first_text((*r)->session.messages[1].content),
              "[Restored checkpoint epoch 3 — prior tool chain unavailable]\n\n");
}

TEST_F(Load, OutputsArePutBackIntoToolMessagesOnly)
{
    std::string big(9000, 'x');
    std::string stub_like = "[external:outputs/user-1.txt]\npreview\n…";
    AgentSession s =
        session_of({msg(Role::user, stub_like), assistant_calls({{"c1", "run"}, {"c2", "run"}, {"c3", "run"}}),
                    tool_result("c1", big), tool_result("c2", big + "y"), tool_result("c3", big + "z")});
    save(s);
    write("outputs/user-1.txt", "never used");
    // The second output emptied, the third removed.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(session / "outputs"))
        if (e.path().filename() != "user-1.txt")
            names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names, (std::vector<std::string>{"c1-2.txt", "c2-3.txt", "c3-4.txt"}));
    write("outputs/c2-3.txt", "");
    fs::remove(session / "outputs" / "c3-4.txt");

    log::Capture capture;
    auto got = loaded_messages();
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(llm::first_text(got[0].content), stub_like);
    EXPECT_EQ(llm::first_text(got[2].content), big);
    EXPECT_TRUE(llm::first_text(got[3].content).starts_with("[external:outputs/c2-3.txt]\n"));
    EXPECT_TRUE(llm::first_text(got[4].content).starts_with("[external:outputs/c3-4.txt]\n"));
    // An emptied file counts as missing: nothing of the text survives in it.
    EXPECT_EQ(store_warnings(capture),
              (std::vector<std::string>{"missing external tool output; keeping stub path=" +
                                            (session / "outputs" / "c2-3.txt").string() + " e=file is empty",
                                        "missing external tool output; keeping stub path=" +
                                            (session / "outputs" / "c3-4.txt").string() +
                                            " e=No such file or directory (os error 2)"}));
}

TEST_F(Load, FallbackRestoresNewestReadableCheckpoint)
{
    save(session_of({msg(Role::user, "hi")}, 9));
    fs::remove(session / "messages.jsonl");
    checkpoint(3, "Fixed it.\ngoal: g\ntodo: t");
    write("checkpoints/epoch-5.json", "{corrupt");
    write("checkpoints/epoch-4.json.tmp", "{}");
    // Listed as 7 and read as epoch-7.json, which is absent: passed over silently.
    write("checkpoints/epoch-007.json", checkpoint_text(build_checkpoint("abc", 6, "", "full", {0, 0}, clock)));

    log::Capture capture;
    auto r = load_session(session, clock);
    ASSERT_TRUE(r && *r);
    EXPECT_EQ(store_warnings(capture),
              (std::vector<std::string>{"messages.jsonl missing; checkpoint fallback path=" + session.string()}));
    const LoadedSession& loaded = **r;
    const std::vector<llm::ChatMessage> expected =
        {msg(Role::system, "You are a coding agent. Earlier conversation was restored from a checkpoint after storage "
                           "damage."),
         msg(Role::user,
             "[Restored checkpoint epoch 3 — prior tool chain unavailable]\n\nFixed it.\ngoal: g\ntodo: t\n\n"
             "Goals:\n- goal: g\n\nDecisions:\n- Fixed it.\n\nOpen:\n- todo: t")};
    EXPECT_EQ(loaded.session.messages, expected);
    EXPECT_EQ(loaded.session.epoch, 3u);
    EXPECT_EQ(loaded.session.token_estimate, 0u);
    EXPECT_EQ(loaded.session.layers, agent::MemoryLayers{});
    EXPECT_EQ(loaded.manifest.session_id, "abc");
    EXPECT_EQ(loaded.manifest.work_dir, "");
    EXPECT_EQ(loaded.manifest.committed_epoch, 3u);
    EXPECT_EQ(loaded.manifest.msg_count, 2u);
    EXPECT_EQ(loaded.manifest.estimated_tokens, agent::estimate_tokens(expected));
    EXPECT_EQ(loaded.manifest.restore_degraded, "checkpoint_fallback");
    EXPECT_EQ(loaded.manifest.created_at, loaded.manifest.updated_at);
}

TEST_F(Load, TruncatedLastLineLosesOnlyThatLine)
{
    save(session_of({}));
    std::string head = line(msg(Role::user, "first")) + line(msg(Role::assistant, "second"));
    std::string last = line(msg(Role::user, "last — ünïcødé 完成"));
    const std::vector<llm::ChatMessage> kept = {msg(Role::user, "first"), msg(Role::assistant, "second")};
    for (std::size_t cut = 0; cut < last.size(); ++cut) {
        write("messages.jsonl", head + last.substr(0, cut));
        auto got = loaded_messages();
        if (cut == last.size() - 1) // the whole record without its LF still counts
            EXPECT_EQ(got.size(), 3u);
        else
            EXPECT_EQ(got, kept) << "cut at byte " << cut;
    }
}

TEST_F(Load, CorruptManifestFallsBackToNewestReadableCheckpoint)
{
    save(session_of({msg(Role::user, "hi")}));
    checkpoint(1, "goal: old");
    checkpoint(2, "goal: newest");
    write("checkpoints/epoch-3.json", checkpoint_text(build_checkpoint("abc", 2, "x", "full", {0, 0}, clock)) + "x");
    for (const std::string& bad :
         std::vector<std::string>{"", "{", "[]", "{\"version\":-1}", manifest_text(manifest) + "{}"}) {
        write("manifest.json", bad);
        auto r = load_session(session, clock);
        ASSERT_TRUE(r && *r) << bad;
        EXPECT_EQ((*r)->session.epoch, 2u) << bad;
        EXPECT_NE(llm::first_text((*r)->session.messages[1].content).find("goal: newest"), std::string::npos);
    }
}

// Runs `op` and gives whether it came back by itself. One that hangs on a FIFO among
// `fifos` is set free by opening them for writing, so the test fails instead of hanging.
bool returns_without_blocking(const std::function<void()>& op, const std::vector<fs::path>& fifos)
{
    auto running = std::async(std::launch::async, op);
    if (running.wait_for(std::chrono::seconds(120)) == std::future_status::ready)
        return true;
    while (running.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
        for (const auto& f : fifos)
            if (int fd = ::open(f.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0)
                ::close(fd);
    return false;
}

TEST_F(Load, AFifoInTheFolderIsDamageNeverWaitedOn)
{
    // A FIFO at an output's name, at layers.json, at a checkpoint, at a temporary file:
    // each is refused as not a regular file, and the load and the save go on.
    AgentSession s = session_of({msg(Role::user, "hi"), assistant_calls({{"c1", "read_file"}}),
                                 tool_result("c1", std::string(9000, 'x')), msg(Role::assistant, "done")},
                                2);
    s.layers = agent::MemoryLayers{};
    s.layers->cold.push_back({"goal", "reached", {"k"}});
    save(s);
    checkpoint(1, "goal: one");
    const fs::path output = fs::directory_iterator(session / "outputs")->path();
    std::vector<fs::path> fifos = {output, session / "layers.json", session / "checkpoints" / "epoch-2.json",
                                   session / "manifest.json.tmp"};
    for (const auto& f : fifos) {
        fs::remove(f);
        ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0) << f;
    }

    log::Capture capture;
    LoadOutcome loaded;
    ASSERT_TRUE(returns_without_blocking([&] { loaded = load_session(session, clock); }, fifos));
    ASSERT_TRUE(loaded && *loaded);
    // The stub stays and the layers are empty, each with its warning.
    EXPECT_TRUE(llm::first_text((*loaded)->session.messages[2].content).starts_with("[external:outputs/"));
    EXPECT_EQ((*loaded)->session.layers, agent::MemoryLayers{});
    EXPECT_EQ(store_warnings(capture).size(), 2u);

    // Without a journal the fallback passes the FIFO checkpoint over for the one below.
    fs::rename(session / "messages.jsonl", session / "messages.jsonl.away");
    LoadOutcome fallback;
    ASSERT_TRUE(returns_without_blocking([&] { fallback = load_session(session, clock); }, fifos));
    ASSERT_TRUE(fallback && *fallback);
    EXPECT_EQ((*fallback)->session.epoch, 1u);
    fs::rename(session / "messages.jsonl.away", session / "messages.jsonl");

    // The save replaces what stands at its temporary name.
    Result<void> saved;
    ASSERT_TRUE(returns_without_blocking([&] { saved = save_session(session, s, manifest, clock); }, fifos));
    EXPECT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(loaded_messages(), s.messages);
}

// Only an absent folder or manifest is a new session. Anything else that stands in the
// way (an open that fails, a manifest that is no regular file) is an error, so that the
// turn after it keeps what is stored instead of writing a rebuilt session over it.
TEST_F(Load, AStoredSessionThatCannotBeOpenedIsNeverAbsent)
{
    FaultGuard guard;
    EXPECT_FALSE(*load_session(session, clock));
    save(session_of({msg(Role::user, "hi")}));
    for (int err : {EMFILE, EACCES, EIO}) {
        store::inject_fs_failure(store::FsOp::open, "abc", err);
        auto loaded = load_session(session, clock);
        store::clear_fs_failures();
        EXPECT_FALSE(loaded) << err;
    }
    const std::string manifest_text = read_text(session / "manifest.json");
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> plant;
    };
    const Case cases[] = {
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a link", [&](const fs::path& p) { fs::create_symlink(dir.path() / "elsewhere.json", p); }},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
        {"a device", [](const fs::path& p) { ASSERT_EQ(::mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0); }},
    };
    dir.write("elsewhere.json", manifest_text);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(session / "manifest.json");
        c.plant(session / "manifest.json");
        LoadOutcome loaded;
        ASSERT_TRUE(returns_without_blocking([&] { loaded = load_session(session, clock); }, {}));
        EXPECT_FALSE(loaded);
        fs::remove(session / "manifest.json");
    }
    fs::remove(session / "manifest.json");
    EXPECT_FALSE(*load_session(session, clock));
}

// A journal or layers file that is there but does not read is no damage of its content:
// the load says so, for the turn to keep the file beside before it writes. Without a
// checkpoint to fall back on, the journal's error is the outcome, never "absent".
TEST_F(Load, AJournalOrLayersFileThatCannotBeReadIsMarkedUnread)
{
    FaultGuard guard;
    AgentSession s = session_of({msg(Role::user, "hi"), msg(Role::assistant, "yes")}, 2);
    s.layers = agent::MemoryLayers{};
    s.layers->cold.push_back({"goal", "reached", {"k"}});
    save(s);

    auto plain = load_session(session, clock);
    ASSERT_TRUE(plain && *plain);
    EXPECT_FALSE((*plain)->unread);

    store::inject_fs_failure(store::FsOp::open, "messages.jsonl", EIO);
    auto no_checkpoint = load_session(session, clock);
    EXPECT_FALSE(no_checkpoint);
    checkpoint(2, "goal: resume");
    auto fallback = load_session(session, clock);
    store::clear_fs_failures();
    ASSERT_TRUE(fallback && *fallback);
    EXPECT_EQ((*fallback)->manifest.restore_degraded, "checkpoint_fallback");
    EXPECT_TRUE((*fallback)->unread);

    store::inject_fs_failure(store::FsOp::open, "layers.json", EIO);
    auto no_layers = load_session(session, clock);
    store::clear_fs_failures();
    ASSERT_TRUE(no_layers && *no_layers);
    EXPECT_EQ((*no_layers)->session.messages, s.messages);
    EXPECT_TRUE((*no_layers)->unread);

    // Past the size bound: a sparse file, no memory taken.
    const std::string layers = read_text(session / "layers.json");
    {
        int fd = ::open((session / "layers.json").c_str(), O_WRONLY | O_TRUNC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t(1) << 40), 0);
        ::close(fd);
    }
    auto huge = load_session(session, clock);
    ASSERT_TRUE(huge && *huge);
    EXPECT_TRUE((*huge)->unread);

    // Read and found bad is damage, as before: nothing to keep.
    dir.write(".tavrin/sessions/abc/layers.json", "{\"version\":");
    auto corrupt = load_session(session, clock);
    ASSERT_TRUE(corrupt && *corrupt);
    EXPECT_FALSE((*corrupt)->unread);
    dir.write(".tavrin/sessions/abc/messages.jsonl", "not a record\n");
    auto bad_lines = load_session(session, clock);
    ASSERT_TRUE(bad_lines && *bad_lines);
    EXPECT_EQ((*bad_lines)->manifest.restore_degraded, "checkpoint_fallback");
    EXPECT_FALSE((*bad_lines)->unread);
}

TEST_F(Load, LoadNeverWrites)
{
    std::string big(9000, 'o');
    AgentSession s = session_of({msg(Role::user, "hi"), assistant_calls({{"c1", "x"}}), tool_result("c1", big)}, 2);
    s.layers = agent::MemoryLayers{};
    save(s);
    checkpoint(1, "goal: g");
    checkpoint(2, "{bad");
    std::string journal = read_text(session / "messages.jsonl");

    const std::vector<std::pair<std::string, std::function<void()>>> damage = {
        {"intact", [] {}},
        {"torn tail", [&] { write("messages.jsonl", journal + "{\"ts\":\"x\",\"ro"); }},
        {"assistant block cut", [&] { write("messages.jsonl", journal.substr(0, journal.rfind("{\"ts\""))); }},
        {"corrupt manifest", [&] { write("manifest.json", "{"); }},
        {"missing journal", [&] { fs::remove(session / "messages.jsonl"); }},
        {"corrupt layers", [&] { write("layers.json", "{]"); }},
        {"missing output", [&] { fs::remove_all(session / "outputs"); }},
    };
    for (const auto& [name, apply] : damage) {
        apply();
        auto before = tree_snapshot(dir.path());
        auto r = load_session(session, clock);
        EXPECT_TRUE(r) << name;
        EXPECT_EQ(tree_snapshot(dir.path()), before) << name;
    }
}

} // namespace
} // namespace tavrin::persist::test
