/*
 * Captures the primary screen through the functions of a ScreenshotDeps, writes it as a BMP and
 * has its text recognised. take_screenshot keeps the picture in the cache folder only until
 * recognition is over and returns the words; run_desktop_screenshot leaves the file in the work
 * directory and returns a text. Both shift the recognised boxes from picture to root-window
 * coordinates with the same helper. A failed recognition ends the first, but becomes a line of the
 * second's text.
 */
#include "tools/desktop/screenshot.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/atomic_file.hpp"
#include "tools/desktop/bmp.hpp"
#include "tools/files/beneath.hpp"
#include "tools/registry/args.hpp"

namespace tavrin::tools {

namespace {

using Clock = std::chrono::steady_clock;
namespace texts = screenshot_texts;

// The rectangle stays with the pixels because its size is needed to write them and its origin to
// place the recognised boxes.
struct Capture {
    platform::ScreenRect rect;
    platform::PixelBuffer pixels;
};

Result<Capture> capture_primary(const ScreenshotDeps& deps)
{
    auto rect = TRY(deps.screen_rect());
    auto pixels = TRY(deps.capture(rect));
    return Capture{rect, std::move(pixels)};
}

Result<void> write_capture(const std::filesystem::path& path, const Capture& capture)
{
    return write_bmp(path, static_cast<std::uint32_t>(capture.rect.width),
                     static_cast<std::uint32_t>(capture.rect.height), capture.pixels);
}

// Boxes found in the picture, moved to where the picture lies on the root window.
Result<platform::OcrResult> in_root(Result<platform::OcrResult> ocr, const platform::ScreenRect& rect)
{
    // Takes and passes on a failed recognition, so callers can wrap the recognize call directly.
    if (!ocr)
        return ocr;
    // Added in 64 bits, as the offset may be negative, then clamped: 10 moved by 1920 is 1930, and
    // 10 moved by -20 is 0 instead of wrapping to a huge value.
    auto shift = [](std::uint32_t v, std::int32_t by) {
        std::int64_t moved = std::int64_t{v} + by;
        return static_cast<std::uint32_t>(std::clamp<std::int64_t>(moved, 0, UINT32_MAX));
    };
    for (auto& w : ocr->words) {
        w.x = shift(w.x, rect.x);
        w.y = shift(w.y, rect.y);
    }
    return ocr;
}

// A folder opened from the descriptor `at`, made 0700 when missing, never a link.
Result<UniqueFd> open_own_folder(int at, const char* name, const std::filesystem::path& shown)
{
    // EEXIST is accepted whatever has the name; the open below then refuses a plain file or a
    // link. An existing folder keeps its mode.
    if (::mkdirat(at, name, 0700) != 0 && errno != EEXIST)
        return failf("Cannot create {}: {}", shown.string(), os_error_text(errno));
    UniqueFd fd(::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid())
        return failf("Cannot open {}: {}", shown.string(), os_error_text(errno));
    return fd;
}

// work_dir/.tavrin/cache, opened.
Result<UniqueFd> open_cache(const std::filesystem::path& work_dir)
{
    // Here links are followed, so the work directory itself may be one; the two folders below it
    // are opened with O_NOFOLLOW.
    UniqueFd work(::open(work_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!work.valid())
        return failf("Cannot open {}: {}", work_dir.string(), os_error_text(errno));
    UniqueFd app = TRY(open_own_folder(work.get(), ".tavrin", work_dir / ".tavrin"));
    return open_own_folder(app.get(), "cache", work_dir / cache_folder);
}

// Every outcome starts with a line feed, because the part is appended straight after the size
// line. With empty text the words are not listed either.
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

void format_ocr_words(std::string& text, const std::vector<platform::OcrWord>& words)
{
    if (words.empty())
        return;
    // The centre is rounded down: x 10 with width 5 gives 10 + 2 = 12.
    text += "\n\n";
    text += texts::words_heading;
    for (const auto& w : words)
        text += fmt::format("\n\"{}\" bbox=({},{},{},{}) center=({},{})", w.text, w.x, w.y, w.width, w.height,
                            w.x + w.width / 2, w.y + w.height / 2);
}

ScreenshotDeps real_screenshot()
{
    return ScreenshotDeps{
        [] { return platform::primary_screen_rect(); },
        [](const platform::ScreenRect& area) { return platform::capture_screen(area); },
        [](const std::filesystem::path& path) { return platform::ocr_bmp(path); },
        [] { return std::chrono::system_clock::now(); },
    };
}

std::string screenshot_file_name(std::string_view label, std::chrono::system_clock::time_point at)
{
    std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    // localtime_r fills the caller's struct, where localtime would share one buffer between
    // threads.
    localtime_r(&seconds, &local);
    // The stamp needs 15 characters and a NUL for a four-digit year, as in 20240131_235959.
    char stamp[32];
    size_t n = std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
    return fmt::format("tavrin_{}_{}.bmp", label, std::string_view(stamp, n));
}

Result<Screenshot> take_screenshot(std::string_view label, const std::filesystem::path& work_dir,
                                   const ScreenshotDeps& deps)
{
    // Captured before the cache folder is opened, so a failed capture creates nothing on disk.
    auto capture = TRY(capture_primary(deps));
    UniqueFd cache = TRY(open_cache(work_dir));
    const std::string name = screenshot_file_name(label, deps.now());
    // Reached through the opened folder, so a link swapped in meanwhile leads nowhere.
    const std::filesystem::path through = fmt::format("/proc/self/fd/{}/{}", cache.get(), name);
    auto written = write_capture(through, capture);
    capture.pixels = {};
    // A failed write may leave part of a file, which is removed; if there is none, unlinkat's
    // error is ignored.
    if (!written) {
        ::unlinkat(cache.get(), name.c_str(), 0);
        return fail(std::move(written.error()));
    }
    auto ocr = deps.recognize(through);
    // About 4 MB each: none is kept once its words are known.
    ::unlinkat(cache.get(), name.c_str(), 0);
    // Looked at only after the removal: TRY returns on an error, and above the unlinkat it would
    // leave the picture behind.
    auto words = TRY(in_root(std::move(ocr), capture.rect));
    // The plain path is returned, since the /proc/self/fd one means nothing once `cache` is
    // closed.
    return Screenshot{work_dir / cache_folder / name, std::move(words)};
}

Result<Screenshot> take_screenshot(std::string_view label, const std::filesystem::path& work_dir)
{
    return take_screenshot(label, work_dir, real_screenshot());
}

Result<ToolResult> run_desktop_screenshot(const Json& args, const ToolContext& ctx, const ScreenshotDeps& deps)
{
    bool ocr = opt_bool(args, "ocr").value_or(false);
    auto started = Clock::now();
    auto capture = TRY(capture_primary(deps));
    auto path = ctx.work_dir / screenshot_file_name("desktop", deps.now());
    TRY(write_capture(path, capture));
    // Taken before the size query and the recognition, so that neither counts in the duration.
    auto written = Clock::now();
    auto size = capture.rect;
    capture.pixels = {};
    std::error_code ec;
    auto bytes = std::filesystem::file_size(path, ec);
    // On an error file_size returns the largest value of its type, which would be shown as the
    // size; 0 is shown instead.
    if (ec)
        bytes = 0;
    // The result is passed on without TRY, so an error ends up in the text and the saved file is
    // still reported.
    std::string part = ocr ? recognition_part(in_root(deps.recognize(path), capture.rect)) : std::string();
    auto result = ToolResult::ok(fmt::format("Screenshot saved: {}\nDimensions: {}×{}\nSize: {} bytes{}", path.string(),
                                             size.width, size.height, bytes, part));
    return with_duration(std::move(result), started, written);
}

} // namespace tavrin::tools
