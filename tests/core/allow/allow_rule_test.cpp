/*
 * Follows a single allow rule through the steps that shape it: normalising raw input, adding it to
 * a list without doubles, and reading it from JSON. The steps do not do each other's work:
 * normalising trims and shortens, adding compares the fields exactly as they stand, and reading
 * fills in a missing scope and refuses wrong shapes. Cases are mostly table rows of input and
 * expected result, where nullopt means that no rule comes out.
 */
#include <gtest/gtest.h>

#include "allow/allow_rule.hpp"

using tavrin::allow::add_allow_rule;
using tavrin::allow::AllowRule;
using tavrin::allow::normalize_allow_rule;

namespace {

// Puts a rule on one line so that a mismatch prints legibly, with bars that make blanks at the
// ends of a field visible. A plain AllowRule, such as c.in, converts to the optional on the way
// in.
std::string show(const std::optional<AllowRule>& r)
{
    return r ? r->tool + "|" + r->scope + "|" + r->value : "<nothing>";
}

} // namespace

TEST(NormalizeAllowRule, Table)
{
    struct Case {
        AllowRule in;
        std::optional<AllowRule> out;
    } cases[] = {
        // path: a file gives its folder, a folder keeps itself without its trailing separators
        {{"read_file", "path", "C:\\proj\\src\\main.rs"}, AllowRule{"read_file", "path", "C:\\proj\\src"}},
        {{"read_file", "path", "C:\\proj\\src\\"}, AllowRule{"read_file", "path", "C:\\proj\\src"}},
        {{"read_file", "path", "C:\\proj\\src"}, AllowRule{"read_file", "path", "C:\\proj"}},
        {{"write_file", "path", "/home/me/proj/src/a.cpp"}, AllowRule{"write_file", "path", "/home/me/proj/src"}},
        {{"write_file", "path", "src/lib//"}, AllowRule{"write_file", "path", "src/lib"}},
        {{"write_file", "path", "src\\lib/x.txt"}, AllowRule{"write_file", "path", "src\\lib"}},
        {{"write_file", "path", "  docs/a.md \t"}, AllowRule{"write_file", "path", "docs"}},
        {{"write_file", "path", "C:"}, AllowRule{"write_file", "path", "C:"}},
        {{"write_file", "path", "C:\\a.txt"}, AllowRule{"write_file", "path", "C:"}},
        // a file with no folder above it stores nothing: a rule is never for a root
        {{"read_file", "path", "main.rs"}, std::nullopt},
        {{"write_file", "path", " hello.txt "}, std::nullopt},
        {{"read_file", "path", "/main.rs"}, std::nullopt},
        {{"read_file", "path", "\\main.rs"}, std::nullopt},
        {{"read_file", "path", "///"}, std::nullopt},
        {{"read_file", "path", "\\/\\"}, std::nullopt},
        // command: only the ends are trimmed
        {{"run_command", "command", "  npm  run   build \n"}, AllowRule{"run_command", "command", "npm  run   build"}},
        {{" run_command\t", "command", "ls"}, AllowRule{"run_command", "command", "ls"}},
        // Unicode white space counts as white space (U+3000, U+00A0)
        {{"run_command", "command", "\xE3\x80\x80git status\xC2\xA0"},
         AllowRule{"run_command", "command", "git status"}},
        // the scope is taken exactly as given
        {{"run_command", "Command", "ls"}, std::nullopt},
        {{"run_command", " command", "ls"}, std::nullopt},
        {{"read_file", "path ", "a/b"}, std::nullopt},
        {{"read_file", "folder", "a/b"}, std::nullopt},
        // empty tool or value
        {{"   ", "command", "ls"}, std::nullopt},
        {{"run_command", "command", " \n "}, std::nullopt},
        {{"read_file", "path", ""}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(show(normalize_allow_rule(c.in)), show(c.out)) << show(c.in);
}

TEST(AddAllowRule, EqualRulesAreKeptOnceAndCaseMatters)
{
    std::vector<AllowRule> rules;
    EXPECT_TRUE(add_allow_rule(rules, {"run_command", "command", "npm"}));
    EXPECT_FALSE(add_allow_rule(rules, {"run_command", "command", "npm"}));
    EXPECT_TRUE(add_allow_rule(rules, {"run_command", "command", "NPM"}));
    EXPECT_TRUE(add_allow_rule(rules, {"run_command", "path", "npm"}));
    // The trailing blank makes this a different rule, because adding does not trim. Rules have to
    // be normalised first if such spellings are to count as one.
    EXPECT_TRUE(add_allow_rule(rules, {"run_command", "command", "npm "}));
    EXPECT_TRUE(add_allow_rule(rules, {"mcp__fs__read", "command", "npm"}));
    // Six calls, one refused, leave five rules. ASSERT also guards front and back below, which
    // need a list that is not empty.
    ASSERT_EQ(rules.size(), 5u);
    // The first rule still in front and the newest at the back show that rules are appended in
    // order and that the refused double moved nothing.
    EXPECT_EQ(rules.front(), (AllowRule{"run_command", "command", "npm"}));
    EXPECT_EQ(rules.back(), (AllowRule{"mcp__fs__read", "command", "npm"}));
}

// Only the object form may leave out the scope, which then becomes path; an explicit null is
// refused. The array form needs exactly three elements, so a tool and a value alone fail with
// invalid length 2.
TEST(AllowRuleReader, ObjectAndArrayForms)
{
    // error is nullptr in the rows that succeed and is read only in the failing branch, since
    // searching for a null string is undefined.
    struct Case {
        const char* json;
        std::optional<AllowRule> out;
        const char* error; // part of the message when it fails
    } cases[] = {
        {R"({"tool":"read_file","value":"src"})", AllowRule{"read_file", "path", "src"}, nullptr},
        {R"({"value":"ls","extra":1,"scope":"command","tool":"run_command"})",
         AllowRule{"run_command", "command", "ls"}, nullptr},
        {R"(["run_command","command","ls"])", AllowRule{"run_command", "command", "ls"}, nullptr},
        {R"({"tool":"read_file"})", std::nullopt, "missing field `value`"},
        {R"({"value":"x"})", std::nullopt, "missing field `tool`"},
        {R"({"tool":"a","scope":null,"value":"x"})", std::nullopt, "invalid type: null"},
        {R"({"tool":1,"value":"x"})", std::nullopt, "invalid type: integer `1`"},
        {R"(["run_command","ls"])", std::nullopt, "invalid length 2"},
        {R"(["a","b","c","d"])", std::nullopt, "invalid length 4"},
        {R"("run_command")", std::nullopt, "invalid type"},
    };
    for (const auto& c : cases) {
        auto parsed = tavrin::parse_json(c.json);
        // Every text here is sound JSON, so a refusal has to come from reading the rule and not
        // from the parser.
        ASSERT_TRUE(parsed) << c.json;
        auto rule = tavrin::read_json<AllowRule>(*parsed);
        if (c.out) {
            ASSERT_TRUE(rule) << c.json << ": " << rule.error().message;
            EXPECT_EQ(*rule, *c.out) << c.json;
        } else {
            ASSERT_FALSE(rule) << c.json;
            EXPECT_NE(rule.error().message.find(c.error), std::string::npos) << c.json << ": " << rule.error().message;
        }
    }
}
