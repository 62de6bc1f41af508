/*
 * Checks the one-line summary of a text change against a table of old text, new text and expected
 * wording, covering insertions, deletions, replacements and changes that can't be seen.
 */
#include <gtest/gtest.h>

#include "tools/files/text_change_summary.hpp"

namespace tavrin::tools {
namespace {

TEST(TextChangeSummary, Forms)
{
    std::string forty(40, 'a');
    // A replacement is "no visible change" when both quoted forms match, as a line break and a
    // typed \n do. Otherwise the shared beginning is dropped by whole characters: é and è share
    // byte C3 but are shown complete.
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"same", "same", "replaced \"same\" (no visible change)"},
        {"\n", "\\n", "replaced \"\\n\" (no visible change)"},
        {forty + "x", forty + "y", "replaced \"" + forty + "…\" (no visible change)"},
        {"", "", "replaced \"\" (no visible change)"},
        {"", "a\tb", "inserted \"a\\tb\""},
        {"", forty + "b", "inserted \"" + forty + "…\""},
        {"", forty, "inserted \"" + forty + "\""},
        {"gone\n", "", "deleted \"gone\\n\""},
        {"abc", "abcdef", "\"\" → \"def\""},
        {"hello world", "hello there", "\"world\" → \"there\""},
        {"x1\n2", "x3\n4", "\"1\n2\" → \"3\n4\""},
        {"pre " + std::string(30, 'o'), "pre " + std::string(30, 'n'),
         "\"" + std::string(20, 'o') + "\" → \"" + std::string(20, 'n') + "\""},
        {"日本語a", "日本語b", "\"a\" → \"b\""},
        {"é", "è", "\"é\" → \"è\""},
    };
    for (const auto& [old_text, new_text, expected] : cases)
        EXPECT_EQ(text_change_summary(old_text, new_text), expected) << old_text << " / " << new_text;
}

} // namespace
} // namespace tavrin::tools
