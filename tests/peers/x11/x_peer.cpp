// tavrin-x-peer: a plain X window that reports what it receives, for tests that drive
// the desktop. One JSON line per event on standard output, flushed at once:
//   {"event":"ready","window":ID,"x":..,"y":..,"width":..,"height":..,"focused":B}
//       once the window is mapped, has the focus and is on the window manager's
//       client list (or 10 s after the mapping without it); x and y are the root
//       position of the window's top-left pixel. The mapping itself may take long: a
//       window manager lags far behind after a burst of keyboard mapping changes (it
//       rebinds its keys for each one), and it maps the window only once it has caught up.
//   {"event":"KeyPress","keycode":K,"keysym":S,"name":"a","text":"a","state":M}
//   {"event":"ButtonPress"|"ButtonRelease","button":B,"x_root":X,"y_root":Y,"state":M}
//   {"event":"ClientMessage","message_type":"WM_PROTOCOLS","format":32,"data":[...],
//    "protocol":"WM_DELETE_WINDOW"}
//   {"event":"dialog","window":ID,"title":T}   the dialog of --on-close dialog:T is up
// A _NET_WM_PING is answered (in event order, as toolkits do) and not reported.
//
// A WM_DELETE_WINDOW request to the window (the peer sets WM_CLASS TavrinXPeer and
// _NET_WM_PID) does what --on-close says: close (the default) exits; ignore does
// nothing; dialog:TITLE opens, once, a window titled TITLE transient for the main one
// (an unsaved-changes prompt) and stays open.
//
// Usage: tavrin-x-peer [--title T] [--on-close close|ignore|dialog:TITLE] [--stall-ms N]
//                      [--marks] [--image BMP]
//        --stall-ms: the first key press is looked up only after N ms, as by a client
//        that is busy just then
//        --marks: a red block at window pixels (10,60)-(50,80), a blue one at
//        (10,250)-(50,270), for captures to be checked against
//        --image: an uncompressed 24/32-bit BMP drawn with its top-left corner at
//        window pixel (0,50) (the window grows to hold it)
//        tavrin-x-peer --wait-wm SECONDS   exits 0 once a window manager runs and
//                                          manages windows, else 1
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

void emit(const Json& line)
{
    std::cout << line.dump() << '\n' << std::flush;
}

void append_utf8(std::string& out, unsigned long cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The text of a key press as UTF-8: Unicode key symbols carry their code point; the
// rest is what XLookupString gives (Latin-1).
std::string key_text(KeySym symbol, const char* latin1, int length)
{
    std::string out;
    if ((symbol & 0xFF000000UL) == 0x01000000UL) {
        append_utf8(out, symbol & 0x00FFFFFFUL);
        return out;
    }
    for (int i = 0; i < length; ++i)
        append_utf8(out, static_cast<unsigned char>(latin1[i]));
    return out;
}

std::string atom_name(Display* display, Atom atom)
{
    if (atom == 0)
        return "";
    char* name = XGetAtomName(display, atom);
    std::string out = name ? name : "";
    if (name)
        XFree(name);
    return out;
}

bool window_manager_running(Display* display)
{
    Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char* data = nullptr;
    bool found = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type, &format,
                                    &items, &remaining, &data) == Success &&
                 type == XA_WINDOW && items == 1;
    if (data)
        XFree(data);
    return found;
}

bool on_root_list(Display* display, const char* name, ::Window window)
{
    Atom list = XInternAtom(display, name, False);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, DefaultRootWindow(display), list, 0, 4096, False, XA_WINDOW, &type, &format, &items,
                           &remaining, &data) != Success ||
        type != XA_WINDOW) {
        if (data)
            XFree(data);
        return true; // no such list
    }
    bool found = false;
    const auto* ids = reinterpret_cast<const long*>(data);
    for (unsigned long i = 0; i < items; ++i)
        found = found || static_cast<::Window>(ids[i]) == window;
    XFree(data);
    return found;
}

