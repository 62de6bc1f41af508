#include <gtest/gtest.h>

#include "base/utf8.hpp"

using namespace tavrin;

TEST(Utf8, ValidationAndLossyDecoding)
{
    EXPECT_TRUE(utf8::is_valid("plain 中文 🎉"));
    EXPECT_FALSE(utf8::is_valid("\xC0\x80"));       // overlong
    EXPECT_FALSE(utf8::is_valid("\xED\xA0\x80"));   // surrogate
    EXPECT_FALSE(utf8::is_valid("\xE4\xB8"));       // cut short
    // One replacement per maximal invalid subpart.
    EXPECT_EQ(utf8::lossy("a\xE4\xB8z"), "a\xEF\xBF\xBDz");
    EXPECT_EQ(utf8::lossy("\xFF\xFE"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(utf8::lossy("\xF0\x9F\x8E"), "\xEF\xBF\xBD");
}

TEST(Utf8, CuttingStaysOnBoundaries)
{
    std::string s = "ab中文🎉";  // 2 + 3 + 3 + 4 bytes
    EXPECT_EQ(utf8::cut_bytes(s, 4), "ab");
    EXPECT_EQ(utf8::cut_bytes(s, 5), "ab中");
    EXPECT_EQ(utf8::cut_bytes(s, 100), s);
    EXPECT_EQ(utf8::cut_chars(s, 3), "ab中");
    EXPECT_EQ(utf8::cut_chars(s, 0), "");
    EXPECT_EQ(utf8::char_count(s), 5u);
    EXPECT_EQ(utf8::utf16_units(s), 6u);
    EXPECT_EQ(utf8::from_utf16(utf8::to_utf16(s)), s);
    EXPECT_EQ(utf8::from_utf16(u"\xD800x"), "\xEF\xBF\xBDx");
}
