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
#include "tools/tool_context.hpp"
#include "tools/tool_result.hpp"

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
    std::function<Result<platform::ScreenSize>()> screen_size;
    std::function<Result<platform::PixelBuffer>(std::int32_t width, std::int32_t height)> capture;
    std::function<Result<platform::OcrResult>(const std::filesystem::path&)> recognize;
    // The wall clock whose local time names the file.
    std::function<std::chrono::system_clock::time_point()> now;
};

// The primary screen of DISPLAY, the process's recognizer and the system clock.
ScreenshotDeps real_screenshot();

// "tavrin_{}_{}.bmp" with the label and the local time as %Y%m%d_%H%M%S.
std::string screenshot_file_name(std::string_view label, std::chrono::system_clock::time_point at);

struct Screenshot {
    std::filesystem::path path; // absolute
    platform::OcrResult ocr;
};

// Captures the primary screen into the process's current directory ("." when it cannot
// be read) and recognises it. Any failure ends it; the file stays after a failed
// recognition.
Result<Screenshot> take_screenshot(std::string_view label, const ScreenshotDeps& deps);
Result<Screenshot> take_screenshot(std::string_view label);

// The desktop_screenshot arm: "tavrin_desktop_{}.bmp" in ctx.work_dir, and "Screenshot
// saved: {}\nDimensions: {}×{}\nSize: {} bytes{}" with the recognition part when the
// "ocr" argument is true. A failed recognition does not fail the call. "duration_ms"
// covers the capture and the write.
Result<ToolResult> run_desktop_screenshot(const Json& args, const ToolContext& ctx, const ScreenshotDeps& deps);

} // namespace tavrin::tools