// Whether the window manager lists the window among its clients, in both of its lists
// (true for a list it does not keep). A manager maps and focuses a window before it
// lists it, and updates one list after the other.
bool listed_by_manager(Display* display, ::Window window)
{
    return on_root_list(display, "_NET_CLIENT_LIST", window) &&
           on_root_list(display, "_NET_CLIENT_LIST_STACKING", window);
}

// A manager that has set its mark may still be starting up, and a window mapped then
// can be left unmapped for good: it runs once it manages a window, so a probe window
// is mapped and, while it is not listed after a while, replaced by a fresh one.
int wait_for_window_manager(Display* display, int seconds)
{
    auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (!window_manager_running(display)) {
        if (Clock::now() >= deadline)
            return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    int screen = DefaultScreen(display);
    while (Clock::now() < deadline) {
        ::Window probe = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 10, 10, 0,
                                             BlackPixel(display, screen), WhitePixel(display, screen));
        XMapWindow(display, probe);
        XSync(display, False);
        auto retry_at = std::min(deadline, Clock::now() + std::chrono::milliseconds(500));
        bool managed = false;
        while (!managed && Clock::now() < retry_at) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            managed = listed_by_manager(display, probe);
        }
        XDestroyWindow(display, probe);
        XSync(display, False);
        if (managed)
            return 0;
    }
    return 1;
}

// Waits for the next event at most `timeout`; false when none came.
bool next_event(Display* display, XEvent& event, std::chrono::milliseconds timeout)
{
    if (XPending(display) == 0) {
        int fd = ConnectionNumber(display);
        fd_set read_set;
        FD_ZERO(&read_set);
        FD_SET(fd, &read_set);
        timeval tv{static_cast<time_t>(timeout.count() / 1000),
                   static_cast<suseconds_t>((timeout.count() % 1000) * 1000)};
        if (select(fd + 1, &read_set, nullptr, nullptr, &tv) <= 0)
            return false;
        if (XPending(display) == 0)
            return false;
    }
    XNextEvent(display, &event);
    return true;
}

struct Image {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb; // top row first
};

// An uncompressed 24/32-bit BMP, either row order; nothing when it is not one.
std::optional<Image> read_bmp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto u32 = [&](size_t at) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at]) |
                                          static_cast<unsigned char>(b[at + 1]) << 8 |
                                          static_cast<unsigned char>(b[at + 2]) << 16 |
                                          static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24);
    };
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M')
        return std::nullopt;
    auto offset = u32(10);
    auto width = static_cast<std::int32_t>(u32(18));
    auto height = static_cast<std::int32_t>(u32(22));
    int bits = static_cast<unsigned char>(b[28]) | static_cast<unsigned char>(b[29]) << 8;
    bool top_down = height < 0;
    height = std::abs(height);
    if ((bits != 24 && bits != 32) || u32(30) != 0 || width <= 0 || width > 4096 || height == 0 || height > 4096)
        return std::nullopt;
    size_t stride = ((static_cast<size_t>(width) * bits + 31) / 32) * 4;
    if (b.size() < offset + stride * height)
        return std::nullopt;
    Image image{width, height, std::vector<unsigned char>(static_cast<size_t>(width) * height * 3)};
    for (int y = 0; y < height; ++y) {
        size_t row = top_down ? y : height - 1 - y;
        for (int x = 0; x < width; ++x) {
            const char* p = b.data() + offset + row * stride + static_cast<size_t>(x) * (bits / 8);
            unsigned char* q = &image.rgb[(static_cast<size_t>(y) * width + x) * 3];
            q[0] = static_cast<unsigned char>(p[2]);
            q[1] = static_cast<unsigned char>(p[1]);
            q[2] = static_cast<unsigned char>(p[0]);
        }
    }
    return image;
}

struct Options {
    std::string title = "tavrin-x-peer";
    std::string on_close = "close";
    int stall_ms = 0;
    bool marks = false;
    Image image;
};

