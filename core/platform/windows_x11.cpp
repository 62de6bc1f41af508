// Top-level windows through the window manager's EWMH/ICCCM properties and requests.
// A window is the application's own client window, never the manager's frame; the
// window list falls back to the root's children (each mapped to the client inside it)
// when the manager publishes no stacking list.
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstring>

#include "base/utf8.hpp"
#include "platform/window_system.hpp"
#include "platform/x11_display.hpp"

namespace tavrin::platform {

namespace {

// ICCCM WM_STATE values.
constexpr long withdrawn_state = 0;
constexpr long iconic_state = 3;

// EWMH _NET_WM_STATE actions and the source of a request (a pager: the user asked).
constexpr long state_remove = 0;
constexpr long state_add = 1;
constexpr long source_pager = 2;

// How deep a frame may nest its client (openbox: frame, then the client).
constexpr int client_search_depth = 3;

// Xlib hands out 32-bit property items as C longs, 8 bytes each on 64-bit Linux, so the bytes are
// split by sizeof(long) and not by 4. A missing property gives an empty list, as an empty one
// does, so callers need only one check.
std::vector<long> longs(const std::optional<std::string>& bytes)
{
    std::vector<long> out;
    if (!bytes)
        return out;
    out.resize(bytes->size() / sizeof(long));
    std::memcpy(out.data(), bytes->data(), out.size() * sizeof(long));
    return out;
}

class X11Windows final : public WindowSystem {
public:
    explicit X11Windows(x11::Connection connection) : m_c(std::move(connection)) {}

    std::vector<WindowId> top_level_windows() override
    {
        std::vector<WindowId> out;
        // A list that is present but empty is still the answer; only a property that cannot be
        // read leads to the search through the root's children.
        if (auto stacking = m_c.property(m_c.root(), atom("_NET_CLIENT_LIST_STACKING"), XA_WINDOW)) {
            // Bottom to top in the property.
            for (long id : longs(stacking))
                out.push_back(static_cast<WindowId>(id));
            std::reverse(out.begin(), out.end());
            return out;
        }
        for (::Window child : children(m_c.root())) {
            auto client = client_of(child, client_search_depth);
            // A child without a client inside it is listed as itself, so without a window manager
            // the plain windows still appear.
            out.push_back(client.value_or(child));
        }
        // XQueryTree also reports children from bottom to top, hence the same reversal as above.
        std::reverse(out.begin(), out.end());
        return out;
    }

    bool is_visible(WindowId window) override
    {
        XWindowAttributes attributes{};
        Status got = XGetWindowAttributes(dpy(), w(window), &attributes);
        // sync() comes first in the condition so that it always runs: it waits for the server,
        // collects any error for the window and clears the failure mark. Were it skipped, an old
        // failure would spoil the next query. The attributes are used only once the call is known
        // to have worked.
        if (!m_c.sync() || got == 0 || !managed(window, attributes.override_redirect != 0))
            return false;
        // A minimised window is usually unmapped, so the map state alone would report it as
        // hidden.
        return attributes.map_state == IsViewable || is_iconic(window);
    }

    std::string title(WindowId window) override { return utf8::lossy(m_c.title(w(window))); }

    std::string class_name(WindowId window) override
    {
        XClassHint hint{};
        Status got = XGetClassHint(dpy(), w(window), &hint);
        bool ok = m_c.sync() && got != 0;
        // The name is copied before the strings are freed below. Both pointers start as null, so
        // the clean-up also holds when the call fails.
        std::string out = ok && hint.res_class != nullptr ? hint.res_class : "";
        if (hint.res_name != nullptr)
            XFree(hint.res_name);
        if (hint.res_class != nullptr)
            XFree(hint.res_class);
        return utf8::lossy(out);
    }

