/*
 * Lets tests check code that drives a NativeWindow by the operations it asks for and their order.
 * Getters go through query() and read a public field; setters go through act(), which logs, then
 * either fails or applies the change. A test sets the fields and the failing names directly, runs
 * the code, then reads ops. Since a change shows in the next query, resizing and then centring
 * works on the new size.
 */
#pragma once
// A window that records every operation as one line ("move 10,20", "size 420x64") and
// fails the operations a test names. Queries answer from its fields; set operations
// update them the way a window manager would, at once.

#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/window/native_window.hpp"
#include "app/window/window_state.hpp"

namespace tavrin::app {

// GoogleTest finds PrintTo by argument-dependent lookup, so these overloads must stand in the
// namespace of the types they print.
inline void PrintTo(const WindowStateSnapshot& s, std::ostream* os)
{
    *os << serialize_window_state(s);
}
inline void PrintTo(const Point& p, std::ostream* os)
{
    *os << fmt::format("({}, {})", p.x, p.y);
}

} // namespace tavrin::app

namespace tavrin::app::test {

class FakeWindow final : public NativeWindow {
public:
    // The state the queries report.
    bool minimized = false, maximized = false;
    Size size{1200, 800};    // outer
    Point position{100, 50}; // outer
    double scale = 1.0;
    std::optional<Point> cursor = Point{10, 10};
    // The work area is 40 rows shorter than the monitor, so a result shows which of the two
    // rectangles was used.
    std::vector<Monitor> screens{{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, true}};

    // Names of the operations that fail ("outer_size", "set_always_on_top", ...).
    std::set<std::string> failing;
    std::vector<std::string> ops;

    Result<bool> is_minimized() override { return query("is_minimized", minimized); }
    Result<bool> is_maximized() override { return query("is_maximized", maximized); }
    Result<Size> outer_size() override { return query("outer_size", size); }
    Result<Point> outer_position() override { return query("outer_position", position); }
    Result<double> scale_factor() override { return query("scale_factor", scale); }
    Result<std::optional<Point>> cursor_position() override { return query("cursor_position", cursor); }
    Result<std::vector<Monitor>> monitors() override { return query("monitors", screens); }

    Result<void> set_size(Size s) override
    {
        return act("set_size", fmt::format("size {}x{}", s.width, s.height), [&] { size = s; });
    }
    // Changes the same field as set_size(); only the logged text tells the two apart.
    Result<void> set_outer_size(Size s) override
    {
        return act("set_outer_size", fmt::format("outer size {}x{}", s.width, s.height), [&] { size = s; });
    }
    Result<void> move_to(Point p) override
    {
        return act("move_to", fmt::format("move {},{}", p.x, p.y), [&] { position = p; });
    }
    Result<void> centre_in(const Rect& a) override
    {
        return act("centre_in", fmt::format("centre in {},{} {}x{}", a.x, a.y, a.width, a.height),
                   [&] { position = centred_in(a, size); });
    }
    Result<void> maximize() override
    {
        return act("maximize", "maximize", [&] { maximized = true; });
    }
    Result<void> unmaximize() override
    {
        return act("unmaximize", "unmaximize", [&] { maximized = false; });
    }
    // No field keeps these five flags; they show up in ops only.
    Result<void> set_always_on_top(bool on) override { return flag("set_always_on_top", "on top", on); }
    Result<void> set_resizable(bool on) override { return flag("set_resizable", "resizable", on); }
    Result<void> set_skip_taskbar(bool on) override { return flag("set_skip_taskbar", "skip taskbar", on); }
    Result<void> set_decorations(bool on) override { return flag("set_decorations", "decorations", on); }
    Result<void> set_minimum_size_kept(bool on) override { return flag("set_minimum_size_kept", "minimum size", on); }

private:
    template<class T>
    Result<T> query(const std::string& name, const T& value)
    {
        // The name must equal the method's name exactly: an entry in failing that matches none has
        // no effect. Tests compare the error text built here.
        if (failing.contains(name))
            return fail(name + " failed");
        return value;
    }
    template<class F>
    Result<void> act(const std::string& name, std::string line, F&& apply)
    {
        // Logged before the failure check, so a failed operation still counts in ops.size(). The
        // fields stay as they were, because apply() is not reached.
        ops.push_back(line);
        if (failing.contains(name))
            return fail(name + " failed");
        apply();
        return {};
    }
    Result<void> flag(const std::string& name, std::string_view what, bool on)
    {
        return act(name, fmt::format("{} {}", what, on ? "on" : "off"), [] {});
    }
};

} // namespace tavrin::app::test
