/*
 * Fixes the edge cases of the small text helpers: case folding and trimming that leave non-ASCII
 * characters alone, line splitting, joining and hex digits.
 */
#include <gtest/gtest.h>

#include "base/text.hpp"

using namespace tavrin;

TEST(AsciiText, FoldsAndTrimsOnlyAscii)
{
    EXPECT_EQ(ascii_lower("Content-Type ÄÖ"), "content-type ÄÖ");
    EXPECT_TRUE(iequals_ascii("Mcp-Session-Id", "mcp-session-ID"));
    EXPECT_FALSE(iequals_ascii("ÄB", "äb"));
    EXPECT_FALSE(iequals_ascii("abc", "ab"));
    EXPECT_EQ(trim_ascii_space(" \t\r\n\v\fnpx -y\f\v\n\r\t "), "npx -y");
    EXPECT_EQ(trim_ascii_space("\u00a0x\u00a0"), "\u00a0x\u00a0");
    EXPECT_EQ(trim_ascii_space(" \t "), "");
}

TEST(Text, SplitsLinesAndJoinsParts)
{
    using Lines = std::vector<std::string_view>;
    // A "\r" is dropped only directly before "\n". A final newline opens no further line, so "\n"
    // gives one empty line and "" gives none.
    EXPECT_EQ(split_lines("a\r\n\nb\r"), (Lines{"a", "", "b\r"})); // a lone last "\r" stays
    EXPECT_EQ(split_lines("a\r\rb\n"), (Lines{"a\r\rb"}));
    EXPECT_EQ(split_lines("\n"), (Lines{""}));
    EXPECT_EQ(split_lines(""), Lines{});
    EXPECT_EQ(join({"a", "", "b"}, ", "), "a, , b");
    EXPECT_EQ(join({}, ", "), "");
}

TEST(Text, ReadsHexDigitsOfEitherCase)
{
    EXPECT_EQ(hex_digit_value('0'), 0);
    EXPECT_EQ(hex_digit_value('9'), 9);
    EXPECT_EQ(hex_digit_value('a'), 10);
    EXPECT_EQ(hex_digit_value('F'), 15);
    // The punctuation sits just outside the digit and letter ranges, and '\xff' is negative where
    // char is signed.
    for (char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0', '\xff'})
        EXPECT_EQ(hex_digit_value(c), -1) << static_cast<int>(c);
}