    // The position is found by translating the window's inner corner to root coordinates, because
    // gx and gy are relative to the parent, which may be the manager's frame. Border and
    // decoration are then added outwards. With the corner at 105,130, size 800×600, no border and
    // extents 5, 5, 30, 5, the result is 100,100 and 810×635.
    WindowRect rect(WindowId window) override
    {
        ::Window root = 0;
        int gx = 0, gy = 0;
        unsigned width = 0, height = 0, border = 0, depth = 0;
        Status got = XGetGeometry(dpy(), w(window), &root, &gx, &gy, &width, &height, &border, &depth);
        int x = 0, y = 0;
        ::Window child = 0;
        Bool translated = got != 0 && XTranslateCoordinates(dpy(), w(window), m_c.root(), 0, 0, &x, &y, &child);
        if (!m_c.sync() || got == 0 || !translated)
            return {};
        // left, right, top, bottom of the manager's decoration.
        auto extents = longs(m_c.property(w(window), atom("_NET_FRAME_EXTENTS"), XA_CARDINAL));
        // Without the property all four extents become 0, and a short one is padded, so the
        // indexes below are valid.
        extents.resize(4, 0);
        auto b = static_cast<long>(border);
        return WindowRect{
            static_cast<std::int32_t>(x - b - extents[0]),
            static_cast<std::int32_t>(y - b - extents[2]),
            static_cast<std::int32_t>(static_cast<long>(width) + 2 * b + extents[0] + extents[1]),
            static_cast<std::int32_t>(static_cast<long>(height) + 2 * b + extents[2] + extents[3]),
        };
    }

    std::optional<WindowId> owner(WindowId window) override
    {
        ::Window owner = 0;
        Status got = XGetTransientForHint(dpy(), w(window), &owner);
        // A hint naming the root or no window points at no particular owner, so it counts as none.
        if (!m_c.sync() || got == 0 || owner == 0 || owner == m_c.root())
            return std::nullopt;
        return static_cast<WindowId>(owner);
    }

    std::optional<std::int64_t> process_id(WindowId window) override
    {
        auto pid = longs(m_c.property(w(window), atom("_NET_WM_PID"), XA_CARDINAL));
        if (pid.empty())
            return std::nullopt;
        return static_cast<std::int64_t>(pid[0]);
    }

    bool exists(WindowId window) override
    {
        XWindowAttributes attributes{};
        Status got = XGetWindowAttributes(dpy(), w(window), &attributes);
        return m_c.sync() && got != 0 && managed(window, attributes.override_redirect != 0);
    }

    // Either mark is enough: the ICCCM state or the EWMH hidden flag. A window with neither
    // property, or one that is gone, gives false.
    bool is_iconic(WindowId window) override
    {
        auto state = longs(m_c.property(w(window), atom("WM_STATE"), atom("WM_STATE")));
        if (!state.empty() && state[0] == iconic_state)
            return true;
        auto net = longs(m_c.property(w(window), atom("_NET_WM_STATE"), XA_ATOM));
        auto hidden = static_cast<long>(atom("_NET_WM_STATE_HIDDEN"));
        return std::find(net.begin(), net.end(), hidden) != net.end();
    }

    void minimize(WindowId window) override
    {
        XIconifyWindow(dpy(), w(window), DefaultScreen(dpy()));
        // Sends the request on and takes in any error it caused, so that the next query does not
        // inherit the failure.
        m_c.sync();
    }

    void maximize(WindowId window) override { change_maximized(window, state_add); }

    void restore(WindowId window) override
    {
        if (is_iconic(window)) {
            // Mapping an iconic window is the ICCCM way back to the normal state; the
            // activation request covers managers that wait for one.
            XMapWindow(dpy(), w(window));
            // This also flushes the map request, since send_to_root ends with a sync.
            request_active(window);
            return;
        }
        change_maximized(window, state_remove);
    }

    void activate(WindowId window) override
    {
        // The activation request goes to the manager, while the raise names the window itself; the
        // one sync after both collects an error from either.
        request_active(window);
        XRaiseWindow(dpy(), w(window));
        m_c.sync();
    }

