// Text recognition with Tesseract over a committed fixture: a 276×136 image rendered
// once with Noto Sans CJK SC 24 pt, "确定  取消" above "Search  Settings".
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/ocr.hpp"
#include "platform/screen_capture.hpp"
#include "testing/temp_dir.hpp"
#include "tools/desktop/bmp.hpp"

namespace tavrin::platform {
namespace {

// TAVRIN_DESKTOP_FIXTURES is a macro the build has to define as a string; the picture itself is
// read in place and never written.
const std::filesystem::path fixture = std::filesystem::path(TAVRIN_DESKTOP_FIXTURES) / "ocr_words.bmp";
// The fallback test links its English data from here, so it depends on this directory layout of
// Tesseract 5. A symlink can be made to a target that does not exist, so absent data shows up as a
// failed recognition, not as a failed link.
const std::filesystem::path debian_tessdata = "/usr/share/tesseract-ocr/5/tessdata";

struct Ink {
    const char* text;
    // Edges are absolute pixel positions, not sizes, which is why the checks compare them with x +
    // width and y + height.
    std::uint32_t left, top, right, bottom; // of the word's dark pixels in the fixture
};
constexpr Ink fixture_words[] = {{"确定", 21, 31, 82, 61},
                                 {"取消", 99, 31, 159, 61},
                                 {"Search", 22, 81, 119, 106},
                                 {"Settings", 137, 81, 255, 113}};

// The word's box holds its glyphs and hugs them (a few pixels of slack).
void expect_around_ink(const OcrResult& result, const Ink& ink)
{
    // Each side is checked both ways: the box may not cut into the ink, and may not stand further
    // off than this. For "Search", whose ink starts at 22, a left edge from 18 to 22 passes.
    constexpr std::uint32_t slack = 4;
    auto it =
        std::find_if(result.words.begin(), result.words.end(), [&](const OcrWord& w) { return w.text == ink.text; });
    // Must be fatal, since the iterator is dereferenced below. It only leaves this helper, so a
    // caller's loop still goes on to the next word.
    ASSERT_NE(it, result.words.end()) << ink.text << " not found in: " << result.text;
    EXPECT_LE(it->x, ink.left) << ink.text;
    EXPECT_LE(it->y, ink.top) << ink.text;
    EXPECT_GE(it->x + it->width, ink.right) << ink.text;
    EXPECT_GE(it->y + it->height, ink.bottom) << ink.text;
    EXPECT_LE(ink.left - it->x, slack) << ink.text;
    EXPECT_LE(ink.top - it->y, slack) << ink.text;
    EXPECT_LE(it->x + it->width - ink.right, slack) << ink.text;
    EXPECT_LE(it->y + it->height - ink.bottom, slack) << ink.text;
}

TEST(Ocr, FindsChineseAndEnglishWordsWithTheirBoxes)
{
    auto r = ocr_bmp(fixture);
    ASSERT_TRUE(r) << r.error().message;
    for (const auto& ink : fixture_words)
        expect_around_ink(*r, ink);
    // The two Chinese words are found separately, yet the text has no space between them, while
    // the English pair keeps its space. Lines are joined by a newline with none at the end.
    EXPECT_EQ(r->text, "确定取消\nSearch Settings");
}

TEST(Ocr, FallsBackToEnglishAlone)
{
    testing::TempDir data;
    // Only the English file is linked, so the recogniser finds no Chinese data in this directory
    // and has to start without it.
    std::filesystem::create_symlink(debian_tessdata / "eng.traineddata", data.path() / "eng.traineddata");
    TextRecognizer english(data.path());
    auto r = english.recognize_bmp(fixture);
    ASSERT_TRUE(r) << r.error().message;
    // Entries 2 and 3 are the English words; nothing is claimed about what English data makes of
    // the Chinese line.
    expect_around_ink(*r, fixture_words[2]);
    expect_around_ink(*r, fixture_words[3]);
}

TEST(Ocr, NoLanguageDataIsTheEngineUnavailable)
{
    testing::TempDir empty;
    TextRecognizer none(empty.path());
    // The same recogniser is used twice, so a first failed start must not leave it looking ready.
    for (int attempt = 0; attempt < 2; ++attempt) { // tried again, failing again
        auto r = none.recognize_bmp(fixture);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().message.starts_with("OCR engine unavailable: ")) << r.error().message;
    }
}

TEST(Ocr, UnreadableFilesAreNamedErrors)
{
    testing::TempDir dir;
    // The text is longer than the usual 54 bytes of BMP headers, so the signature is what gets
    // rejected, not the length.
    auto text = dir.write("note.bmp", "hello, not an image at all............................................");
    struct Case {
        std::filesystem::path path;
        std::string message;
    };
    // The byte 0xFF cannot occur in UTF-8. That file is never created, so its message also shows
    // that the name is checked before anything is opened.
    std::vector<Case> cases = {
        {dir.path() / "missing.bmp", "Failed to open BMP for OCR: No such file or directory"},
        {text, "Failed to decode BMP: not a BMP file (no \"BM\" signature)"},
        {dir.path() / "\xFF.bmp", "BMP path is not valid UTF-8"},
    };
    for (const auto& c : cases) {
        auto r = ocr_bmp(c.path);
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(r.error().message, c.message);
    }
}

TEST(Ocr, ABlankScreenHasNoText)
{
    testing::TempDir dir;
    auto path = dir.path() / "blank.bmp";
    // Four bytes per pixel, all 0xFF: 80,000 bytes of plain white. Finding nothing is a success
    // with an empty result, not an error.
    ASSERT_TRUE(tools::write_bmp(path, 200, 100, PixelBuffer(200 * 100 * 4, 0xFF)));
    auto r = ocr_bmp(path);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->text, "");
    EXPECT_TRUE(r->words.empty());
}

} // namespace
} // namespace tavrin::platform
