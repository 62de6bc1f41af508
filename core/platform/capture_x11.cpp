// The screen from the root window of DISPLAY: through a shared-memory segment when the
// server offers MIT-SHM (one copy instead of the image travelling over the socket),
// else XGetImage. The image is turned into the BGRX bottom-up rows of a BMP.
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "platform/screen_capture.hpp"
#include "platform/x11_display.hpp"

namespace tavrin::platform {

namespace {

// XDestroyImage frees the pixel data along with the image, so this suits only images whose data
// Xlib allocated. ShmCapture, whose pixels lie in a shared segment, does its own cleanup.
struct ImageDeleter {
    void operator()(XImage* image) const { XDestroyImage(image); }
};
using ImagePtr = std::unique_ptr<XImage, ImageDeleter>;

// Read from the Screen record Xlib filled when the connection was set up, without asking the
// server again.
ScreenSize root_size(x11::Connection& connection)
{
    Screen* screen = DefaultScreenOfDisplay(connection.get());
    return {WidthOfScreen(screen), HeightOfScreen(screen)};
}

// The primary output's rectangle, else that of the first output that shows something.
std::optional<ScreenRect> randr_rect(x11::Connection& connection)
{
    Display* dpy = connection.get();
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    // Version 1.3 brought both XRRGetScreenResourcesCurrent and XRRGetOutputPrimary, so anything
    // older is left to the caller's fallback.
    if (!XRRQueryExtension(dpy, &event_base, &error_base) || !XRRQueryVersion(dpy, &major, &minor) ||
        (major == 1 && minor < 3))
        return std::nullopt;
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(dpy, connection.root());
    if (resources == nullptr)
        return std::nullopt;
    // May be None when no primary is set; then no output matches and the first usable one wins.
    RROutput primary = XRRGetOutputPrimary(dpy, connection.root());
    std::optional<ScreenRect> first;
    std::optional<ScreenRect> chosen;
    for (int i = 0; i < resources->noutput && !chosen; ++i) {
        XRROutputInfo* output = XRRGetOutputInfo(dpy, resources, resources->outputs[i]);
        if (output == nullptr)
            continue;
        // A connected output without a CRTC is switched off and has no rectangle.
        if (output->connection == RR_Connected && output->crtc != 0) {
            if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(dpy, resources, output->crtc)) {
                if (crtc->width > 0 && crtc->height > 0) {
                    ScreenRect size{crtc->x, crtc->y, static_cast<std::int32_t>(crtc->width),
                                    static_cast<std::int32_t>(crtc->height)};
                    if (resources->outputs[i] == primary)
                        chosen = size;
                    else if (!first)
                        first = size;
                }
                XRRFreeCrtcInfo(crtc);
            }
        }
        XRRFreeOutputInfo(output);
    }
    XRRFreeScreenResources(resources);
    // A failed sync discards even a rectangle already found.
    if (!connection.sync())
        return std::nullopt;
    return chosen ? chosen : first;
}

// The root window's area in a segment shared with the server (MIT-SHM). `image` stays
// null when the server cannot share memory with us (another machine, no extension, a
// refused segment).
class ShmCapture {
public:
    // Each early return leaves m_got false, so image() gives null, and the destructor releases
    // whatever was set up by then.
    ShmCapture(x11::Connection& connection, int x, int y, int width, int height) : m_connection(connection)
    {
        Display* dpy = connection.get();
        if (!XShmQueryExtension(dpy))
            return;
        Screen* screen = DefaultScreenOfDisplay(dpy);
        // Created with null data: the image first only describes the layout, whose row length
        // decides how big the segment must be.
        m_image =
            XShmCreateImage(dpy, DefaultVisualOfScreen(screen), static_cast<unsigned>(DefaultDepthOfScreen(screen)),
                            ZPixmap, nullptr, &m_segment, static_cast<unsigned>(width), static_cast<unsigned>(height));
        if (m_image == nullptr)
            return;
        size_t bytes = static_cast<size_t>(m_image->bytes_per_line) * static_cast<size_t>(m_image->height);
        m_segment.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (m_segment.shmid < 0)
            return;
        void* address = shmat(m_segment.shmid, nullptr, 0);
        // Marked for removal at once: it goes when both sides have detached, even if we die.
        shmctl(m_segment.shmid, IPC_RMID, nullptr);
        if (address == reinterpret_cast<void*>(-1))
            return;
        m_segment.shmaddr = m_image->data = static_cast<char*>(address);
        m_segment.readOnly = False;
        // The return value of XShmAttach only tells that the request was issued; a refusal by the
        // server shows in the sync. The segment is already marked for removal here, so this relies
        // on the system still letting it be attached, as Linux does.
        m_attached = XShmAttach(dpy, &m_segment) && connection.sync();
        m_got = m_attached && XShmGetImage(dpy, connection.root(), m_image, x, y, AllPlanes) && connection.sync();
    }

