// tavrin-x-peer: a plain X window that reports what it receives, for tests that drive
// the desktop. One JSON line per event on standard output, flushed at once:
//   {"event":"ready","window":ID,"x":..,"y":..,"width":..,"height":..,"focused":B}
//       once the window is mapped and has the focus (or 10 s after the mapping without
//       the focus); x and y are the root position of the window's top-left pixel.
//       The mapping itself may take long: a window manager lags far behind after a
//       burst of keyboard mapping changes (it rebinds its keys for each one), and it
//       maps the window only once it has caught up.
//   {"event":"KeyPress","keycode":K,"keysym":S,"name":"a","text":"a","state":M}
//   {"event":"ButtonPress"|"ButtonRelease","button":B,"x_root":X,"y_root":Y,"state":M}
//   {"event":"ClientMessage","message_type":"WM_PROTOCOLS","format":32,"data":[...],
//    "protocol":"WM_DELETE_WINDOW"}   (after a WM_DELETE_WINDOW request it exits)
// A _NET_WM_PING is answered (in event order, as toolkits do) and not reported.
//
// Usage: tavrin-x-peer [--title T] [--stall-ms N]
//        (--stall-ms: the first key press is looked up only after N ms, as by a client
//        that is busy just then)
//        tavrin-x-peer --wait-wm SECONDS   exits 0 once a window manager runs, else 1
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <sys/select.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <utility>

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
    bool found = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                                    &format, &items, &remaining, &data) == Success &&
                 type == XA_WINDOW && items == 1;
    if (data)
        XFree(data);
    return found;
}

int wait_for_window_manager(Display* display, int seconds)
{
    auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < deadline) {
        if (window_manager_running(display))
            return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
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
        timeval tv{static_cast<time_t>(timeout.count() / 1000), static_cast<suseconds_t>((timeout.count() % 1000) * 1000)};
        if (select(fd + 1, &read_set, nullptr, nullptr, &tv) <= 0)
            return false;
        if (XPending(display) == 0)
            return false;
    }
    XNextEvent(display, &event);
    return true;
}

class Peer {
public:
    Peer(Display* display, const std::string& title, int stall_ms) : m_display(display), m_stall_ms(stall_ms)
    {
        int screen = DefaultScreen(display);
        m_window = XCreateSimpleWindow(display, RootWindow(display, screen), 100, 100, m_width, m_height, 1,
                                       BlackPixel(display, screen), WhitePixel(display, screen));
        XStoreName(display, m_window, title.c_str());
        XChangeProperty(display, m_window, XInternAtom(display, "_NET_WM_NAME", False),
                        XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
        m_protocols = XInternAtom(display, "WM_PROTOCOLS", False);
        m_delete = XInternAtom(display, "WM_DELETE_WINDOW", False);
        m_ping = XInternAtom(display, "_NET_WM_PING", False);
        Atom protocols[] = {m_delete, m_ping};
        XSetWMProtocols(display, m_window, protocols, 2);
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
        XMapRaised(display, m_window);
        XFlush(display);
    }

    int run()
    {
        XEvent event;
        for (;;) {
            bool got = next_event(m_display, event, std::chrono::milliseconds(100));
            if (m_mapped && !m_ready && Clock::now() >= m_ready_by)
                announce_ready();
            if (got && !handle(event))
                return 0;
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
            maybe_ready();
            break;
        case FocusIn:
            m_focused = true;
            maybe_ready();
            break;
        case FocusOut:
            m_focused = false;
            break;
        case MappingNotify:
            XRefreshKeyboardMapping(&event.xmapping);
            break;
        case Expose:
            if (event.xexpose.count == 0)
                draw();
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
            bool closing = message.message_type == m_protocols &&
                           static_cast<Atom>(message.data.l[0]) == m_delete;
            if (message.message_type == m_protocols)
                line["protocol"] = atom_name(m_display, static_cast<Atom>(message.data.l[0]));
            emit(line);
            if (closing)
                return false;
            break;
        }
        default:
            break;
        }
        return true;
    }

    void maybe_ready()
    {
        if (m_mapped && m_focused && !m_ready)
            announce_ready();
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

    void draw()
    {
        GC gc = DefaultGC(m_display, DefaultScreen(m_display));
        XDrawString(m_display, m_window, gc, 20, 40, m_title.c_str(), static_cast<int>(m_title.size()));
        XFlush(m_display);
    }

    Display* m_display;
    ::Window m_window = 0;
    Atom m_protocols = 0;
    Atom m_delete = 0;
    Atom m_ping = 0;
    Clock::time_point m_ready_by;
    int m_stall_ms = 0;
    std::string m_title;
    unsigned m_width = 400;
    unsigned m_height = 300;
    bool m_mapped = false;
    bool m_focused = false;
    bool m_ready = false;
};

} // namespace

int main(int argc, char** argv)
{
    std::string title = "tavrin-x-peer";
    int wait_wm = -1;
    int stall_ms = 0;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--title" && i + 1 < argc) {
            title = argv[++i];
        } else if (arg == "--stall-ms" && i + 1 < argc) {
            stall_ms = std::atoi(argv[++i]);
        } else if (arg == "--wait-wm" && i + 1 < argc) {
            wait_wm = std::atoi(argv[++i]);
        } else {
            std::cerr << "usage: tavrin-x-peer [--title T] [--stall-ms N] | --wait-wm SECONDS\n";
            return 2;
        }
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::cerr << "tavrin-x-peer: cannot open the display\n";
        return 1;
    }
    if (wait_wm >= 0)
        return wait_for_window_manager(display, wait_wm);
    Peer peer(display, title, stall_ms);
    return peer.run();
}
