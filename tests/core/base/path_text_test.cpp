/*
 * Covers path handling that works on the text alone and takes both slashes and backslashes as
 * separators.
 */
#include <tuple>

#include <gtest/gtest.h>

#include "base/path_text.hpp"

namespace tavrin {
namespace {

TEST(PathText, LexicalNormalisation)
{
    // A ".." removes the named part before it and stays when there is none: in "a/../../b" the
    // first cancels "a" and the second remains, giving "../b".
    const std::pair<const char*, const char*> cases[] = {
        {"a/./b/../c", "a/c"},
        {"a\\.\\b\\..\\c", "a/c"},
        {"../a", "../a"},
        {"../../a", "../../a"}, // stacked ".." stay
        {"a/../../b", "../b"},
        {"/../a", "/../a"},
        {"/w//x/", "/w/x"},
        {".", ""},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(normalize_path_lexically(in).string(), out) << in;
}

TEST(PathText, AbsoluteLookingForms)
{
    // A drive letter with a colon is enough, even without a slash; a single leading backslash is
    // not.
    for (const char* yes : {"/etc/passwd", "C:x", "c:\\w", "\\\\server\\share\\f", "//server/share/f"})
        EXPECT_TRUE(is_absolute_looking(yes)) << yes;
    for (const char* no : {"a", "./a", "1:x", "\\a", ""})
        EXPECT_FALSE(is_absolute_looking(no)) << no;
}

TEST(PathText, LiesUnderGoesByComponent)
{
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"/w/src", "/w", true}, {"/w", "/w", true},    {"/workshop", "/w", false},
        {"w/a", "/w", false},   {"/w\\a", "/w", true}, {"/", "/w", false},
    };
    for (const auto& [path, base, under] : cases)
        EXPECT_EQ(lies_under(path, base), under) << path << " under " << base;
}

} // namespace
} // namespace tavrin