    void request_close(WindowId window) override
    {
        Atom delete_window = atom("WM_DELETE_WINDOW");
        Atom* protocols = nullptr;
        int count = 0;
        Status got = XGetWMProtocols(dpy(), w(window), &protocols, &count);
        // The window must list WM_DELETE_WINDOW among its protocols. The result is worked out
        // before the list is freed, and a window that vanished fails the sync and is left alone.
        bool takes = m_c.sync() && got != 0 && protocols != nullptr &&
                     std::find(protocols, protocols + count, delete_window) != protocols + count;
        if (protocols != nullptr)
            XFree(protocols);
        if (!takes)
            return;
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = w(window);
        event.xclient.message_type = atom("WM_PROTOCOLS");
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(delete_window);
        event.xclient.data.l[1] = CurrentTime;
        // Sent to the window itself, not the root: with an empty event mask the server delivers it
        // to the client that created the window.
        XSendEvent(dpy(), w(window), False, NoEventMask, &event);
        m_c.sync();
    }

private:
    Display* dpy() const { return m_c.get(); }
    static ::Window w(WindowId id) { return static_cast<::Window>(id); }
    Atom atom(const char* name) const { return m_c.atom(name); }

    // Managed: on one of the manager's client lists, or in a managed state by ICCCM
    // (a manager updates these one after the other, so any of them will do); with no
    // manager's mark at all, a window that is no menu or tooltip (override-redirect).
    bool managed(WindowId window, bool override_redirect)
    {
        bool has_lists = false;
        for (const char* name : {"_NET_CLIENT_LIST", "_NET_CLIENT_LIST_STACKING"}) {
            auto list = m_c.property(m_c.root(), atom(name), XA_WINDOW);
            if (!list)
                continue;
            has_lists = true;
            auto ids = longs(list);
            if (std::find(ids.begin(), ids.end(), static_cast<long>(window)) != ids.end())
                return true;
        }
        auto state = longs(m_c.property(w(window), atom("WM_STATE"), atom("WM_STATE")));
        if (!state.empty())
            return state[0] != withdrawn_state;
        return !has_lists && !override_redirect;
    }

    std::vector<::Window> children(::Window parent)
    {
        ::Window root = 0, up = 0;
        ::Window* list = nullptr;
        unsigned count = 0;
        Status got = XQueryTree(dpy(), parent, &root, &up, &list, &count);
        std::vector<::Window> out;
        if (m_c.sync() && got != 0 && list != nullptr)
            out.assign(list, list + count);
        if (list != nullptr)
            XFree(list);
        return out;
    }

    // The window carrying WM_STATE at or below `window` (the client inside a frame).
    std::optional<WindowId> client_of(::Window window, int depth)
    {
        if (m_c.property(window, atom("WM_STATE"), atom("WM_STATE")))
            return static_cast<WindowId>(window);
        if (depth == 0)
            return std::nullopt;
        for (::Window child : children(window))
            if (auto found = client_of(child, depth - 1))
                return found;
        return std::nullopt;
    }

    // A client message has room for five longs, so data must hold no more than that. The two
    // substructure masks are what EWMH asks for, as they let the window manager receive a message
    // sent to the root.
    void send_to_root(WindowId window, Atom type, std::initializer_list<long> data)
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = w(window);
        event.xclient.message_type = type;
        event.xclient.format = 32;
        int i = 0;
        for (long value : data)
            event.xclient.data.l[i++] = value;
        XSendEvent(dpy(), m_c.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        m_c.sync();
    }

    void change_maximized(WindowId window, long action)
    {
        // Both directions travel in one message, so the manager can change height and width
        // together. Adding leaves an already maximised window maximised, and removing from a
        // normal one changes nothing.
        send_to_root(window, atom("_NET_WM_STATE"),
                     {action, static_cast<long>(atom("_NET_WM_STATE_MAXIMIZED_VERT")),
                      static_cast<long>(atom("_NET_WM_STATE_MAXIMIZED_HORZ")), source_pager});
    }

    void request_active(WindowId window)
    {
        // The fields are the source, the time and the requester's own active window, where 0
        // stands for none.
        send_to_root(window, atom("_NET_ACTIVE_WINDOW"), {source_pager, CurrentTime, 0});
    }

    x11::Connection m_c;
};

} // namespace

Result<std::unique_ptr<WindowSystem>> open_x11_windows()
{
    // A failed open returns its error from here; otherwise the connection moves into the new
    // object, which closes it when destroyed.
    auto connection = TRY(x11::Connection::open());
    return std::unique_ptr<WindowSystem>(std::make_unique<X11Windows>(std::move(connection)));
}

} // namespace tavrin::platform
