// The screenshot arm and take_screenshot over a fake screen and a fake recogniser.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "testing/temp_dir.hpp"
#include "tools/desktop/screenshot.hpp"

namespace tavrin::tools {
namespace {

using platform::OcrResult;
using platform::OcrWord;

TEST(FormatOcrWords, ListsEveryWordWithItsBoxAndCentre)
{
    std::string text = "before";
    // The list is appended to the text it is given; without words not even the heading is added.
    format_ocr_words(text, {});
    EXPECT_EQ(text, "before");
    // Centres use integer division: 10 + 5/2 = 12 and 20 + 7/2 = 23. Quotes inside a word are
    // printed as they are, without escaping.
    format_ocr_words(text, {OcrWord{"确定", 10, 20, 5, 7}, OcrWord{"say \"hi\"", 0, 0, 1, 1}});
    EXPECT_EQ(text, "before\n\n--- OCR Words (click targets) ---\n\"确定\" bbox=(10,20,5,7) center=(12,23)"
                    "\n\"say \"hi\"\" bbox=(0,0,1,1) center=(0,0)");
}

// A 4×2 primary screen at `rect` of the root; `recognized` is what the recogniser
// answers.
struct FakeDesktop {
    // Read when the recogniser is called, so a test can change the answer between two calls, even
    // through deps it already holds.
    Result<OcrResult> recognized = OcrResult{};
    std::vector<std::filesystem::path> recognized_paths;
    // Noted during the call, because take_screenshot removes its picture before it returns and a
    // later look could not tell whether it had been there.
    std::vector<bool> existed_when_recognized;
    std::vector<platform::ScreenRect> captured;
    platform::ScreenRect rect{0, 0, 4, 2};
    bool capture_fails = false;

