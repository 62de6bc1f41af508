/*
 * Checks UTF-8 validation, repair, cutting, counting and trimming, with the weight on malformed
 * bytes and on characters of several bytes. Repair puts U+FFFD in place of what is broken, whereas
 * trimming leaves broken bytes as they are.
 */
#include <gtest/gtest.h>

#include "base/utf8.hpp"

using namespace tavrin;

TEST(Utf8, ValidationAndLossyDecoding)
{
    EXPECT_TRUE(utf8::is_valid("plain 中文 🎉"));
    EXPECT_FALSE(utf8::is_valid("\xC0\x80"));     // overlong
    EXPECT_FALSE(utf8::is_valid("\xED\xA0\x80")); // surrogate
    EXPECT_FALSE(utf8::is_valid("\xE4\xB8"));     // cut short
    // One replacement per maximal invalid subpart.
    EXPECT_EQ(utf8::lossy("a\xE4\xB8z"), "a\xEF\xBF\xBDz");
    // Neither byte can start a sequence, so each gets its own replacement; the three bytes below
    // are the start of one valid sequence and share one.
    EXPECT_EQ(utf8::lossy("\xFF\xFE"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(utf8::lossy("\xF0\x9F\x8E"), "\xEF\xBF\xBD");
}

TEST(Utf8, CuttingStaysOnBoundaries)
{
    std::string s = "ab中文🎉"; // 2 + 3 + 3 + 4 bytes
    // Byte 4 falls inside the first three-byte character, so the cut moves back to 2; a limit of 5
    // just fits it.
    EXPECT_EQ(utf8::cut_bytes(s, 4), "ab");
    EXPECT_EQ(utf8::cut_bytes(s, 5), "ab中");
    EXPECT_EQ(utf8::cut_bytes(s, 100), s);
    EXPECT_EQ(utf8::cut_chars(s, 3), "ab中");
    EXPECT_EQ(utf8::cut_chars(s, 0), "");
    EXPECT_EQ(utf8::char_count(s), 5u);
    // Five characters give six units because the emoji needs a surrogate pair.
    EXPECT_EQ(utf8::utf16_units(s), 6u);
    EXPECT_EQ(utf8::from_utf16(utf8::to_utf16(s)), s);
    EXPECT_EQ(utf8::from_utf16(u"\xD800x"), "\xEF\xBF\xBDx");
}

TEST(Utf8, TrimsUnicodeWhiteSpaceAndStopsAtBrokenBytes)
{
    struct Case {
        std::string_view text, both, start;
    };
    // Trimming must decode strictly: "\xC0\xA0" would come out as a space in a lax decoder, and a
    // lone "\xA0" has the number of the no-break space.
    const Case cases[] = {
        {" \t\r\n\v\f", "", ""},
        {"\u3000 a b\u00a0\n", "a b", "a b\u00a0\n"},
        {"\u0085\u1680\u2000\u200a\u2028\u2029\u202f\u205f x \u3000", "x", "x \u3000"},
        {"\u200bx\u200b", "\u200bx\u200b", "\u200bx\u200b"},             // zero width space is not white space
        {"  \xFF a \xFF  ", "\xFF a \xFF", "\xFF a \xFF  "},             // a broken byte is kept
        {"\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0"}, // overlong space
        {"x\xE2\x80 ", "x\xE2\x80", "x\xE2\x80 "},                       // cut short before a space
        {"x\xA0", "x\xA0", "x\xA0"},                                     // a lone continuation byte
        {"\xE3\x80\x80\xE3\x80\x80", "", ""},
        {"中文 🎉\u00a0", "中文 🎉", "中文 🎉\u00a0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8::trim_white_space(c.text), c.both) << c.text;
        EXPECT_EQ(utf8::trim_white_space_start(c.text), c.start) << c.text;
    }
    EXPECT_TRUE(utf8::is_white_space(U'\u3000'));
    EXPECT_FALSE(utf8::is_white_space(U'\u200b'));
    EXPECT_FALSE(utf8::is_white_space(U'\uFEFF'));
}
