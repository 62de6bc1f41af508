#include "platform/x11_display.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/input_backend.hpp"

namespace tavrin::platform::x11 {

namespace {

struct Trap {
    Display* display;
    bool failed; // a request failed since the last sync
    bool lost;   // the server is gone
};

// Our open connections and whether a request on them failed since the last look.
// The handler runs inside Xlib calls on the calling thread; the lock is never held
// while calling into Xlib.
std::mutex g_lock;
std::vector<Trap> g_traps;
XErrorHandler g_previous = nullptr;
std::once_flag g_installed;

Trap* find_trap(Display* display)
{
    auto it = std::find_if(g_traps.begin(), g_traps.end(), [&](const Trap& t) { return t.display == display; });
    return it == g_traps.end() ? nullptr : &*it;
}

bool mark(Display* display, bool Trap::*flag)
{
    std::lock_guard lock(g_lock);
    Trap* trap = find_trap(display);
    if (trap == nullptr)
        return false;
    trap->*flag = true;
    return true;
}

int on_error(Display* display, XErrorEvent* event)
{
    if (mark(display, &Trap::failed))
        return 0;
    return g_previous ? g_previous(display, event) : 0;
}

// Called after Xlib's I/O error handler when the server is lost; returning (instead of
// the default exit) leaves the connection dead, and every later request a no-op.
void on_lost(Display* display, void*)
{
    mark(display, &Trap::lost);
}

} // namespace

Result<Connection> Connection::open()
{
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0')
        return fail(display_unavailable_text);
    std::call_once(g_installed, [] { g_previous = XSetErrorHandler(on_error); });
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return fail(display_unavailable_text);
    XSetIOErrorExitHandler(display, on_lost, nullptr);
    {
        std::lock_guard lock(g_lock);
        g_traps.push_back({display, false, false});
    }
    return Connection(display);
}

Connection::~Connection()
{
    if (m_display == nullptr)
        return;
    // Errors of what is still queued land in our trap; the trap goes before the close,
    // since a connection opened afterwards may get the same address.
    XSync(m_display, False);
    {
        std::lock_guard lock(g_lock);
        std::erase_if(g_traps, [&](const Trap& t) { return t.display == m_display; });
    }
    XCloseDisplay(m_display);
}

bool Connection::sync()
{
    XSync(m_display, False);
    std::lock_guard lock(g_lock);
    Trap* trap = find_trap(m_display);
    if (trap == nullptr)
        return false;
    bool ok = !trap->failed && !trap->lost;
    trap->failed = false;
    return ok;
}

std::optional<std::string> Connection::property(::Window window, Atom name, Atom type)
{
    Atom actual_type = 0;
    int actual_format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    int status = XGetWindowProperty(m_display, window, name, 0, 1L << 16, False, type, &actual_type, &actual_format,
                                    &items, &remaining, &data);
    bool failed = !sync();
    std::optional<std::string> out;
    if (status == Success && !failed && data != nullptr && actual_type == type && actual_format != 0) {
        size_t unit = actual_format == 32 ? sizeof(long) : static_cast<size_t>(actual_format / 8);
        out.emplace(reinterpret_cast<const char*>(data), items * unit);
    }
    if (data != nullptr)
        XFree(data);
    return out;
}

std::string Connection::title(::Window window)
{
    if (auto name = property(window, atom("_NET_WM_NAME"), atom("UTF8_STRING")))
        return *name;
    XTextProperty text{};
    Status got = XGetWMName(m_display, window, &text);
    bool ok = sync() && got != 0 && text.value != nullptr;
    std::string out;
    if (ok) {
        char** list = nullptr;
        int count = 0;
        if (Xutf8TextPropertyToTextList(m_display, &text, &list, &count) >= Success && list != nullptr) {
            for (int i = 0; i < count; ++i)
                out += list[i];
            XFreeStringList(list);
        }
    }
    if (text.value != nullptr)
        XFree(text.value);
    return out;
}

} // namespace tavrin::platform::x11
