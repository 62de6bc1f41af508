// From the engine's lines to an OcrResult: boxes, blank words, CJK runs and the text.
#include <gtest/gtest.h>

#include "platform/ocr_words.hpp"

namespace tavrin::platform {
namespace {

OcrWord word(std::string text, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h)
{
    return OcrWord{std::move(text), x, y, w, h};
}

TEST(OcrWords, BoxesFromEdgesClampBelowZero)
{
    struct Case {
        std::int32_t l, t, r, b;
        OcrWord want;
    };
    // The size comes from the raw edges and only the origin is clamped: edges -3 to 6 give x 0 but
    // width 9, not 6. Edges in reverse order, 7 to 3, give a size of 0 instead of wrapping round.
    for (const auto& c : {Case{10, 20, 15, 27, word("w", 10, 20, 5, 7)}, Case{-3, 4, 6, 9, word("w", 0, 4, 9, 5)},
                          Case{5, -2, 8, -1, word("w", 5, 0, 3, 1)}, Case{7, 7, 3, 3, word("w", 7, 7, 0, 0)}})
        EXPECT_EQ(word_from_edges("w", c.l, c.t, c.r, c.b), c.want) << c.l << "," << c.t << "," << c.r << "," << c.b;
}

TEST(OcrWords, WhatCountsAsCjkOnly)
{
    // Kana, Hangul, full-width punctuation and full-width Latin letters count too, not only
    // Chinese characters.
    for (const char* yes : {"确定", "保", "かな", "한국", "，。", "ＡＢ"})
        EXPECT_TRUE(is_cjk_only(yes)) << yes;
    // One ASCII letter, digit or space anywhere is enough to say no, and so is an empty string.
    // The last entry is the first two bytes of a three-byte character, so broken UTF-8 is a no as
    // well.
    for (const char* no : {"", "OK", "确定OK", "确 定", "1确", "\xE7\xA1"})
        EXPECT_FALSE(is_cjk_only(no)) << no;
}

TEST(OcrWords, SplitChineseRunsAreJoinedWithTheUnionBox)
{
    struct Case {
        const char* name;
        std::vector<OcrWord> in;
        std::vector<OcrWord> want;
    };
    // With a height of 20 the gap must stay under 10. In the first case the gaps are 55 - 50 = 5
    // and 84 - 75 = 9, so all three join; the union runs from 10 to 144 and from 9 to 31, giving
    // 134×22. In the second the gap is exactly 10, which already separates. In the third it is
    // negative, 25 - 30, and must not wrap to a large number.
    std::vector<Case> cases = {
        {"a run split three ways, gaps under half the height",
         {word("保存", 10, 10, 40, 20), word("到", 55, 11, 20, 20), word("个人库", 84, 9, 60, 21)},
         {word("保存到个人库", 10, 9, 134, 22)}},
        {"a gap of half the height or more keeps them apart",
         {word("确定", 10, 10, 40, 20), word("取消", 60, 10, 40, 20)},
         {word("确定", 10, 10, 40, 20), word("取消", 60, 10, 40, 20)}},
        {"overlapping boxes join",
         {word("个", 10, 10, 20, 20), word("人", 25, 10, 20, 20)},
         {word("个人", 10, 10, 35, 20)}},
        {"latin words and mixed words never join",
         {word("Save", 10, 10, 40, 20), word("到", 52, 10, 20, 20), word("库OK", 74, 10, 40, 20),
          word("人", 116, 10, 20, 20)},
         {word("Save", 10, 10, 40, 20), word("到", 52, 10, 20, 20), word("库OK", 74, 10, 40, 20),
          word("人", 116, 10, 20, 20)}},
    };
    for (auto& c : cases) {
        OcrLine line{20, c.in};
        // Joins in place, so the line gets its own copy of the input words.
        join_cjk_words(line);
        EXPECT_EQ(line.words, c.want) << c.name;
    }
}

TEST(OcrWords, PageTextHasNoSpaceBetweenCjkAndNoBlankWords)
{
    // The first two words are 10 apart, too far to be joined, so they stay two click targets
    // although the text runs them together. The second line holds nothing but blank words and
    // leaves no empty line behind.
    std::vector<OcrLine> lines = {
        {20, {word("确定", 10, 10, 40, 20), word("取消", 60, 10, 40, 20)}},
        {20, {word(" ", 0, 40, 5, 5), word("", 0, 40, 0, 0)}},
        {20,
         {word("Open", 10, 70, 40, 20), word("file", 55, 70, 30, 20), word("文件", 90, 70, 40, 20),
          word(" x ", 140, 70, 10, 20)}},
    };
    auto page = assemble_page(lines);
    // The two spaces before the x are the separator and the word's own leading space.
    EXPECT_EQ(page.text, "确定取消\nOpen file 文件  x ");
    ASSERT_EQ(page.words.size(), 6u);
    EXPECT_EQ(page.words[0].text, "确定");
    EXPECT_EQ(page.words[2].text, "Open");
    EXPECT_EQ(page.words[5].text, " x "); // not trimmed

    EXPECT_EQ(assemble_page({}).text, "");
    // A tab counts as blank too, so a page can have lines and still no words.
    EXPECT_TRUE(assemble_page({{20, {word("\t", 0, 0, 1, 1)}}}).words.empty());
}

} // namespace
} // namespace tavrin::platform