// A top-level window titled `title` (both title properties), of class TavrinXPeer,
// of this process, taking WM_DELETE_WINDOW and _NET_WM_PING; not mapped yet.
::Window create_window(Display* display, const std::string& title, unsigned width, unsigned height)
{
    int screen = DefaultScreen(display);
    ::Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 100, 100, width, height, 1,
                                          BlackPixel(display, screen), WhitePixel(display, screen));
    XStoreName(display, window, title.c_str());
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False),
                    XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    std::string name = "tavrin-x-peer", cls = "TavrinXPeer";
    XClassHint hint{name.data(), cls.data()};
    XSetClassHint(display, window, &hint);
    long pid = static_cast<long>(getpid());
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    Atom protocols[] = {XInternAtom(display, "WM_DELETE_WINDOW", False), XInternAtom(display, "_NET_WM_PING", False)};
    XSetWMProtocols(display, window, protocols, 2);
    return window;
}

class Peer {
public:
    Peer(Display* display, const Options& options)
        : m_display(display), m_on_close(options.on_close), m_stall_ms(options.stall_ms), m_marks(options.marks),
          m_image(options.image)
    {
        const std::string& title = options.title;
        if (m_image.width > 0) {
            m_width = std::max(m_width, static_cast<unsigned>(m_image.width));
            m_height = std::max(m_height, static_cast<unsigned>(m_image.height) + image_top);
        }
        m_window = create_window(display, title, m_width, m_height);
        m_protocols = XInternAtom(display, "WM_PROTOCOLS", False);
        m_delete = XInternAtom(display, "WM_DELETE_WINDOW", False);
        m_ping = XInternAtom(display, "_NET_WM_PING", False);
        XWMHints hints{};
        hints.flags = InputHint | StateHint;
        hints.input = True;
        hints.initial_state = NormalState;
        XSetWMHints(display, m_window, &hints);
        XSelectInput(display, m_window,
                     KeyPressMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask | FocusChangeMask |
                         ExposureMask);
        m_title = title;
        // Xlib loads its keyboard map at the first key lookup; a mapping change that
        // comes while it does is lost to it. Toolkits load theirs at start-up: so do we,
        // before the window can get keys.
        XKeysymToKeycode(display, XK_a);
        // The manager's client list changing wakes the loop up.
        XSelectInput(display, DefaultRootWindow(display), PropertyChangeMask);
        XMapRaised(display, m_window);
        XFlush(display);
    }

