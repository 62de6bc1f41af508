#pragma once
// Screenshots: the desktop_screenshot arm of the executor (a BMP of the primary screen
// in the work directory, with the recognised text on request), take_screenshot for the
// browser tool's keyboard and OCR actions, and the click-target listing of recognised
// words both append.
//
// Threads: blocking (capture, file writing, recognition) on the calling thread.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "platform/ocr.hpp"
#include "platform/screen_capture.hpp"
#include "tools/registry/tool_context.hpp"
#include "tools/registry/tool_result.hpp"

namespace tavrin::tools {

namespace screenshot_texts {
inline constexpr const char* words_heading = "--- OCR Words (click targets) ---";
inline constexpr const char* no_text = "\n(OCR: no text found)";
inline constexpr const char* ocr_failed = "\n(OCR failed: {})";
} // namespace screenshot_texts

// With no words nothing; else two line feeds, the heading, and per word a line feed
// and "\"{}\" bbox=({},{},{},{}) center=({},{})" (text, x, y, width, height, and
// x + width / 2, y + height / 2 in unsigned integer arithmetic).
void format_ocr_words(std::string& text, const std::vector<platform::OcrWord>& words);

// What a screenshot works through; tests hand in fakes.
struct ScreenshotDeps {
    // The primary screen's rectangle in the root window.
    std::function<Result<platform::ScreenRect>()> screen_rect;
    std::function<Result<platform::PixelBuffer>(const platform::ScreenRect& area)> capture;
    std::function<Result<platform::OcrResult>(const std::filesystem::path&)> recognize;
    // The wall clock whose local time names the file.
    std::function<std::chrono::system_clock::time_point()> now;
};

// The primary screen of DISPLAY, the process's recognizer and the system clock.
ScreenshotDeps real_screenshot();

// "tavrin_{}_{}.bmp" with the label and the local time as %Y%m%d_%H%M%S.
std::string screenshot_file_name(std::string_view label, std::chrono::system_clock::time_point at);

struct Screenshot {
    std::filesystem::path path; // where the picture was (it is gone once recognised)
    platform::OcrResult ocr;    // boxes in root-window pixels
};

// The folder of passing pictures: ".tavrin/cache" in the work directory.
inline constexpr const char* cache_folder = ".tavrin/cache";

// Captures the primary screen into work_dir/.tavrin/cache (created 0700; from ".tavrin"
// on no link is followed), recognises it and removes the file again, whether the
// recognition worked or not. Word boxes are moved into root-window pixels, where the
// input tools click. Any failure ends it.
Result<Screenshot> take_screenshot(std::string_view label, const std::filesystem::path& work_dir,
                                   const ScreenshotDeps& deps);
Result<Screenshot> take_screenshot(std::string_view label, const std::filesystem::path& work_dir);

// The desktop_screenshot arm: "tavrin_desktop_{}.bmp" in ctx.work_dir, and "Screenshot
// saved: {}\nDimensions: {}×{}\nSize: {} bytes{}" with the recognition part when the
// "ocr" argument is true (its boxes in root-window pixels). A failed recognition does not fail the call. "duration_ms"
// covers the capture and the write.
Result<ToolResult> run_desktop_screenshot(const Json& args, const ToolContext& ctx, const ScreenshotDeps& deps);

} // namespace tavrin::tools
