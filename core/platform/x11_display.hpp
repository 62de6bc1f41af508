#pragma once
// The Xlib wrapper of the platform files. Include it from platform .cpp files only:
// Xlib defines macros (None, Bool, Status, Always…) that must not leak into headers
// other code includes.
//
// Every Connection has its own error trap. Xlib's default handlers end the process on
// any protocol error or on a lost server; here a failed request only marks its
// connection, and a lost server leaves the connection dead, both seen at sync().
// The process-wide handler passes errors of displays it does not own (GDK's, say) on
// to the handler that was installed before it.
//
// Threads: a Connection is used by one thread at a time; connections on different
// threads are independent (Xlib is thread-safe from 1.8 on).

#include <X11/Xlib.h>

#include <optional>
#include <string>
#include <utility>

#include "base/error.hpp"

namespace tavrin::platform::x11 {

class Connection {
public:
    // A connection to the display named by DISPLAY; "X display unavailable" when the
    // variable is unset or empty, or the server cannot be reached.
    static Result<Connection> open();

    Connection(Connection&& other) noexcept : m_display(std::exchange(other.m_display, nullptr)) {}
    Connection& operator=(Connection&&) = delete;
    Connection(const Connection&) = delete;
    ~Connection();

    [[nodiscard]] Display* get() const { return m_display; }
    [[nodiscard]] ::Window root() const { return DefaultRootWindow(m_display); }

    // Waits until the server has handled every request sent so far. False when one of
    // them failed since the last sync, or the connection is lost.
    bool sync();

    // The atom of a name, created when absent.
    Atom atom(const char* name) const { return XInternAtom(m_display, name, False); }

    // A window property of 8, 16 or 32-bit items as raw bytes (32-bit items are longs,
    // as Xlib hands them out). Nothing when it is absent, of another type, or the
    // request failed.
    std::optional<std::string> property(::Window window, Atom name, Atom type);

    // A window's title as the window gives it: _NET_WM_NAME, else WM_NAME in whatever
    // encoding it was set, as UTF-8 (not checked); empty when it has neither.
    std::string title(::Window window);

private:
    explicit Connection(Display* display) : m_display(display) {}
    Display* m_display = nullptr;
};

} // namespace tavrin::platform::x11