    // The server is told to detach first, then the image structure goes, then our own mapping. A
    // segment that was mapped but never attached by the server skips the first step.
    ~ShmCapture()
    {
        if (m_attached) {
            XShmDetach(m_connection.get(), &m_segment);
            m_connection.sync();
        }
        if (m_image != nullptr) {
            m_image->data = nullptr; // the segment is not XDestroyImage's to free
            XDestroyImage(m_image);
        }
        if (m_segment.shmaddr != nullptr)
            shmdt(m_segment.shmaddr);
    }

    // A copy would detach and unmap the same segment twice.
    ShmCapture(const ShmCapture&) = delete;
    ShmCapture& operator=(const ShmCapture&) = delete;

    // The pixels live in the segment, so the pointer must not outlive this object.
    [[nodiscard]] const XImage* image() const { return m_got ? m_image : nullptr; }

private:
    x11::Connection& m_connection;
    XShmSegmentInfo m_segment{};
    XImage* m_image = nullptr;
    // Kept apart from m_got, because a segment whose image fetch failed must still be detached.
    bool m_attached = false;
    bool m_got = false;
};

// Null on failure; an image that did arrive before a failed sync is freed by ImagePtr.
ImagePtr plain_image(x11::Connection& connection, int x, int y, int width, int height)
{
    ImagePtr image(XGetImage(connection.get(), connection.root(), x, y, static_cast<unsigned>(width),
                             static_cast<unsigned>(height), AllPlanes, ZPixmap));
    if (!connection.sync())
        return nullptr;
    return image;
}

// The number of zero bits below the mask: 0xFF00 gives 8. The test for zero keeps an empty mask
// from looping forever.
int shift_of(unsigned long mask)
{
    int shift = 0;
    while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// One 8-bit channel of a pixel under its visual mask.
std::uint8_t channel(unsigned long pixel, unsigned long mask)
{
    if (mask == 0)
        return 0;
    // Channels of other widths are scaled to 0..255: under mask 0xF800, pixel 0x8000 gives value
    // 16 of max 31, and 16 * 255 / 31 = 131.
    unsigned long value = (pixel & mask) >> shift_of(mask);
    unsigned long max = mask >> shift_of(mask);
    return static_cast<std::uint8_t>(max == 255 ? value : value * 255 / max);
}

// Rows of `image` (top-down) into `out` (bottom-up, `height` rows of `width` pixels),
// its top-left pixel at column `dx`, row `dy` of the area.
void to_bgrx(const XImage& image, std::int32_t width, std::int32_t height, int dx, int dy, PixelBuffer& out)
{
    // With this layout the bytes in memory are already blue, green, red and a spare one, so they
    // can be copied without a call to XGetPixel for each pixel.
    bool direct = image.bits_per_pixel == 32 && image.byte_order == LSBFirst && image.red_mask == 0xFF0000 &&
                  image.green_mask == 0xFF00 && image.blue_mask == 0xFF;
    auto row_bytes = static_cast<size_t>(width) * 4;
    for (int y = 0; y < image.height; ++y) {
        // Flips the rows: with height 4 and dy 1, image row 0 lands in buffer row 4 - 1 - (0 + 1)
        // = 2.
        std::uint8_t* dst =
            out.data() + static_cast<size_t>(height - 1 - (y + dy)) * row_bytes + static_cast<size_t>(dx) * 4;
        if (direct) {
            const auto* src = reinterpret_cast<const std::uint8_t*>(image.data) +
                              static_cast<size_t>(y) * static_cast<size_t>(image.bytes_per_line);
            for (int x = 0; x < image.width; ++x, src += 4, dst += 4) {
                dst[0] = src[0];
                dst[1] = src[1];
                dst[2] = src[2];
                dst[3] = 0;
            }
            continue;
        }
        for (int x = 0; x < image.width; ++x, dst += 4) {
            unsigned long pixel = XGetPixel(const_cast<XImage*>(&image), x, y);
            dst[0] = channel(pixel, image.blue_mask);
            dst[1] = channel(pixel, image.green_mask);
            dst[2] = channel(pixel, image.red_mask);
            dst[3] = 0;
        }
    }
}

} // namespace

Result<ScreenRect> primary_screen_rect()
{
    auto connection = TRY(x11::Connection::open());
    // Without a usable RandR answer the whole root window counts as the primary screen.
    if (auto rect = randr_rect(connection))
        return *rect;
    ScreenSize root = root_size(connection);
    return ScreenRect{0, 0, root.width, root.height};
}

Result<ScreenSize> primary_screen_size()
{
    auto rect = TRY(primary_screen_rect());
    return ScreenSize{rect.width, rect.height};
}

// The area starts at the root window's origin, which need not be where the primary output lies.
Result<PixelBuffer> capture_screen(std::int32_t width, std::int32_t height)
{
    return capture_screen(ScreenRect{0, 0, width, height});
}

Result<PixelBuffer> capture_screen(const ScreenRect& area)
{
    const std::int32_t width = area.width, height = area.height;
    if (width <= 0 || height <= 0)
        return fail(capture_texts::no_bitmap);
    // The byte count must fit in a signed 32-bit integer: 30000×20000 needs 2,400,000,000 bytes
    // and is refused.
    if (static_cast<std::int64_t>(width) * 4 * height > std::numeric_limits<std::int32_t>::max())
        return failf(capture_texts::too_large, width, height);
    auto connection = TRY(x11::Connection::open());
    ScreenSize root = root_size(connection);
    // A BitBlt beyond the screen leaves black; XGetImage would refuse the whole area.
    const std::int64_t left = std::max<std::int64_t>(area.x, 0), top = std::max<std::int64_t>(area.y, 0);
    // Summed in 64 bits, as x + width could overflow 32.
    const std::int64_t right = std::min<std::int64_t>(std::int64_t{area.x} + width, root.width);
    const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{area.y} + height, root.height);
    PixelBuffer pixels(static_cast<size_t>(width) * 4 * static_cast<size_t>(height), 0);
    // An area wholly off the screen is no failure: it gives the zeroed, black buffer.
    if (right <= left || bottom <= top)
        return pixels;
    const int x = static_cast<int>(left), y = static_cast<int>(top);
    const int area_width = static_cast<int>(right - left), area_height = static_cast<int>(bottom - top);
    // Where the visible part sits within the requested area: x = -100 and width 300 on a
    // 1920-pixel root give left 0, right 200 and dx 100, so the first 100 columns stay black.
    const int dx = static_cast<int>(left - area.x), dy = static_cast<int>(top - area.y);
    {
        // The block ends the shared capture before the plain one starts. On success the pixels are
        // copied out before the destructor unmaps the segment.
        ShmCapture shared(connection, x, y, area_width, area_height);
        if (const XImage* image = shared.image()) {
            to_bgrx(*image, width, height, dx, dy, pixels);
            return pixels;
        }
    }
    // Reached only when sharing gave no image; pixels is still all zero then.
    ImagePtr image = plain_image(connection, x, y, area_width, area_height);
    if (!image)
        return fail(capture_texts::copy_failed);
    to_bgrx(*image, width, height, dx, dy, pixels);
    return pixels;
}

} // namespace tavrin::platform
