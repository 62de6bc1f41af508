// Input through XTest on a connection of its own: buttons, keys and wheel clicks as
// fake device events, the cursor through XWarpPointer/XQueryPointer, the focused
// window through the window manager's _NET_ACTIVE_WINDOW.
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <set>
#include <thread>

#include "platform/input_backend.hpp"
#include "platform/x11_display.hpp"
#include "platform/x11_keymap.hpp"

namespace tavrin::platform {

namespace {

constexpr unsigned wheel_up_button = 4;
constexpr unsigned wheel_down_button = 5;

// How long a ping of a loaded (or hung) client is waited for.
constexpr std::chrono::milliseconds max_settle{2000};

std::atomic<long> g_ping_token{1};

// The protocol carries 16-bit coordinates: a larger value would wrap around to some
// other point, so it is held at the edge of the range and the server then keeps the
// cursor on the screen.
int protocol_coordinate(std::int32_t v)
{
    return std::clamp<std::int32_t>(v, std::numeric_limits<std::int16_t>::min(),
                                    std::numeric_limits<std::int16_t>::max());
}

unsigned button_number(MouseButton b)
{
    switch (b) {
    case MouseButton::left:
        return 1;
    case MouseButton::middle:
        return 2;
    case MouseButton::right:
        return 3;
    }
    return 1;
}

class X11Input final : public InputBackend {
public:
    explicit X11Input(x11::Connection connection)
        : m_connection(std::move(connection)),
          m_keymap(m_connection.get(), [this](std::chrono::milliseconds at_least) { settle(at_least); })
    {
    }

    ~X11Input() override
    {
        // Keys of ours still down would stay down for the whole desktop.
        for (KeyCode code : m_held)
            XTestFakeKeyEvent(dpy(), code, False, CurrentTime);
        m_connection.sync();
        m_keymap.restore();
    }

    bool move_cursor(std::int32_t x, std::int32_t y) override
    {
        XWarpPointer(dpy(), 0, m_connection.root(), 0, 0, 0, 0, protocol_coordinate(x), protocol_coordinate(y));
        return m_connection.sync();
    }

    std::optional<ScreenPoint> cursor_position() override
    {
        ::Window root = 0;
        ::Window child = 0;
        int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
        unsigned mask = 0;
        bool same_screen =
            XQueryPointer(dpy(), m_connection.root(), &root, &child, &root_x, &root_y, &win_x, &win_y, &mask);
        if (!m_connection.sync() || !same_screen)
            return std::nullopt;
        return ScreenPoint{root_x, root_y};
    }

    bool button(MouseButton b, KeyDirection d) override
    {
        XTestFakeButtonEvent(dpy(), button_number(b), d == KeyDirection::down, CurrentTime);
        return m_connection.sync();
    }

    bool key(std::uint16_t vk, KeyDirection d) override { return send_symbol(x11::keysym_of_vk(vk), d); }

    bool character(char32_t c, KeyDirection d) override { return send_symbol(x11::keysym_of_char(c), d); }

    bool wheel(std::int32_t notches) override
    {
        unsigned b = notches > 0 ? wheel_down_button : wheel_up_button;
        long count = notches < 0 ? -static_cast<long>(notches) : notches;
        for (long i = 0; i < count; ++i) {
            XTestFakeButtonEvent(dpy(), b, True, CurrentTime);
            XTestFakeButtonEvent(dpy(), b, False, CurrentTime);
        }
        return m_connection.sync();
    }

    std::optional<std::string> foreground_window_title() override
    {
        auto window = active_window();
        if (!window)
            return std::nullopt;
        return m_connection.title(*window);
    }

private:
    Display* dpy() const { return m_connection.get(); }

    std::optional<::Window> active_window()
    {
        auto active = m_connection.property(m_connection.root(), m_connection.atom("_NET_ACTIVE_WINDOW"), XA_WINDOW);
        if (!active || active->size() < sizeof(long))
            return std::nullopt;
        long id = 0;
        std::memcpy(&id, active->data(), sizeof id);
        if (id == 0)
            return std::nullopt;
        return static_cast<::Window>(id);
    }

    // Returns once the focused client has handled everything sent so far: a client that
    // takes _NET_WM_PING answers it in event order, after it looked up our keys and
    // fetched the mapping changes before it. At least `at_least`, at most max_settle
    // (or `at_least` when that is longer).
    void settle(std::chrono::milliseconds at_least)
    {
        auto started = std::chrono::steady_clock::now();
        m_connection.sync();
        ping_focused(started + max_settle);
        std::this_thread::sleep_until(started + at_least);
    }

