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
