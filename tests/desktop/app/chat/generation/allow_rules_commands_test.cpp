// get_allow_rules, remove_allow_rule and clear_allow_rules: the answers, the file that
// follows every change, and what a failed write leaves.
#include <gtest/gtest.h>

#include "allow/allow_file.hpp"
#include "app_test_support.hpp"
#include "base/atomic_file.hpp"
#include "base/log.hpp"

using namespace tavrin;
using namespace tavrin::app;
using allow::AllowRule;
using tavrin::app::test::TestApp;

namespace {

// Runs the allow-rule commands through a fresh TestApp and compares what each one leaves in three
// places: its answer, the list in memory and the rules file. The list sits behind a lock in the
// app's confirm state and is what the commands change first; the file follows it. The last tests
// cover a save that fails, text that needs escaping and a lock that is broken.
const AllowRule npm{"run_command", "command", "npm test"};
const AllowRule src{"write_file", "path", "/w/src"};
const AllowRule docs{"read_file", "path", "/w/docs"};

// Replaces the whole list under its lock and writes no file, so a file found afterwards comes from
// a command or from the test itself.
void set_rules(TestApp& app, std::vector<AllowRule> rules)
{
    (void)app.states().confirm.allow_rules->with([&](auto& list) { list = std::move(rules); });
}

std::filesystem::path rules_file(TestApp& app)
{
    return app.states().confirm.allow_rules_file;
}

// The answer as the interface receives it.
std::string answer_text(const InvokeAnswer& answer)
{
    // Comparing text and not Json values makes spacing and the order of keys count as well.
    return dump_json(answer.value);
}

} // namespace

TEST(AllowRuleCommands, AnEmptyListIsStillWrittenByClear)
{
    TestApp app;
    EXPECT_EQ(answer_text(app("get_allow_rules")), "[]");
    EXPECT_FALSE(std::filesystem::exists(rules_file(app)));
    // Clear saves even when there was nothing to clear, while a removal that matches nothing
    // writes no file.
    auto cleared = app("clear_allow_rules");
    ASSERT_TRUE(cleared.ok) << cleared.value;
    EXPECT_EQ(answer_text(cleared), "[]");
    // The exact text, with no newline at the end. The mode below lets the owner alone read and
    // write it.
    EXPECT_EQ(tavrin::testing::read_text(rules_file(app)), "{\n  \"rules\": []\n}");
    EXPECT_EQ(tavrin::testing::mode_of(rules_file(app)), 0600u);
}