    bool takes_pings(::Window window)
    {
        Atom* protocols = nullptr;
        int count = 0;
        Status got = XGetWMProtocols(dpy(), window, &protocols, &count);
        bool ok = m_connection.sync() && got != 0;
        Atom ping = m_connection.atom("_NET_WM_PING");
        bool found = ok && protocols != nullptr && std::find(protocols, protocols + count, ping) != protocols + count;
        if (protocols != nullptr)
            XFree(protocols);
        return found;
    }

    // The top-level window of the client that has the keyboard focus, when it takes
    // pings. The server's focus, not the window manager's _NET_ACTIVE_WINDOW, which a
    // busy manager updates late.
    std::optional<::Window> focused_pingable()
    {
        ::Window window = 0;
        int revert = 0;
        XGetInputFocus(dpy(), &window, &revert);
        if (!m_connection.sync())
            return std::nullopt;
        ::Window root = m_connection.root();
        // Toolkits may focus a child of their top-level window.
        for (int depth = 0; depth < 16 && window != 0 && window != PointerRoot && window != root; ++depth) {
            if (takes_pings(window))
                return window;
            ::Window parent = 0;
            ::Window found_root = 0;
            ::Window* children = nullptr;
            unsigned count = 0;
            Status got = XQueryTree(dpy(), window, &found_root, &parent, &children, &count);
            if (children != nullptr)
                XFree(children);
            if (!m_connection.sync() || got == 0)
                return std::nullopt;
            window = parent;
        }
        return std::nullopt;
    }

    // False when there is no focused client that takes pings, or it did not answer.
    bool ping_focused(std::chrono::steady_clock::time_point deadline)
    {
        auto window = focused_pingable();
        if (!window)
            return false;
        ::Window root = m_connection.root();
        Atom protocols = m_connection.atom("WM_PROTOCOLS");
        Atom ping = m_connection.atom("_NET_WM_PING");
        long token = g_ping_token.fetch_add(1);
        // The answer goes to the root window for whoever listens there; only for as long
        // as we wait, so that nothing piles up in our queue.
        XSelectInput(dpy(), root, SubstructureNotifyMask);
        XEvent request{};
        request.xclient.type = ClientMessage;
        request.xclient.window = *window;
        request.xclient.message_type = protocols;
        request.xclient.format = 32;
        request.xclient.data.l[0] = static_cast<long>(ping);
        request.xclient.data.l[1] = token;
        request.xclient.data.l[2] = static_cast<long>(*window);
        XSendEvent(dpy(), *window, False, NoEventMask, &request);
        bool answered = false;
        if (m_connection.sync()) {
            while (!answered) {
                while (!answered && XPending(dpy()) > 0) {
                    XEvent event;
                    XNextEvent(dpy(), &event);
                    const auto& m = event.xclient;
                    answered = event.type == ClientMessage && m.message_type == protocols &&
                               m.data.l[0] == static_cast<long>(ping) && m.data.l[1] == token;
                }
                auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                if (answered || left.count() <= 0)
                    break;
                pollfd fd{ConnectionNumber(dpy()), POLLIN, 0};
                if (poll(&fd, 1, static_cast<int>(left.count())) < 0 || (fd.revents & (POLLERR | POLLHUP)) != 0)
                    break;
            }
        }
        XSelectInput(dpy(), root, NoEventMask);
        m_connection.sync();
        while (XPending(dpy()) > 0) {
            XEvent event;
            XNextEvent(dpy(), &event);
        }
        return answered;
    }

    bool send_symbol(KeySym symbol, KeyDirection d)
    {
        auto code = m_keymap.keycode_for(symbol, m_held);
        if (!code)
            return false;
        XTestFakeKeyEvent(dpy(), *code, d == KeyDirection::down, CurrentTime);
        if (!m_connection.sync())
            return false;
        if (d == KeyDirection::down)
            m_held.insert(*code);
        else
            m_held.erase(*code);
        return true;
    }

    x11::Connection m_connection;
    x11::Keymap m_keymap;
    std::set<KeyCode> m_held;
};

} // namespace

Result<std::unique_ptr<InputBackend>> open_x11_input()
{
    auto connection = TRY(x11::Connection::open());
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(connection.get(), &event_base, &error_base, &major, &minor))
        return fail("XTest extension unavailable");
    return std::unique_ptr<InputBackend>(std::make_unique<X11Input>(std::move(connection)));
}

} // namespace tavrin::platform