    // The callbacks hold a pointer to this object, so it must stay alive and in place for as long
    // as the returned deps are used. They supply, in order, the screen's rectangle, the capture,
    // the recognition and a fixed clock.
    ScreenshotDeps deps()
    {
        return ScreenshotDeps{
            [this] { return rect; },
            [this](const platform::ScreenRect& area) -> Result<platform::PixelBuffer> {
                // Recorded before the failure branch, so a capture that fails is listed as well.
                captured.push_back(area);
                if (capture_fails)
                    return fail("BitBlt failed");
                // Four bytes per pixel make 32 bytes for the 4×2 screen; with 54 bytes of BMP
                // headers that is the 86-byte file expected below.
                return platform::PixelBuffer(static_cast<size_t>(area.width * area.height * 4), 0x80);
            },
            [this](const std::filesystem::path& p) {
            recognized_paths.push_back(p);
            existed_when_recognized.push_back(std::filesystem::exists(p));
            return recognized;
            },
            [] { return std::chrono::system_clock::from_time_t(1'700'000'000); },
            };
    }
};

// Uses the same instant as the fake clock, so the name matches the one the code under test builds,
// whatever the local time zone.
std::string local_name(const char* label)
{
    return screenshot_file_name(label, std::chrono::system_clock::from_time_t(1'700'000'000));
}

TEST(ScreenshotFileName, IsTheLabelAndTheLocalTime)
{
    // Changing TZ alone need not reach the C library's time conversion; tzset makes it take the
    // new value. In UTC, 1,700,000,000 seconds is 2023-11-14 22:13:20.
    testing::ScopedEnv tz("TZ", "UTC");
    tzset();
    EXPECT_EQ(local_name("desktop"), "tavrin_desktop_20231114_221320.bmp");
    EXPECT_EQ(local_name("read"), "tavrin_read_20231114_221320.bmp");
}

TEST(DesktopScreenshot, WritesTheFileAndReportsItWithTheRecognitionPart)
{
    testing::TempDir work;
    auto path = work.path() / local_name("desktop");
    // The clock is fixed, so all cases write to this one path, each over the file of the case
    // before.
    std::string head = fmt::format("Screenshot saved: {}\nDimensions: 4×2\nSize: 86 bytes", path.string());
    struct Case {
        const char* name;
        Json args;
        Result<OcrResult> recognized;
        std::string tail;
    };
    // The recogniser's "never" would turn up in the output if it were run without being asked.
    // Only a JSON true asks for it; the string "true" does not. Empty text decides the answer even
    // when words came with it, so those words are not listed.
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
        ASSERT_TRUE(r) << c.name << ": " << r.error().message;
        // The picture is the result; a recognition that fails only adds a note and leaves the call
        // successful.
        EXPECT_TRUE(r->success) << c.name;
        EXPECT_EQ(r->output, head + c.tail) << c.name;
        EXPECT_TRUE(r->metrics && r->metrics->contains("duration_ms")) << c.name;
        // An empty tail marks the cases that did not ask for recognition, where the recogniser
        // must not be called at all.
        EXPECT_EQ(desktop.recognized_paths.size(), c.tail.empty() ? 0u : 1u) << c.name;
        EXPECT_EQ(std::filesystem::file_size(path), 86u) << c.name;
        // Readable and writable by the owner only, since a screenshot can show anything that was
        // on the screen.
        EXPECT_EQ(testing::mode_of(path) & 0777, 0600u) << c.name;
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
    // A failed capture must leave no empty or partial file behind.
    EXPECT_TRUE(std::filesystem::is_empty(work.path()));

    FakeDesktop other;
    // The missing work directory is not created here; the capture succeeds and the error comes
    // from writing the file.
    auto missing = run_desktop_screenshot(Json::object(), ToolContext{work.path() / "gone"}, other.deps());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
}

TEST(TakeScreenshot, RecognisesAPictureInTheWorkDirectorysCacheAndKeepsNone)
{
    testing::TempDir work;
    FakeDesktop desktop;
    desktop.recognized = OcrResult{"text", {OcrWord{"text", 1, 2, 3, 4}}};
    auto shot = take_screenshot("read", work.path(), desktop.deps());
    ASSERT_TRUE(shot) << shot.error().message;
    // The path names where the picture was. The .tavrin/cache folders did not exist in the fresh
    // work directory and are made on the way.
    EXPECT_EQ(shot->path, work.path() / ".tavrin" / "cache" / local_name("read"));
    EXPECT_EQ(shot->ocr.words, (std::vector<OcrWord>{OcrWord{"text", 1, 2, 3, 4}}));
    ASSERT_EQ(desktop.existed_when_recognized, std::vector<bool>{true});
    // Gone once recognised, after a failed recognition too; the folders are private.
    desktop.recognized = fail("OCR recognition failed: no");
    auto failed = take_screenshot("find", work.path(), desktop.deps());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "OCR recognition failed: no");
    // Covers both calls: neither the picture of the successful one nor that of the failed one may
    // be left.
    EXPECT_TRUE(std::filesystem::is_empty(work.path() / ".tavrin" / "cache"));
    EXPECT_EQ(testing::mode_of(work.path() / ".tavrin") & 0777, 0700u);
    EXPECT_EQ(testing::mode_of(work.path() / ".tavrin" / "cache") & 0777, 0700u);

    // A cache folder that is a link is not followed.
    testing::TempDir elsewhere;
    testing::TempDir linked;
    // .tavrin is a real folder here and only cache is a link, so it is the last step of the path
    // that has to be refused.
    std::filesystem::create_directories(linked.path() / ".tavrin");
    std::filesystem::create_directory_symlink(elsewhere.path(), linked.path() / ".tavrin" / "cache");
    auto refused = take_screenshot("read", linked.path(), desktop.deps());
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.starts_with("Cannot open ")) << refused.error().message;
    // An error alone would not be enough: nothing may have been written through the link before it
    // was noticed.
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
}

// With several monitors the primary one need not start at the root's corner: its own
// rectangle is captured and the words are given where they are on the root, where a
// click lands.
TEST(TakeScreenshot, ThePrimaryScreensRectangleIsCapturedAndBoxesAreInRootPixels)
{
    testing::TempDir work;
    FakeDesktop desktop;
    desktop.rect = {1920, 120, 4, 2};
    // The recogniser sees only the captured picture, so its box (1,0) is relative to that. Adding
    // the rectangle's origin gives 1920 + 1 and 120 + 0; the size does not change.
    desktop.recognized = OcrResult{"ok", {OcrWord{"ok", 1, 0, 2, 1}}};
    auto shot = take_screenshot("read", work.path(), desktop.deps());
    ASSERT_TRUE(shot) << shot.error().message;
    EXPECT_EQ(desktop.captured, (std::vector<platform::ScreenRect>{{1920, 120, 4, 2}}));
    EXPECT_EQ(shot->ocr.words, (std::vector<OcrWord>{OcrWord{"ok", 1921, 120, 2, 1}}));

    // The screenshot arm has to shift the boxes too, and before the centres are worked out: 1921 +
    // 2/2 = 1922 and 120 + 1/2 = 120.
    auto arm = run_desktop_screenshot(Json{{"ocr", true}}, ToolContext{work.path()}, desktop.deps());
    ASSERT_TRUE(arm) << arm.error().message;
    EXPECT_NE(arm->output.find("Dimensions: 4×2\n"), std::string::npos) << arm->output;
    EXPECT_NE(arm->output.find("\"ok\" bbox=(1921,120,2,1) center=(1922,120)"), std::string::npos) << arm->output;
}

} // namespace
} // namespace tavrin::tools