TEST(AllowRuleCommands, RemoveMatchesTrimmedArgumentsExactly)
{
    struct Case {
        const char* name;
        const char* args;
        std::vector<AllowRule> left; // from {npm, src, npm-again, docs}
    };
    const Case cases[] = {
        {"surrounding blanks are trimmed, duplicates both go",
         R"({"tool":" run_command","scope":"command ","value":"\tnpm test\n"})",
         {src, docs}},
        {"a path rule in the middle", R"({"tool":"write_file","scope":"path","value":"/w/src"})", {npm, npm, docs}},
        {"letter case differs",
         R"({"tool":"run_command","scope":"command","value":"NPM test"})",
         {npm, src, npm, docs}},
        {"no prefix matching", R"({"tool":"write_file","scope":"path","value":"/w"})", {npm, src, npm, docs}},
        {"no path normalisation", R"({"tool":"write_file","scope":"path","value":"/w/src/"})", {npm, src, npm, docs}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestApp app;
        // npm is in the list twice, so a removal that stopped at its first match would leave one
        // behind.
        set_rules(app, {npm, src, npm, docs});
        log::Capture capture;
        auto answer = app("remove_allow_rule", c.args);
        ASSERT_TRUE(answer.ok) << answer.value;
        Json expected = Json::array();
        for (const auto& r : c.left)
            expected.push_back(allow::allow_rule_json(r));
        // The answer is the whole list that remains, in its old order, also when nothing matched.
        EXPECT_EQ(answer_text(answer), dump_json(expected));
        EXPECT_EQ(*app.states().confirm.rules(), c.left);
        // The list starts with four rules: two left in the first case and three in the second mean
        // a removal, four in the others mean none.
        const bool removed = c.left.size() < 4;
        // The file follows a removal only.
        if (removed)
            EXPECT_EQ(allow::load_allow_rules_from(rules_file(app)), c.left);
        else
            EXPECT_FALSE(std::filesystem::exists(rules_file(app)));
        EXPECT_EQ(capture.contains("allow rules saved"), removed);
    }
}

TEST(AllowRuleCommands, AFailedWriteWarnsAndTheChangeStandsInMemory)
{
    TestApp app;
    set_rules(app, {npm, src});
    // An earlier file is needed, so that the failed saves have something they could damage.
    ASSERT_TRUE(allow::save_allow_rules_to(rules_file(app), {npm, src}));
    const std::string on_disk = tavrin::testing::read_text(rules_file(app));

    log::Capture capture;
    // The failure stays in force until it is reset, so it hits both the removal and the clear. It
    // strikes at the rename, when the new content would already be in the temporary file.
    inject_atomic_write_failure(AtomicStep::rename);
    auto removed = app("remove_allow_rule", R"({"tool":"run_command","scope":"command","value":"npm test"})");
    auto after_removal = app("get_allow_rules");
    auto cleared = app("clear_allow_rules");
    inject_atomic_write_failure(std::nullopt);

    // The failed save is not reported in the answer, which gives the new list as usual; the log
    // has the warning.
    EXPECT_EQ(removed.value, Json::array({allow::allow_rule_json(src)}));
    EXPECT_EQ(after_removal.value, removed.value);
    EXPECT_EQ(answer_text(cleared), "[]");
    EXPECT_EQ(answer_text(app("get_allow_rules")), "[]");
    EXPECT_TRUE(capture.contains("failed to persist allow rule removal error="));
    EXPECT_TRUE(capture.contains("failed to persist allow rules clear error="));
    // The file is replaced whole or not at all.
    EXPECT_EQ(tavrin::testing::read_text(rules_file(app)), on_disk);
    // The temporary file must be cleaned up after the failed rename.
    EXPECT_FALSE(std::filesystem::exists(rules_file(app).string() + ".tmp"));
}

TEST(AllowRuleCommands, AwkwardTextsComeBackAsValidJson)
{
    TestApp app;
    // A quote, a backslash, a newline, a tab and a control byte, which JSON does not allow
    // unescaped in a string.
    const AllowRule odd{"run_command", "command", "echo \"a\\b\"\n\t\x01"};
    set_rules(app, {odd});
    auto answer = app("get_allow_rules");
    ASSERT_TRUE(answer.ok);
    auto parsed = parse_json(answer_text(answer));
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ((*parsed)[0]["value"], odd.value);
    EXPECT_EQ(answer_text(answer), R"([{"tool":"run_command","scope":"command","value":"echo \"a\\b\"\n\t\u0001"}])");
}

TEST(AllowRuleCommands, ABrokenLockChangesNothing)
{
    TestApp app;
    // An exception thrown while the list is held breaks the lock for good and still reaches the
    // caller, so it is caught here.
    try {
        (void)app.states().confirm.allow_rules->with([](auto&) { throw std::runtime_error("x"); });
    } catch (const std::runtime_error&) {
    }
    const Json poisoned = Json::parse(R"({"err":"poisoned lock: another task failed inside"})");
    // Reading is refused as well as changing, since the list may have been left half changed.
    for (const char* command : {"get_allow_rules", "clear_allow_rules"})
        EXPECT_EQ(app(command).to_json(), poisoned) << command;
    EXPECT_EQ(app("remove_allow_rule", R"({"tool":"a","scope":"path","value":"b"})").to_json(), poisoned);
    // Clear would otherwise write a file even for an empty list, so its absence shows that the
    // command stopped at the lock.
    EXPECT_FALSE(std::filesystem::exists(rules_file(app)));
}
