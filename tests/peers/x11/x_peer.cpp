// tavrin-x-peer: a plain X window that reports what it receives, for tests that drive
// the desktop. One JSON line per event on standard output, flushed at once:
//   {"event":"ready","window":ID,"x":..,"y":..,"width":..,"height":..,"focused":B}
//       once the window is mapped, has the focus and is on the window manager's
//       client list (or 10 s passed without it);
//       x and y are the root position of the window's top-left pixel
//   {"event":"KeyPress","keycode":K,"keysym":S,"name":"a","text":"a","state":M}
//   {"event":"ButtonPress"|"ButtonRelease","button":B,"x_root":X,"y_root":Y,"state":M}
//   {"event":"ClientMessage","message_type":"WM_PROTOCOLS","format":32,"data":[...],
//    "protocol":"WM_DELETE_WINDOW"}
//   {"event":"dialog","window":ID,"title":T}   the dialog of --on-close dialog:T is up
//
// A WM_DELETE_WINDOW request to the window (the peer sets WM_CLASS TavrinXPeer and
// _NET_WM_PID) does what --on-close says: close (the default) exits; ignore does
// nothing; dialog:TITLE opens, once, a window titled TITLE transient for the main one
// (an unsaved-changes prompt) and stays open.
//
// Usage: tavrin-x-peer [--title T] [--on-close close|ignore|dialog:TITLE]
//        tavrin-x-peer --wait-wm SECONDS   exits 0 once a window manager runs and
//                                          manages windows, else 1
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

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

bool on_root_list(Display* display, const char* name, ::Window window)
{
    Atom list = XInternAtom(display, name, False);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, DefaultRootWindow(display), list, 0, 4096, False, XA_WINDOW, &type, &format,
                           &items, &remaining, &data) != Success ||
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
        timeval tv{static_cast<time_t>(timeout.count() / 1000), static_cast<suseconds_t>((timeout.count() % 1000) * 1000)};
        if (select(fd + 1, &read_set, nullptr, nullptr, &tv) <= 0)
            return false;
        if (XPending(display) == 0)
            return false;
    }
    XNextEvent(display, &event);
    return true;
}

// A top-level window titled `title` (both title properties), of class TavrinXPeer,
// of this process, taking WM_DELETE_WINDOW; not mapped yet.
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
    Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, window, &delete_window, 1);
    return window;
}

class Peer {
public:
    Peer(Display* display, const std::string& title, std::string on_close)
        : m_display(display), m_on_close(std::move(on_close))
    {
        m_window = create_window(display, title, m_width, m_height);
        m_protocols = XInternAtom(display, "WM_PROTOCOLS", False);
        m_delete = XInternAtom(display, "WM_DELETE_WINDOW", False);
        XWMHints hints{};
        hints.flags = InputHint | StateHint;
        hints.input = True;
        hints.initial_state = NormalState;
        XSetWMHints(display, m_window, &hints);
        XSelectInput(display, m_window,
                     KeyPressMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask | FocusChangeMask |
                         ExposureMask);
        m_title = title;
        // The manager's client list changing wakes the loop up.
        XSelectInput(display, DefaultRootWindow(display), PropertyChangeMask);
        XMapRaised(display, m_window);
        XFlush(display);
    }

    int run()
    {
        auto ready_by = Clock::now() + std::chrono::seconds(10);
        XEvent event;
        for (;;) {
            if (next_event(m_display, event, std::chrono::milliseconds(100)) && !handle(event))
                return 0;
            if (m_ready || !m_mapped)
                continue;
            if ((m_focused && listed_by_manager(m_display, m_window)) || Clock::now() >= ready_by)
                announce_ready();
        }
    }

private:
    bool handle(XEvent& event)
    {
        switch (event.type) {
        case MapNotify:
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
            const auto& message = event.xclient;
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
        XFlush(m_display);
    }

    Display* m_display;
    std::string m_on_close;
    ::Window m_window = 0;
    ::Window m_dialog = 0;
    Atom m_protocols = 0;
    Atom m_delete = 0;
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
    std::string title = "tavrin-x-peer";
    std::string on_close = "close";
    int wait_wm = -1;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--title" && i + 1 < argc) {
            title = argv[++i];
        } else if (arg == "--on-close" && i + 1 < argc) {
            on_close = argv[++i];
            if (on_close != "close" && on_close != "ignore" && !on_close.starts_with("dialog:")) {
                std::cerr << "tavrin-x-peer: --on-close takes close, ignore or dialog:TITLE\n";
                return 2;
            }
        } else if (arg == "--wait-wm" && i + 1 < argc) {
            wait_wm = std::atoi(argv[++i]);
        } else {
            std::cerr << "usage: tavrin-x-peer [--title T] [--on-close close|ignore|dialog:TITLE] | --wait-wm SECONDS\n";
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
    Peer peer(display, title, on_close);
    return peer.run();
}
