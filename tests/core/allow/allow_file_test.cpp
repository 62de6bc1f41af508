/*
 * Covers the life of a rule list: turned into JSON text, parsed back, and kept on disk. The disk
 * tests work in a TempDir and judge a load or save by its result, by the log lines captured, and
 * by what the folder holds afterwards. Two kinds of bad file are kept apart: text that was read
 * but does not parse is moved aside under a damaged- name, while a path that cannot be read stays
 * as it is and makes a save fail. The order of calls on one path matters, because a save after an
 * unreadable load first keeps a copy of what it then finds there.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include <sys/stat.h>

#include "allow/allow_file.hpp"
#include "base/atomic_file.hpp"
#include "base/log.hpp"
#include "testing/temp_dir.hpp"

using namespace tavrin::allow;
using tavrin::testing::mode_of;
using tavrin::testing::read_text;
using tavrin::testing::TempDir;

namespace {

// The contents of the files set aside in `folder` (allow_rules.json.damaged-...).
std::vector<std::string> set_aside_texts(const std::filesystem::path& folder)
{
    // Directory order is unspecified, so callers compare the result with a list of at most one
    // text, or look at its size only.
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().filename().string().starts_with("allow_rules.json.damaged-"))
            out.push_back(read_text(e.path()));
    return out;
}

void write_text(const std::filesystem::path& file, const std::string& text)
{
    // The temporary stream is destroyed at the end of this statement, which flushes and closes it,
    // so the text is in the file before the caller goes on.
    std::ofstream(file, std::ios::binary) << text;
}

} // namespace

TEST(AllowRulesFile, WrittenFormIsByteExact)
{
    // The keys come in the order tool, scope, value, and no newline follows the last brace. Any
    // change of layout fails here, even one a JSON reader would not notice.
    EXPECT_EQ(allow_rules_text({{"run_command", "command", "npm"}}), "{\n"
                                                                     "  \"rules\": [\n"
                                                                     "    {\n"
                                                                     "      \"tool\": \"run_command\",\n"
                                                                     "      \"scope\": \"command\",\n"
                                                                     "      \"value\": \"npm\"\n"
                                                                     "    }\n"
                                                                     "  ]\n"
                                                                     "}");
    // An empty list stays on one line as [], without a line break between the brackets.
    EXPECT_EQ(allow_rules_text({}), "{\n  \"rules\": []\n}");
    // Standard escapes; characters outside ASCII stay as they are.
    EXPECT_EQ(allow_rules_text({{"write_file", "path", "C:\\项目\\\"q\"\t\x01"}, {"b", "path", "/x"}}),
              "{\n"
              "  \"rules\": [\n"
              "    {\n"
              "      \"tool\": \"write_file\",\n"
              "      \"scope\": \"path\",\n"
              "      \"value\": \"C:\\\\项目\\\\\\\"q\\\"\\t\\u0001\"\n"
              "    },\n"
              "    {\n"
              "      \"tool\": \"b\",\n"
              "      \"scope\": \"path\",\n"
              "      \"value\": \"/x\"\n"
              "    }\n"
              "  ]\n"
              "}");
}

// A missing rules field gives an empty list, but null does not. An absent scope becomes path, and
// unknown fields such as version and note are skipped. The file also has an array form whose
// single element is the rule list, so [] gives no rules while [[], []] is refused.
TEST(AllowRulesFile, ReaderAcceptsItsFormsAndRejectsTheRest)
{
    using Rules = std::vector<AllowRule>;
    struct Case {
        const char* text;
        std::optional<Rules> out; // nullopt: the file is unreadable
    } cases[] = {
        {"{}", Rules{}},
        {" \n{\"rules\": []}\n\t ", Rules{}},
        {R"({"rules":[{"tool":"read_file","value":"src"}]})", Rules{{"read_file", "path", "src"}}},
        {R"({"version":3,"rules":[{"tool":"t","scope":"command","value":"v","note":"x"}]})",
         Rules{{"t", "command", "v"}}},
        {R"([[["run_command","command","ls"],{"tool":"a","value":"b"}]])",
         Rules{{"run_command", "command", "ls"}, {"a", "path", "b"}}},
        {R"([])", Rules{}},
        {R"({"rules":null})", std::nullopt},
        {R"({"rules":[{"tool":"a","value":"b"},{"tool":"c"}]})", std::nullopt},
        {R"({"rules":[],"rules":[]})", std::nullopt},
        {R"({"rules":[{"tool":"a","tool":"b","value":"c"}]})", std::nullopt},
        {R"({"rules":[{"tool":"a","scope":7,"value":"c"}]})", std::nullopt},
        {R"({"rules":{}})", std::nullopt},
        {R"({"rules":[]} x)", std::nullopt},
        {R"({"rules":[]}{})", std::nullopt},
        {R"([[], []])", std::nullopt},
        {R"("rules")", std::nullopt},
        {"", std::nullopt},
        {"{\"rules\": [", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = parse_allow_rules(c.text);
        // This asks whether a list is expected at all, not whether it has rules: a row with an
        // empty Rules{} still has to parse.
        if (c.out) {
            // ASSERT leaves the test at once, so the next line never dereferences a failed result.
            ASSERT_TRUE(got) << c.text << ": " << got.error().message;
            EXPECT_EQ(*got, *c.out) << c.text;
        } else {
            EXPECT_FALSE(got) << c.text;
        }
    }
    // The table shows only that a doubled field is refused. Here the message must also name the
    // field, so that a user can find it.
    auto dup = parse_allow_rules(R"({"rules":[],"rules":[]})");
    ASSERT_FALSE(dup);
    EXPECT_NE(dup.error().message.find("duplicate field `rules`"), std::string::npos) << dup.error().message;
}

TEST(AllowRulesFile, PathLiesBesideTheSettingsFile)
{
    EXPECT_EQ(allow_rules_path_in("/home/me/.config/tavrin"), "/home/me/.config/tavrin/allow_rules.json");
    EXPECT_EQ(allow_rules_path_in("cfg"), "cfg/allow_rules.json");
    // An empty folder gives the bare file name. A leading slash would turn it into a path at the
    // root of the file system.
    EXPECT_EQ(allow_rules_path_in(""), "allow_rules.json");
}

TEST(AllowRulesFile, LoadGivesNoRulesForMissingOrDamagedFilesAndWarnsOnlyWhenDamaged)
{
    TempDir dir;
    tavrin::log::Capture capture;
    EXPECT_TRUE(load_allow_rules_from(dir / "allow_rules.json").empty());
    EXPECT_FALSE(capture.contains("allow rules"));

    // The rows go wrong at different depths: the first two are well-formed JSON that does not make
    // a rule list, the third ends inside a key, and the fourth holds the byte FF, which never
    // occurs in UTF-8. They all have to end the same way.
    struct Case {
        const char* name;
        std::string content;
    } damaged[] = {
        {"duplicate key", R"({"rules":[{"tool":"a","value":"b","value":"c"}]})"},
        {"one bad rule spoils all", R"({"rules":[{"tool":"a","value":"b"},{"tool":"c"}]})"},
        {"truncated", "{\"rules\": [{\"tool\": \"a\", \"sco"},
        {"not UTF-8", "{\"rules\":[{\"tool\":\"a\xff\",\"value\":\"b\"}]}"},
    };
    for (const auto& c : damaged) {
        // Each row gets a capture of its own, so a warning logged for an earlier row cannot
        // satisfy the checks of this one.
        tavrin::log::Capture one;
        auto file = dir.write("allow_rules.json", c.content);
        // Nothing is salvaged: in the second row the sound rule for tool a is not returned either.
        EXPECT_TRUE(load_allow_rules_from(file).empty()) << c.name;
        EXPECT_TRUE(one.contains("allow rules file damaged")) << c.name;
        // The damaged file is kept aside whole, so no save can write over its rules.
        EXPECT_FALSE(std::filesystem::exists(file)) << c.name;
        EXPECT_EQ(set_aside_texts(dir.path()), std::vector<std::string>{c.content}) << c.name;
        EXPECT_TRUE(one.contains("allow rules file set aside")) << c.name;
        // Empties the folder for the next row, which would otherwise find two texts set aside and
        // fail the comparison with a list of one.
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            std::filesystem::remove(e.path());
    }

    // A folder where the file should be cannot be read.
    std::filesystem::create_directories(dir / "sub" / "allow_rules.json");
    tavrin::log::Capture unreadable;
    // Reading fails before there is any text to judge, so the log has to say unreadable, not
    // damaged.
    EXPECT_TRUE(load_allow_rules_from(dir / "sub" / "allow_rules.json").empty());
    EXPECT_TRUE(unreadable.contains("allow rules file unreadable"));
}

// Each row runs a load and then a save against a path whose content cannot be had, and both must
// leave it alone. After the table one path goes through three states: unreadable at the load,
// readable at the save, and unreadable again at a later save.
TEST(AllowRulesFile, AFileThatCouldNotBeReadStaysWhereItIsAndNoSaveWritesOverIt)
{
    // Text that would parse if it could be read. Padded with small_file_limit spaces it exceeds
    // the bound by exactly its own length, so only its size stands in the way.
    const std::string intact = allow_rules_text({{"run_command", "command", "npm test"}});
    // arrange puts one kind of obstacle at the path. It returns void because the ASSERT_EQ in the
    // FIFO row expands to a plain return, which leaves the lambda and not the test.
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> arrange;
    } cases[] =
        {
            {"FIFO", [](const std::filesystem::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }},
            {"link to a device",
             [](const std::filesystem::path& f) { std::filesystem::create_symlink("/dev/zero", f); }},
            // Opens, and every read fails, also for root.
            {"read error",
             [](const std::filesystem::path& f) { std::filesystem::create_symlink("/proc/self/mem", f); }},
            {"folder", [](const std::filesystem::path& f) { std::filesystem::create_directory(f); }},
            {"past the size bound",
             [&](const std::filesystem::path& f) {
        // Sound rules, padded with the white space a reader allows after them.
        write_text(f, intact + std::string(tavrin::small_file_limit, ' '));
             }},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto file = dir / "allow_rules.json";
        c.arrange(file);
        // symlink_status looks at the link itself, not its target, so a save that replaced the
        // link with a file of its own would show in the comparison below.
        auto before = std::filesystem::symlink_status(file).type();
        // Only the oversized row is a regular file. The others must not reach read_text: opening a
        // FIFO without a writer can block, and /dev/zero never ends.
        const bool regular = before == std::filesystem::file_type::regular;
        const std::string text_before = regular ? read_text(file) : "";

        tavrin::log::Capture capture;
        EXPECT_TRUE(load_allow_rules_from(file).empty()) << c.name;
        EXPECT_TRUE(capture.contains("allow rules file unreadable")) << c.name;
        EXPECT_FALSE(capture.contains("set aside")) << c.name;

        // Whatever the list in memory now holds, the file's own rules may be intact.
        auto saved = save_allow_rules_to(file, {{"write_file", "path", "src"}});
        ASSERT_FALSE(saved) << c.name;
        // Only the fixed start is compared, since the reason after the colon can differ from row
        // to row.
        EXPECT_TRUE(
            saved.error().message.starts_with(file.string() + " could not be read, so it is not written over: "))
            << c.name << ": " << saved.error().message;
        EXPECT_EQ(std::filesystem::symlink_status(file).type(), before) << c.name;
        if (regular) {
            EXPECT_EQ(read_text(file), text_before) << c.name;
        }
        EXPECT_TRUE(set_aside_texts(dir.path()).empty()) << c.name;
        EXPECT_FALSE(tavrin::testing::present(file.string() + ".tmp")) << c.name;
    }

    // Once it reads, a save keeps the rules that never reached memory beside, then writes.
    TempDir dir;
    auto file = dir / "allow_rules.json";
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    // This load sets up the save below: it ended without the file's rules, so the list in memory
    // cannot be taken to include them.
    EXPECT_TRUE(load_allow_rules_from(file).empty());
    std::filesystem::remove(file);
    dir.write("allow_rules.json", intact);
    // Shares no rule with intact, so writing it straight over the file would lose the npm test
    // rule. That rule must turn up in the copy instead.
    const std::vector<AllowRule> remembered{{"write_file", "path", "src"}};
    ASSERT_TRUE(save_allow_rules_to(file, remembered));
    // This load reads the file whole, which is the state the last part of the test starts from.
    EXPECT_EQ(load_allow_rules_from(file), remembered);
    EXPECT_EQ(set_aside_texts(dir.path()), std::vector<std::string>{intact});

    // A file read whole at the start that cannot be read at a save stays too.
    std::filesystem::remove(file);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    EXPECT_FALSE(save_allow_rules_to(file, {}));
    EXPECT_EQ(std::filesystem::symlink_status(file).type(), std::filesystem::file_type::fifo);
    // Still the one copy made by the earlier save: the FIFO was not moved aside.
    EXPECT_EQ(set_aside_texts(dir.path()).size(), 1u);
}

TEST(AllowRulesFile, SaveCreatesPrivateFolderAndFileAndRoundTrips)
{
    TempDir dir;
    // Neither deep nor config exists yet, so the save has to make both levels itself.
    auto cfg = dir / "deep" / "config";
    auto file = allow_rules_path_in(cfg);
    std::vector<AllowRule> rules{{"run_command", "command", "cargo test"}, {"read_file", "path", "/srv/数据"}};

    tavrin::log::Capture capture;
    ASSERT_TRUE(save_allow_rules_to(file, rules));
    EXPECT_TRUE(capture.contains("allow rules saved"));
    EXPECT_TRUE(capture.contains("rules=2"));
    EXPECT_EQ(read_text(file), allow_rules_text(rules));
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(mode_of(cfg), 0700u);
    EXPECT_EQ(load_allow_rules_from(file), rules);
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));

    // A save replaces a file damaged since it was read whole, keeping it aside first.
    dir.write("deep/config/allow_rules.json", "garbage that is much longer than the list");
    ASSERT_TRUE(save_allow_rules_to(file, {}));
    // The new text has 17 bytes and the garbage 41. Writing in place without cutting the file
    // would leave 24 bytes of garbage at the end, and this exact comparison would fail.
    EXPECT_EQ(read_text(file), "{\n  \"rules\": []\n}");
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(set_aside_texts(cfg), std::vector<std::string>{"garbage that is much longer than the list"});
}

TEST(AllowRulesFile, RulesOfAFileThatDidNotParseSurviveTheNextRememberedRule)
{
    // A trailing comma: the list in memory starts empty, and the next remembered rule
    // is saved beside the earlier ones, not over them.
    TempDir dir;
    const std::string earlier =
        "{\n  \"rules\": [\n    {\"tool\": \"run_command\", \"scope\": \"command\", \"value\": \"npm test\"},\n"
        "    {\"tool\": \"write_file\", \"scope\": \"path\", \"value\": \"src\"},\n  ]\n}";
    auto file = dir.write("allow_rules.json", earlier);
    // The load itself moves the damaged file aside, so the earlier text is kept even if no save
    // ever follows.
    std::vector<AllowRule> rules = load_allow_rules_from(file);
    EXPECT_TRUE(rules.empty());
    rules.push_back({"read_file", "path", "docs"});
    ASSERT_TRUE(save_allow_rules_to(file, rules));
    EXPECT_EQ(load_allow_rules_from(file), rules);
    EXPECT_EQ(set_aside_texts(dir.path()), std::vector<std::string>{earlier});
    // Saves of a sound file keep no copies.
    ASSERT_TRUE(save_allow_rules_to(file, {}));
    // The one copy is the one from the failed load; a second would mean that a sound file had been
    // copied too.
    EXPECT_EQ(set_aside_texts(dir.path()).size(), 1u);
}

TEST(AllowRulesFile, SaveFailureReturnsTheSystemTextAndKeepsTheOldFile)
{
    TempDir dir;
    // The configuration folder cannot be made: a file stands in its way.
    dir.write("blocker", "x");
    auto r = save_allow_rules_to(dir / "blocker" / "allow_rules.json", {{"a", "path", "b"}});
    ASSERT_FALSE(r);
    // The number and wording are left open; what counts is that the system's reason reaches the
    // caller.
    EXPECT_NE(r.error().message.find("(os error"), std::string::npos) << r.error().message;

    // A failed write leaves the previous file untouched.
    auto file = dir / "allow_rules.json";
    ASSERT_TRUE(save_allow_rules_to(file, {{"a", "path", "b"}}));
    auto before = read_text(file);
    tavrin::inject_atomic_write_failure(tavrin::AtomicStep::write);
    auto failed = save_allow_rules_to(file, {{"c", "path", "d"}});
    // Switched off before the result is checked, so that no later write runs with the failure
    // still set.
    tavrin::inject_atomic_write_failure(std::nullopt);
    EXPECT_FALSE(failed);
    EXPECT_EQ(read_text(file), before);
}

TEST(AllowRulesFile, DefaultPathFollowsTheConfigurationFolder)
{
    TempDir dir;
    tavrin::testing::ScopedEnv cfg("TAVRIN_CONFIG_DIR", (dir / "cfg").string());
    EXPECT_EQ(allow_rules_path(), dir / "cfg" / "allow_rules.json");
    // The folder cfg does not exist yet, so this is the case of a missing file, and the save below
    // has to create the folder.
    EXPECT_TRUE(load_allow_rules().empty());
    ASSERT_TRUE(save_allow_rules({{"run_command", "command", "npm"}}));
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(load_allow_rules(), (std::vector<AllowRule>{{"run_command", "command", "npm"}}));
    EXPECT_EQ(mode_of(dir / "cfg"), 0700u);
}