    int run()
    {
        XEvent event;
        for (;;) {
            if (next_event(m_display, event, std::chrono::milliseconds(100)) && !handle(event))
                return 0;
            if (m_ready || !m_mapped)
                continue;
            if ((m_focused && listed_by_manager(m_display, m_window)) || Clock::now() >= m_ready_by)
                announce_ready();
        }
    }

private:
    bool handle(XEvent& event)
    {
        switch (event.type) {
        case MapNotify:
            if (!m_mapped)
                m_ready_by = Clock::now() + std::chrono::seconds(10);
            m_mapped = true;
            // Ask for the focus too; a manager that already gave it ignores this.
            XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
            break;
        case FocusIn:
            m_focused = true;
            break;
        case FocusOut:
            m_focused = false;
            break;
        case MappingNotify:
            XRefreshKeyboardMapping(&event.xmapping);
            break;
        case Expose:
            if (event.xexpose.count == 0)
                draw(event.xexpose.window);
            break;
        case KeyPress: {
            if (m_stall_ms > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(std::exchange(m_stall_ms, 0)));
                // The busy client reads what queued up meanwhile (mapping changes among
                // it) before it gets to this key.
                XPending(m_display);
            }
            char buffer[64];
            KeySym symbol = NoSymbol;
            int length = XLookupString(&event.xkey, buffer, sizeof buffer, &symbol, nullptr);
            const char* name = XKeysymToString(symbol);
            emit(Json{{"event", "KeyPress"},
                      {"keycode", event.xkey.keycode},
                      {"keysym", symbol},
                      {"name", name ? name : ""},
                      {"text", key_text(symbol, buffer, length)},
                      {"state", event.xkey.state}});
            break;
        }
        case ButtonPress:
        case ButtonRelease:
            emit(Json{{"event", event.type == ButtonPress ? "ButtonPress" : "ButtonRelease"},
                      {"button", event.xbutton.button},
                      {"x_root", event.xbutton.x_root},
                      {"y_root", event.xbutton.y_root},
                      {"state", event.xbutton.state}});
            break;
        case ClientMessage: {
            auto& message = event.xclient;
            if (message.message_type == m_protocols && static_cast<Atom>(message.data.l[0]) == m_ping) {
                ::Window root = DefaultRootWindow(m_display);
                message.window = root;
                XSendEvent(m_display, root, False, SubstructureNotifyMask | SubstructureRedirectMask, &event);
                XFlush(m_display);
                break;
            }
            Json data = Json::array();
            for (long value : message.data.l)
                data.push_back(value);
            Json line{{"event", "ClientMessage"},
                      {"message_type", atom_name(m_display, message.message_type)},
                      {"format", message.format},
                      {"data", data}};
            bool closing = message.window == m_window && message.message_type == m_protocols &&
                           static_cast<Atom>(message.data.l[0]) == m_delete;
            if (message.message_type == m_protocols)
                line["protocol"] = atom_name(m_display, static_cast<Atom>(message.data.l[0]));
            emit(line);
            if (closing)
                return on_close_request();
            break;
        }
        default:
            break;
        }
        return true;
    }

    // False: the peer ends.
    bool on_close_request()
    {
        if (m_on_close == "close")
            return false;
        const std::string prefix = "dialog:";
        if (m_on_close.starts_with(prefix) && m_dialog == 0) {
            m_dialog_title = m_on_close.substr(prefix.size());
            m_dialog = create_window(m_display, m_dialog_title, 240, 120);
            XSetTransientForHint(m_display, m_dialog, m_window);
            XSelectInput(m_display, m_dialog, ExposureMask);
            XMapRaised(m_display, m_dialog);
            XSync(m_display, False);
            emit(Json{{"event", "dialog"}, {"window", m_dialog}, {"title", m_dialog_title}});
        }
        return true;
    }

    void announce_ready()
    {
        m_ready = true;
        int x = 0, y = 0;
        ::Window child = 0;
        XTranslateCoordinates(m_display, m_window, DefaultRootWindow(m_display), 0, 0, &x, &y, &child);
        emit(Json{{"event", "ready"},
                  {"window", m_window},
                  {"x", x},
                  {"y", y},
                  {"width", m_width},
                  {"height", m_height},
                  {"focused", m_focused}});
    }

    void draw(::Window window)
    {
        const std::string& text = window == m_dialog ? m_dialog_title : m_title;
        GC gc = DefaultGC(m_display, DefaultScreen(m_display));
        XDrawString(m_display, window, gc, 20, 40, text.c_str(), static_cast<int>(text.size()));
        if (window == m_window && m_marks) {
            fill(gc, 0xFF, 0, 0, 10, 60, 40, 20);
            fill(gc, 0, 0, 0xFF, 10, 250, 40, 20);
        }
        if (window == m_window && m_image.width > 0)
            put_image(gc);
        XFlush(m_display);
    }

    unsigned long pixel_of(unsigned r, unsigned g, unsigned b) const
    {
        Visual* visual = DefaultVisual(m_display, DefaultScreen(m_display));
        auto scale = [](unsigned v, unsigned long mask) {
            if (mask == 0)
                return 0UL;
            int shift = 0;
            while (((mask >> shift) & 1) == 0)
                ++shift;
            unsigned long max = mask >> shift;
            return ((v * max / 255) << shift) & mask;
        };
        return scale(r, visual->red_mask) | scale(g, visual->green_mask) | scale(b, visual->blue_mask);
    }

    void fill(GC gc, unsigned r, unsigned g, unsigned b, int x, int y, unsigned w, unsigned h)
    {
        XSetForeground(m_display, gc, pixel_of(r, g, b));
        XFillRectangle(m_display, m_window, gc, x, y, w, h);
        XSetForeground(m_display, gc, BlackPixel(m_display, DefaultScreen(m_display)));
    }

    void put_image(GC gc)
    {
        int screen = DefaultScreen(m_display);
        XImage* image =
            XCreateImage(m_display, DefaultVisual(m_display, screen),
                         static_cast<unsigned>(DefaultDepth(m_display, screen)), ZPixmap, 0, nullptr,
                         static_cast<unsigned>(m_image.width), static_cast<unsigned>(m_image.height), 32, 0);
        if (image == nullptr)
            return;
        image->data = static_cast<char*>(std::malloc(static_cast<size_t>(image->bytes_per_line) * m_image.height));
        for (int y = 0; y < m_image.height; ++y)
            for (int x = 0; x < m_image.width; ++x) {
                const unsigned char* p = &m_image.rgb[(static_cast<size_t>(y) * m_image.width + x) * 3];
                XPutPixel(image, x, y, pixel_of(p[0], p[1], p[2]));
            }
        XPutImage(m_display, m_window, gc, image, 0, 0, 0, static_cast<int>(image_top),
                  static_cast<unsigned>(m_image.width), static_cast<unsigned>(m_image.height));
        XDestroyImage(image);
    }

    Display* m_display;
    std::string m_on_close;
    ::Window m_window = 0;
    ::Window m_dialog = 0;
    Atom m_protocols = 0;
    Atom m_delete = 0;
    Atom m_ping = 0;
    Clock::time_point m_ready_by;
    int m_stall_ms = 0;
    bool m_marks = false;
    Image m_image;
    static constexpr unsigned image_top = 50;
    std::string m_title;
    std::string m_dialog_title;
    unsigned m_width = 400;
    unsigned m_height = 300;
    bool m_mapped = false;
    bool m_focused = false;
    bool m_ready = false;
};

} // namespace

