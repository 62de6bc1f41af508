/*
 * Checks how oversized tool results move from a session's journal into files under its outputs
 * folder, come back on read, and are deleted once no journal line names them. The first tests work
 * on strings alone: the file name made from a call id and a message position, and the stub that
 * takes the text's place. The later ones run on real files in a temporary folder, with links,
 * damaged journals and injected failures. The stub is the one link between a message and its file,
 * so writer, reader and pruner must agree on its exact form.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <set>

#include "base/utf8.hpp"
#include "session/outputs.hpp"
#include "session_test_support.hpp"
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

// An id keeps ASCII letters, digits, underscore and hyphen; any other character becomes one
// underscore, counted by code point and not by byte. Two CJK characters of three bytes each
// therefore give two underscores. The result is cut at 96, a missing or empty id becomes "tool",
// and the message position follows a hyphen.
TEST(Outputs, FileNamesKeepTheIdAlphabetAndAreUniquePerMessage)
{
    struct Case {
        std::optional<std::string> id;
        size_t position;
        std::string name;
    };
    const std::vector<Case> cases = {
        {"call:1/2", 5, "call_1_2-5.txt"},
        {std::nullopt, 0, "tool-0.txt"},
        {"", 3, "tool-3.txt"},
        {std::string(100, 'a'), 1, std::string(96, 'a') + "-1.txt"},
        {"\xe8\xb0\x83\xe7\x94\xa8", 2, "__-2.txt"}, // two CJK characters
        {"x\xf0\x9f\x98\x80y", 7, "x_y-7.txt"},      // one four-byte character
        {"a-b_C9", 4, "a-b_C9-4.txt"},
    };
    for (const auto& c : cases) {
        std::string name = store::output_file_name(c.id, c.position);
        EXPECT_EQ(name, c.name);
        // Round trip: a name the writer makes but the parser refuses would leave a file that no
        // reader could find again.
        EXPECT_EQ(store::parse_external_stub(store::external_stub(name, "x")), name);
    }

    // Ids that map to one stem, ids cut at 96 bytes and missing ids still get files of
    // their own; a stem that itself ends like a suffix does not meet another name.
    std::set<std::string> names = {
        store::output_file_name("a:b", 1),
        store::output_file_name("a/b", 2),
        store::output_file_name(std::nullopt, 3),
        store::output_file_name(std::nullopt, 4),
        store::output_file_name(std::string(96, 'z') + "1", 5),
        store::output_file_name(std::string(96, 'z') + "2", 6),
        store::output_file_name("a_b-1", 1),
        store::output_file_name("a_b", 11),
    };
    // The position keeps the names apart: a:b and a/b share the stem a_b but end in -1 and -2. The
    // last two give a_b-1-1.txt and a_b-11.txt, which differ from each other and from a_b-1.txt.
    EXPECT_EQ(names.size(), 8u);
}

// The preview is limited by characters, so a cut can't fall inside a multi-byte sequence and make
// the journal line invalid UTF-8.
TEST(Outputs, StubCarriesTheFirst480CharactersBetweenTwoLineFeeds)
{
    std::string full;
    for (int i = 0; i < 3000; ++i)
        full += "\xe5\xad\x97"; // a three-byte character
    std::string stub = store::external_stub("f-1.txt", full);
    const std::string head = "[external:outputs/f-1.txt]\n";
    ASSERT_TRUE(stub.starts_with(head));
    ASSERT_TRUE(stub.ends_with("\n\u2026"));
    // The 4 is the tail in bytes: one line feed and the three-byte ellipsis. What is left is 480
    // characters of three bytes, hence 1440.
    std::string preview = stub.substr(head.size(), stub.size() - head.size() - 4);
    EXPECT_EQ(preview.size(), 1440u);
    EXPECT_EQ(utf8::char_count(preview), 480u);
    // The ellipsis is added even when the whole text fits, so its presence does not mean that
    // something was cut.
    EXPECT_EQ(store::external_stub("g-0.txt", "short"), "[external:outputs/g-0.txt]\nshort\n\u2026");
}

TEST(Outputs, OnlyStubsNamingAFileOfTheWritersAlphabetAreRecognised)
{
    struct Case {
        std::string text;
        std::optional<std::string> name;
    };
    // The marker must open the text and the name ends at the first closing bracket; what follows
    // is ignored. A dot is allowed only in the final .txt, which rules out a..b.txt and ../x.txt
    // alike, and the extension is case-sensitive. An empty stem still counts, so .txt is a valid
    // name.
    const std::vector<Case> cases = {
        {"[external:outputs/a.txt]", "a.txt"},
        {"[external:outputs/a.txt]]anything\nelse", "a.txt"},
        {"[external:outputs/.txt]", ".txt"},
        {"[external:outputs/call_1-2.txt]\npreview\n\u2026", "call_1-2.txt"},
        {"[external:outputs/../x.txt]", std::nullopt},
        {"[external:outputs/a..b.txt]", std::nullopt},
        {"[external:outputs/sub/a.txt]", std::nullopt},
        {"[external:outputs/a\\b.txt]", std::nullopt},
        {"[external:outputs/a.TXT]", std::nullopt},
        {"[external:outputs/]", std::nullopt},
        {"[external:outputs/a.txt", std::nullopt},
        {"[external:outputs/a b.txt]", std::nullopt},
        {"[external:outputs/\xc3\xa9.txt]", std::nullopt},
        {"[external:outputs/txt]", std::nullopt},
        {" [external:outputs/a.txt]", std::nullopt},
        {"[external:output/a.txt]", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = store::parse_external_stub(c.text);
        EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, c.name) << c.text;
    }
}

TEST(Outputs, LargeToolResultsGoToFilesAndComeBackOnRead)
{
    TempDir dir;
    fs::path session = dir.path() / "w/.tavrin/sessions/s";
    // The limit is inclusive: 8192 bytes stay in the journal and 8193 go to a file.
    const std::string at_limit(8192, 'a');
    const std::string over(8193, 'b');
    // Over the limit as well, yet it must stay as it is: a stub of this stub would hide the name
    // kept-0.txt behind another file.
    const std::string already = "[external:outputs/kept-0.txt]\n" + std::string(9000, 'k');
    // The index in this list is the position used in the file names, so inserting a message here
    // changes the names expected below.
    std::vector<ChatMessage> messages = {
        test::msg(Role::user, over),
        test::msg(Role::assistant, over),
        test::tool_result("c1", at_limit),
        test::tool_result("c:2", over),
        test::tool_result("c3", already),
        ChatMessage{Role::tool, Content::parts({ContentPart::text(over + "x"), ContentPart::text("second")}),
                    std::nullopt, std::nullopt},
    };
    std::vector<ChatMessage> journal = messages;
    ASSERT_TRUE(externalize_tool_outputs(session, journal));

    EXPECT_EQ(journal[0], messages[0]);
    EXPECT_EQ(journal[1], messages[1]);
    EXPECT_EQ(journal[2], messages[2]);
    EXPECT_EQ(journal[3].content, Content::text(store::external_stub("c_2-3.txt", over)));
    EXPECT_EQ(journal[3].tool_call_id, "c:2");
    EXPECT_EQ(journal[4], messages[4]);
    // Of several parts the first text alone is stored and the message shrinks to a single text, so
    // "second" is gone from the journal copy.
    EXPECT_EQ(journal[5].content, Content::text(store::external_stub("tool-5.txt", over + "x")));
    EXPECT_EQ(read_text(session / "outputs/c_2-3.txt"), over);
    EXPECT_EQ(read_text(session / "outputs/tool-5.txt"), over + "x");
    EXPECT_EQ(test::mode_of(session / "outputs"), 0700u);
    EXPECT_EQ(test::mode_of(session / "outputs/c_2-3.txt"), 0600u);
    EXPECT_FALSE(present(session / "outputs/kept-0.txt"));

    log::Capture capture;
    inline_external_outputs(session, journal);
    // The whole message is compared, which shows that the call id survived the way out and back.
    EXPECT_EQ(journal[3], messages[3]);
    EXPECT_EQ(journal[5].content, Content::text(over + "x")); // the other parts are not kept
    EXPECT_EQ(journal[4], messages[4]);                       // its file is missing: stub kept
    EXPECT_EQ(test::store_warnings(capture),
              std::vector<std::string>{
                  "missing external tool output; keeping stub path=" + (session / "outputs/kept-0.txt").string() +
                  " e=No such file or directory (os error 2)"});
}

// A stub is expanded only in a tool message, since a user or the assistant may quote one as plain
// text. The file must also be a regular, non-empty file with valid UTF-8; otherwise the stub
// stays.
TEST(Outputs, InliningReadsOnlyRealFilesNamedByToolMessages)
{
    TempDir dir;
    fs::path session = dir.path() / "s";
    dir.write("s/outputs/empty-0.txt", "");
    dir.write("s/outputs/full-1.txt", "full text");
    dir.write("s/outputs/bad-2.txt", "bad \xff");
    dir.write("s/x.txt", "outside outputs");
    dir.write("elsewhere.txt", "secret");
    fs::create_symlink(dir.path() / "elsewhere.txt", session / "outputs/link-3.txt");
    auto stub = [](const std::string& name) { return "[external:outputs/" + name + "]\npreview\n\u2026"; };
    std::vector<ChatMessage> messages = {
        test::tool_result("a", stub("empty-0.txt")),    test::msg(Role::user, stub("full-1.txt")),
        test::msg(Role::assistant, stub("full-1.txt")), test::tool_result("b", stub("full-1.txt")),
        test::tool_result("c", stub("../x.txt")),       test::tool_result("d", stub("bad-2.txt")),
        test::tool_result("e", stub("link-3.txt")),
    };
    auto before = messages;
    log::Capture capture;
    inline_external_outputs(session, messages);
    // Index 3 is the one message that changes. The others are the empty file, the two roles that
    // are not tool, the path outside outputs, the invalid bytes and the link.
    for (size_t i : {0u, 1u, 2u, 4u, 5u, 6u})
        EXPECT_EQ(messages[i], before[i]) << i;
    EXPECT_EQ(messages[3].content, Content::text("full text"));
    auto warnings = test::store_warnings(capture);
    // The three come from files that were tried and refused, in message order. The ../x.txt text
    // is no stub to the parser, so it raises no warning, and neither do the user and assistant
    // messages.
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_NE(warnings[0].find("empty-0.txt e=file is empty"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[1].find("bad-2.txt e=stream did not contain valid UTF-8"), std::string::npos) << warnings[1];
    EXPECT_NE(warnings[2].find("link-3.txt e=Too many levels of symbolic links"), std::string::npos) << warnings[2];
}

// The members build on one another, so their order matters: session needs dir, and outputs needs
// session. The folders themselves appear with the first write below them.
struct PruneFixture {
    TempDir dir;
    fs::path session = dir.path() / "s";
    fs::path outputs = session / "outputs";

    void journal_naming(const std::vector<std::string>& names) const
    {
        // Starts with an empty line, a blank one and broken JSON, so each test that uses this
        // journal also shows that such lines don't stop the pruner. The records have the user
        // role: a named file is kept although inlining would not expand a stub there.
        std::string text = "\n   \n{broken\n";
        for (const auto& n : names)
            text +=
                dump_json(Json{{"ts", "t"}, {"role", "user"}, {"content", "[external:outputs/" + n + "]\n…"}}) + "\n";
        dir.write("s/messages.jsonl", text);
    }
};

TEST(Outputs, PruningDeletesOnlyUnreferencedRegularTxtFiles)
{
    PruneFixture f;
    // The temporaries an interrupted save left go too, even that of a named output.
    for (const char* name : {"kept-1.txt", "orphan-2.txt", "notes.md", "A.TXT", "sub/orphan-3.txt", ".txt",
                             "kept-1.txt.tmp", "orphan-5.txt.tmp", "notes.md.tmp"})
        f.dir.write(std::string("s/outputs/") + name, "x");
    auto outside = f.dir.write("outside/target.txt", "keep");
    fs::create_symlink(outside, f.outputs / "link-4.txt");
    f.journal_naming({"kept-1.txt"});

    auto pruned = prune_orphan_outputs(f.session);
    ASSERT_TRUE(pruned) << pruned.error().message;
    // The four are orphan-2.txt, .txt and the two .txt.tmp files. A link, a subfolder's content
    // and names with other endings are not touched, even if nothing refers to them.
    EXPECT_EQ(*pruned, 4u);
    for (const char* kept : {"kept-1.txt", "notes.md", "A.TXT", "sub/orphan-3.txt", "link-4.txt", "notes.md.tmp"})
        EXPECT_TRUE(present(f.outputs / kept)) << kept;
    for (const char* gone : {"orphan-2.txt", ".txt", "kept-1.txt.tmp", "orphan-5.txt.tmp"})
        EXPECT_FALSE(present(f.outputs / gone)) << gone;
    EXPECT_EQ(read_text(outside), "keep");

    // Without a journal every output is an orphan.
    fs::remove(f.session / "messages.jsonl");
    // The 99 turns an error into a count that can't match, so a failed prune is not taken for a
    // result.
    EXPECT_EQ(prune_orphan_outputs(f.session).value_or(99), 1u);
    EXPECT_FALSE(present(f.outputs / "kept-1.txt"));
    EXPECT_EQ(prune_orphan_outputs(f.dir.path() / "absent").value_or(99), 0u);
}

TEST(Outputs, PruningNeverEntersALinkedOutputsFolder)
{
    PruneFixture f;
    auto elsewhere = f.dir.write("elsewhere/orphan-1.txt", "someone's file");
    fs::create_directories(f.session);
    fs::create_directory_symlink(elsewhere.parent_path(), f.outputs);
    // No name is referenced, so orphan-1.txt would be deleted if the pruner followed the link.
    f.journal_naming({});
    EXPECT_EQ(prune_orphan_outputs(f.session).value_or(99), 0u);
    EXPECT_EQ(read_text(elsewhere), "someone's file");

    // Nor a linked session folder.
    fs::create_directories(f.dir.path() / "real/outputs");
    f.dir.write("real/outputs/orphan-2.txt", "x");
    fs::create_directory_symlink(f.dir.path() / "real", f.dir.path() / "linked");
    EXPECT_EQ(prune_orphan_outputs(f.dir.path() / "linked").value_or(99), 0u);
    EXPECT_TRUE(present(f.dir.path() / "real/outputs/orphan-2.txt"));
}

TEST(Outputs, PruningStopsOnAnUnreadableJournalAndWarnsPerFailedDelete)
{
    test::FaultGuard guard;
    PruneFixture f;
    f.dir.write("s/outputs/orphan-1.txt", "x");
    f.dir.write("s/outputs/orphan-2.txt", "x");
    f.journal_naming({});
    // A journal that exists but can't be read must stop the prune: its references are unknown, and
    // treating them as none would delete outputs still in use. A missing journal is different and
    // counts as naming nothing.
    store::inject_fs_failure(store::FsOp::open, "messages.jsonl", EIO);
    auto r = prune_orphan_outputs(f.session);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Input/output error (os error 5)");
    EXPECT_TRUE(present(f.outputs / "orphan-1.txt"));
    EXPECT_TRUE(present(f.outputs / "orphan-2.txt"));
    store::clear_fs_failures();

    store::inject_fs_failure(store::FsOp::unlink, "orphan-1.txt", EACCES);
    log::Capture capture;
    // One failed delete costs a warning, not the run: the other orphan still goes and is the only
    // one counted.
    EXPECT_EQ(prune_orphan_outputs(f.session).value_or(99), 1u);
    EXPECT_TRUE(present(f.outputs / "orphan-1.txt"));
    EXPECT_FALSE(present(f.outputs / "orphan-2.txt"));
    EXPECT_EQ(test::store_warnings(capture),
              std::vector<std::string>{
                  "failed to prune orphan output e=Permission denied (os error 13) file=orphan-1.txt"});

    store::inject_fs_failure(store::FsOp::list, "outputs", EIO);
    EXPECT_FALSE(prune_orphan_outputs(f.session));
}

// A line the loader skips (not UTF-8, not a record) references nothing, and the lines
// around it still keep their outputs.
TEST(Outputs, PruningPassesOverLinesTheLoaderSkips)
{
    PruneFixture f;
    for (const char* name : {"kept-1.txt", "torn-2.txt", "kept-3.txt", "broken-4.txt"})
        f.dir.write(std::string("s/outputs/") + name, "x");
    // The record is spelled out by hand so that tail can put raw bytes into the line, including
    // ones that are not valid UTF-8.
    auto line = [](const std::string& name, const std::string& tail) {
        return "{\"ts\":\"t\",\"role\":\"tool\",\"tool_call_id\":\"c\",\"content\":\"[external:outputs/" + name +
               "]\\n" + tail + "\"}\n";
    };
    // The torn-2 line ends in two bytes of a three-byte character, and the broken-4 line lacks its
    // closing brace. Both contain a readable stub, so a plain text search for names would wrongly
    // keep their files.
    f.dir.write("s/messages.jsonl",
                line("kept-1.txt", "ok") + line("torn-2.txt", "\xe4\xb8") +
                    "{\"ts\":\"t\",\"role\":\"tool\",\"content\":\"[external:outputs/broken-4.txt]\"\n" +
                    line("kept-3.txt", "ok"));
    log::Capture capture;
    auto pruned = prune_orphan_outputs(f.session);
    ASSERT_TRUE(pruned) << pruned.error().message;
    EXPECT_EQ(*pruned, 2u);
    EXPECT_TRUE(present(f.outputs / "kept-1.txt"));
    EXPECT_TRUE(present(f.outputs / "kept-3.txt"));
    EXPECT_FALSE(present(f.outputs / "torn-2.txt"));
    EXPECT_FALSE(present(f.outputs / "broken-4.txt"));
    EXPECT_TRUE(test::store_warnings(capture).empty());
}

} // namespace
} // namespace tavrin::persist
