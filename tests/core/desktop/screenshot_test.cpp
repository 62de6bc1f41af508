// The screenshot arm and take_screenshot over a fake screen and a fake recogniser.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "testing/temp_dir.hpp"
#include "tools/screenshot.hpp"

namespace tavrin::tools {
namespace {

using platform::OcrResult;
using platform::OcrWord;

TEST(FormatOcrWords, ListsEveryWordWithItsBoxAndCentre)
{
    std::string text = "before";
    format_ocr_words(text, {});
    EXPECT_EQ(text, "before");
    // Centres use integer division: 10 + 5 / 2 is 12 and 20 + 7 / 2 is 23. Quotes inside a word
    // are printed without escaping.
    format_ocr_words(text, {OcrWord{"确定", 10, 20, 5, 7}, OcrWord{"say \"hi\"", 0, 0, 1, 1}});
    EXPECT_EQ(text, "before\n\n--- OCR Words (click targets) ---\n\"确定\" bbox=(10,20,5,7) center=(12,23)"
                    "\n\"say \"hi\"\" bbox=(0,0,1,1) center=(0,0)");
}

// A 4×2 screen; `recognized` is what the recogniser answers.
struct FakeDesktop {
    // Read when the recogniser is called, so a test may change it between two screenshots.
    Result<OcrResult> recognized = OcrResult{};
    std::vector<std::filesystem::path> recognized_paths;
    bool capture_fails = false;

    // The callbacks hold a pointer to this object, so it must outlive every use of the returned
    // deps. The clock is fixed, which makes the file names predictable.
    ScreenshotDeps deps()
    {
        return ScreenshotDeps{
            [] { return platform::ScreenSize{4, 2}; },
            [this](std::int32_t w, std::int32_t h) -> Result<platform::PixelBuffer> {
                if (capture_fails)
                    return fail("BitBlt failed");
                return platform::PixelBuffer(static_cast<size_t>(w * h * 4), 0x80);
            },
            [this](const std::filesystem::path& p) {
                recognized_paths.push_back(p);
                return recognized;
            },
            [] { return std::chrono::system_clock::from_time_t(1'700'000'000); },
        };
    }
};

// Uses the same instant as the fake clock, so the expected names hold in any time zone. Only the
// next test pins the zone.
std::string local_name(const char* label)
{
    return screenshot_file_name(label, std::chrono::system_clock::from_time_t(1'700'000'000));
}

TEST(ScreenshotFileName, IsTheLabelAndTheLocalTime)
{
    testing::ScopedEnv tz("TZ", "UTC");
    // The C library may keep the old zone until tzset reads TZ again.
    tzset();
    EXPECT_EQ(local_name("desktop"), "tavrin_desktop_20231114_221320.bmp");
    EXPECT_EQ(local_name("read"), "tavrin_read_20231114_221320.bmp");
}

TEST(DesktopScreenshot, WritesTheFileAndReportsItWithTheRecognitionPart)
{
    testing::TempDir work;
    auto path = work.path() / local_name("desktop");
    // 86 bytes are the 54 bytes of BMP headers plus 4 × 2 pixels of 4 bytes each.
    std::string head = fmt::format("Screenshot saved: {}\nDimensions: 4×2\nSize: 86 bytes", path.string());
    struct Case {
        const char* name;
        Json args;
        Result<OcrResult> recognized;
        std::string tail;
    };
    // Recognition runs only for a boolean true, not for the string "true". Its failure is reported
    // in the output and does not fail the screenshot, which is already saved. An empty text hides
    // the words even when some were found.
    std::vector<Case> cases = {
        {"no ocr asked", Json::object(), OcrResult{"never", {}}, ""},
        {"ocr as a string is not asked", Json{{"ocr", "true"}}, OcrResult{"never", {}}, ""},
        {"failed recognition", Json{{"ocr", true}}, fail("OCR engine unavailable: none"),
         "\n(OCR failed: OCR engine unavailable: none)"},
        {"empty text with words", Json{{"ocr", true}}, OcrResult{"", {OcrWord{"x", 1, 1, 1, 1}}},
         "\n(OCR: no text found)"},
        {"text without words", Json{{"ocr", true}}, OcrResult{"some text", {}}, "\n\n--- OCR Text ---\nsome text"},
        {"text and words", Json{{"ocr", true}}, OcrResult{"确定取消", {OcrWord{"确定", 10, 20, 5, 7}}},
         "\n\n--- OCR Text ---\n确定取消\n\n--- OCR Words (click targets) ---\n\"确定\" bbox=(10,20,5,7) center=(12,23)"},
    };
    for (auto& c : cases) {
        FakeDesktop desktop;
        desktop.recognized = c.recognized;
        auto r = run_desktop_screenshot(c.args, ToolContext{work.path()}, desktop.deps());
        // The streamed operands are evaluated only when the assertion fails, so the error is not
        // touched on success.
        ASSERT_TRUE(r) << c.name << ": " << r.error().message;
        EXPECT_TRUE(r->success) << c.name;
        EXPECT_EQ(r->output, head + c.tail) << c.name;
        EXPECT_TRUE(r->metrics && r->metrics->contains("duration_ms")) << c.name;
        // An empty tail marks the cases without recognition; in the others the recogniser must be
        // called exactly once.
        EXPECT_EQ(desktop.recognized_paths.size(), c.tail.empty() ? 0u : 1u) << c.name;
        // The fixed clock gives every case the same path, so each run writes over the file of the
        // one before.
        EXPECT_EQ(std::filesystem::file_size(path), 86u) << c.name;
    }
}

TEST(DesktopScreenshot, CaptureAndWriteFailuresAreErrors)
{
    testing::TempDir work;
    FakeDesktop desktop;
    desktop.capture_fails = true;
    auto r = run_desktop_screenshot(Json{{"ocr", true}}, ToolContext{work.path()}, desktop.deps());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "BitBlt failed");
    // A failed capture must stop the work before any file is created.
    EXPECT_TRUE(std::filesystem::is_empty(work.path()));

    FakeDesktop other;
    // The folder does not exist and is not created; the system's error text is passed on.
    auto missing = run_desktop_screenshot(Json::object(), ToolContext{work.path() / "gone"}, other.deps());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
}

TEST(TakeScreenshot, WritesIntoTheCurrentFolderAndFailsWithTheRecognition)
{
    testing::TempDir work;
    auto previous = std::filesystem::current_path();
    // The working directory belongs to the whole process. It is put back before the first ASSERT,
    // because a failing ASSERT returns from the test at once and would leave later tests in the
    // temporary folder.
    std::filesystem::current_path(work.path());
    FakeDesktop desktop;
    desktop.recognized = OcrResult{"text", {OcrWord{"text", 1, 2, 3, 4}}};
    auto shot = take_screenshot("read", desktop.deps());
    desktop.recognized = fail("OCR recognition failed: no");
    // Here a failed recognition fails the whole call, unlike in run_desktop_screenshot, where it
    // only adds a note.
    auto failed = take_screenshot("find", desktop.deps());
    std::filesystem::current_path(previous);

    ASSERT_TRUE(shot) << shot.error().message;
    // The path is built from the current directory, which the system reports with symbolic links
    // resolved, so the expected folder must be made canonical as well.
    EXPECT_EQ(shot->path, std::filesystem::canonical(work.path()) / local_name("read"));
    EXPECT_EQ(shot->ocr.words.size(), 1u);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "OCR recognition failed: no");
    EXPECT_TRUE(std::filesystem::exists(work.path() / local_name("find"))); // the file stays
}

} // namespace
} // namespace tavrin::tools