int main(int argc, char** argv)
{
    Options options;
    int wait_wm = -1;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--title" && i + 1 < argc) {
            options.title = argv[++i];
        } else if (arg == "--on-close" && i + 1 < argc) {
            options.on_close = argv[++i];
            if (options.on_close != "close" && options.on_close != "ignore" &&
                !options.on_close.starts_with("dialog:")) {
                std::cerr << "tavrin-x-peer: --on-close takes close, ignore or dialog:TITLE\n";
                return 2;
            }
        } else if (arg == "--stall-ms" && i + 1 < argc) {
            options.stall_ms = std::atoi(argv[++i]);
        } else if (arg == "--marks") {
            options.marks = true;
        } else if (arg == "--image" && i + 1 < argc) {
            auto image = read_bmp(argv[++i]);
            if (!image) {
                std::cerr << "tavrin-x-peer: cannot read the BMP " << argv[i] << "\n";
                return 2;
            }
            options.image = std::move(*image);
        } else if (arg == "--wait-wm" && i + 1 < argc) {
            wait_wm = std::atoi(argv[++i]);
        } else {
            std::cerr
                << "usage: tavrin-x-peer [--title T] [--on-close close|ignore|dialog:TITLE] [--stall-ms N] [--marks] [--image BMP] | --wait-wm SECONDS\n";
            return 2;
        }
    }
    // Closed on every way out: a connection left open at exit is a leak to the sanitizers.
    std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    if (display == nullptr) {
        std::cerr << "tavrin-x-peer: cannot open the display\n";
        return 1;
    }
    if (wait_wm >= 0)
        return wait_for_window_manager(display.get(), wait_wm);
    Peer peer(display.get(), options);
    return peer.run();
}
