/*
 * Captures the primary screen to a BMP file and can read the text in it. Both entry points share
 * the same capture, naming and writing steps, and reach the system through a set of replaceable
 * functions. One saves to the current directory, requires recognition to succeed and returns the
 * data; the other saves to the work directory, recognises text on request and returns a report.
 */
#include "tools/screenshot.hpp"

#include <ctime>
#include <system_error>

#include <fmt/format.h>

#include "tools/args.hpp"
#include "tools/bmp.hpp"

namespace tavrin::tools {

namespace {

using Clock = std::chrono::steady_clock;
namespace texts = screenshot_texts;

struct Capture {
    platform::ScreenSize size;
    platform::PixelBuffer pixels;
};

// The size is asked for first and passed to the capture, then kept with the pixels so that the BMP
// is written with the same dimensions.
Result<Capture> capture_primary(const ScreenshotDeps& deps)
{
    auto size = TRY(deps.screen_size());
    auto pixels = TRY(deps.capture(size.width, size.height));
    return Capture{size, std::move(pixels)};
}

Result<void> write_capture(const std::filesystem::path& path, const Capture& capture)
{
    return write_bmp(path, static_cast<std::uint32_t>(capture.size.width),
                     static_cast<std::uint32_t>(capture.size.height), capture.pixels);
}

// Turns a failed recognition into text, so the report still succeeds once the image has been
// saved.
std::string recognition_part(const Result<platform::OcrResult>& ocr)
{
    if (!ocr)
        return fmt::format(texts::ocr_failed, ocr.error().message);
    if (ocr->text.empty())
        return texts::no_text;
    std::string part = fmt::format("\n\n--- OCR Text ---\n{}", ocr->text);
    format_ocr_words(part, ocr->words);
    return part;
}

} // namespace

// Appends to text and leaves it untouched when there are no words. The centre is the corner plus
// half the extent: x 10 with width 4 gives 12.
void format_ocr_words(std::string& text, const std::vector<platform::OcrWord>& words)
{
    if (words.empty())
        return;
    text += "\n\n";
    text += texts::words_heading;
    for (const auto& w : words)
        text += fmt::format("\n\"{}\" bbox=({},{},{},{}) center=({},{})", w.text, w.x, w.y, w.width, w.height,
                            w.x + w.width / 2, w.y + w.height / 2);
}

ScreenshotDeps real_screenshot()
{
    return ScreenshotDeps{
        [] { return platform::primary_screen_size(); },
        [](std::int32_t width, std::int32_t height) { return platform::capture_screen(width, height); },
        [](const std::filesystem::path& path) { return platform::ocr_bmp(path); },
        [] { return std::chrono::system_clock::now(); },
    };
}

// Uses local time to the second, so 14:07:09 ends the name in _140709.bmp. The same label within
// the same second gives the same name.
std::string screenshot_file_name(std::string_view label, std::chrono::system_clock::time_point at)
{
    std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[32];
    size_t n = std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
    return fmt::format("tavrin_{}_{}.bmp", label, std::string_view(stamp, n));
}

Result<Screenshot> take_screenshot(std::string_view label, const ScreenshotDeps& deps)
{
    auto capture = TRY(capture_primary(deps));
    std::error_code ec;
    // If the current directory cannot be determined, the relative path "." is used instead of
    // failing.
    std::filesystem::path folder = std::filesystem::current_path(ec);
    if (ec)
        folder = ".";
    auto path = folder / screenshot_file_name(label, deps.now());
    TRY(write_capture(path, capture));
    // Recognition works from the file, so the pixels are no longer needed.
    capture.pixels = {};
    auto ocr = TRY(deps.recognize(path));
    return Screenshot{std::move(path), std::move(ocr)};
}

Result<Screenshot> take_screenshot(std::string_view label)
{
    return take_screenshot(label, real_screenshot());
}

Result<ToolResult> run_desktop_screenshot(const Json& args, const ToolContext& ctx, const ScreenshotDeps& deps)
{
    bool ocr = opt_bool(args, "ocr").value_or(false);
    auto started = Clock::now();
    auto capture = TRY(capture_primary(deps));
    auto path = ctx.work_dir / screenshot_file_name("desktop", deps.now());
    TRY(write_capture(path, capture));
    // Taken before recognition, so the reported duration covers capture and writing only.
    auto written = Clock::now();
    auto size = capture.size;
    capture.pixels = {};
    std::error_code ec;
    auto bytes = std::filesystem::file_size(path, ec);
    // An unreadable size is reported as 0 bytes and does not fail the call.
    if (ec)
        bytes = 0;
    std::string part = ocr ? recognition_part(deps.recognize(path)) : std::string();
    auto result = ToolResult::ok(fmt::format("Screenshot saved: {}\nDimensions: {}×{}\nSize: {} bytes{}", path.string(),
                                             size.width, size.height, bytes, part));
    return with_duration(std::move(result), started, written);
}

} // namespace tavrin::tools
