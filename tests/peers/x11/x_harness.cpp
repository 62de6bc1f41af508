/*
 * Gives tests a view of an X server from outside the code under test: window state, a window of
 * the test's own, and a child process that reports what its window receives as JSON lines. With a
 * fixture display file, use_test_display has to run first, because the other functions and the
 * child find the server through DISPLAY. Connections made with open_display are listed in g_ours,
 * which lets on_error swallow their errors and nobody else's, until close_display takes them off.
 * X answers late, so waiting is done by polling or by reading up to a deadline.
 */
#include "x_harness.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

namespace tavrin::testing::x11 {

// Three outcomes: a display name, an empty optional when no display is configured (a test can
// skip), or an error when a fixture file is named but gives no name. The file wins over an
// inherited DISPLAY.
Result<std::optional<std::string>> use_test_display()
{
    if (const char* file = std::getenv("TAVRIN_X_DISPLAY_FILE"); file != nullptr && *file != '\0') {
        std::ifstream in(file);
        std::string display;
        if (!in || !std::getline(in, display) || display.empty())
            return failf("the X fixture's display file {} cannot be read (did the fixture start?)", file);
        ::setenv("DISPLAY", display.c_str(), 1);
        return std::optional<std::string>(display);
    }
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0')
        return std::optional<std::string>();
    return std::optional<std::string>(display);
}

// Counts the keycodes that have no symbol in any column; -1 means the display could not be opened.
int unmapped_keycodes()
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return -1;
    int min = 0, max = 0, per = 0;
    XDisplayKeycodes(display, &min, &max);
    KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(min), max - min + 1, &per);
    int count = 0;
    // code is an offset from min, and each keycode has a row of per symbols. With min 8 and per 7,
    // keycode 10 is offset 2 and owns entries 14 to 20.
    for (int code = 0; map != nullptr && code <= max - min; ++code) {
        bool empty = true;
        for (int i = 0; i < per; ++i)
            empty = empty && map[code * per + i] == NoSymbol;
        count += empty;
    }
    if (map != nullptr)
        XFree(map);
    XCloseDisplay(display);
    return count;
}

namespace {

// The 32-bit items of a property (as longs), or nothing when it is absent.
std::optional<std::vector<long>> long_property(Display* display, ::Window window, const char* name, Atom type)
{
    Atom actual = 0;
    int format = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char* data = nullptr;
    // Reads at most 1024 items and leaves the property in place. An absent property still returns
    // Success, but with actual set to None, so the type check below is what rules it out.
    int status = XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1024, False, type, &actual,
                                    &format, &items, &remaining, &data);
    std::optional<std::vector<long>> out;
    if (status == Success && data != nullptr && actual == type && format == 32) {
        out.emplace(items);
        // Xlib hands 32-bit items over as an array of long, 8 bytes each on 64-bit Linux, hence
        // sizeof(long) and not 4.
        std::memcpy(out->data(), data, items * sizeof(long));
    }
    if (data != nullptr)
        XFree(data);
    return out;
}

// Windows that vanish under a test give BadWindow; on the harness's own displays the
// test reads that as "gone". Errors of other displays (the code under test has its own
// trap) go on to the handler installed before.
std::mutex g_lock;
// Guarded by g_lock, as the error handler runs on whichever thread is using its display.
std::vector<Display*> g_ours;
XErrorHandler g_previous = nullptr;

int on_error(Display* display, XErrorEvent* event)
{
    {
        std::lock_guard lock(g_lock);
        if (std::find(g_ours.begin(), g_ours.end(), display) != g_ours.end())
            return 0;
    }
    // Called after the lock is released, so the other handler does not run while g_lock is held.
    return g_previous != nullptr ? g_previous(display, event) : 0;
}

Display* open_display()
{
    static std::once_flag once;
    // Once only: a second installation would return on_error itself as the previous handler, and
    // errors of other displays would then recurse without end.
    std::call_once(once, [] { g_previous = XSetErrorHandler(on_error); });
    Display* display = XOpenDisplay(nullptr);
    if (display != nullptr) {
        std::lock_guard lock(g_lock);
        g_ours.push_back(display);
    }
    return display;
}

void close_display(Display* display)
{
    // Brings in errors of requests still under way while the display is listed. It is taken off
    // the list before closing because a later connection could get the same address.
    XSync(display, False);
    {
        std::lock_guard lock(g_lock);
        std::erase(g_ours, display);
    }
    XCloseDisplay(display);
}

} // namespace

// Gives the atom names, or an empty list when the display cannot be opened, the window is gone or
// the property is not set.
std::vector<std::string> net_wm_state(std::uint64_t window)
{
    std::vector<std::string> out;
    Display* display = open_display();
    if (display == nullptr)
        return out;
    if (auto atoms = long_property(display, static_cast<::Window>(window), "_NET_WM_STATE", XA_ATOM)) {
        for (long atom : *atoms) {
            char* name = XGetAtomName(display, static_cast<Atom>(atom));
            if (name != nullptr) {
                out.emplace_back(name);
                XFree(name);
            }
        }
    }
    close_display(display);
    return out;
}

// The condition is tested before the clock, so it runs at least once even with a zero timeout, and
// once more after the last sleep.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

struct OwnWindow::State {
    Display* display = nullptr;
    ::Window window = 0;
    bool asked = false;
    // Cleans up however far open() got. If the window is already gone, the resulting error arrives
    // in close_display's sync and is swallowed.
    ~State()
    {
        if (display == nullptr)
            return;
        if (window != 0)
            XDestroyWindow(display, window);
        close_display(display);
    }
};

OwnWindow::OwnWindow(std::unique_ptr<State> state) : m_state(std::move(state)) {}
OwnWindow::OwnWindow(OwnWindow&&) noexcept = default;
OwnWindow::~OwnWindow() = default;

std::uint64_t OwnWindow::id() const
{
    return m_state->window;
}

Result<OwnWindow> OwnWindow::open(const std::string& title)
{
    auto state = std::make_unique<State>();
    // From here on state owns the connection, so a return on failure closes it.
    state->display = open_display();
    if (state->display == nullptr)
        return fail("cannot open the X display");
    Display* display = state->display;
    int screen = DefaultScreen(display);
    state->window = XCreateSimpleWindow(display, RootWindow(display, screen), 300, 300, 200, 150, 1,
                                        BlackPixel(display, screen), WhitePixel(display, screen));
    XStoreName(display, state->window, title.c_str());
    // A long, since Xlib reads format 32 data as an array of long.
    long pid = static_cast<long>(::getpid());
    XChangeProperty(display, state->window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
    // Announcing this protocol makes a window manager send a message on close instead of cutting
    // the connection; was_asked_to_close looks for that message.
    XSetWMProtocols(display, state->window, &delete_window, 1);
    XMapWindow(display, state->window);
    XSync(display, False);
    // Ownership moves before the wait, so a timeout destroys the window too.
    OwnWindow own(std::move(state));
    if (!eventually([&] { return own.managed(); }))
        return fail("the window manager did not manage the test's own window in time");
    return own;
}

bool OwnWindow::was_asked_to_close()
{
    Display* display = m_state->display;
    // Fetches events the server has already sent; False keeps them in the queue. The loop removes
    // the messages it reads, so the answer is remembered in asked and stays true on later calls.
    XSync(display, False);
    XEvent event;
    while (XCheckTypedWindowEvent(display, m_state->window, ClientMessage, &event))
        if (static_cast<Atom>(event.xclient.data.l[0]) == XInternAtom(display, "WM_DELETE_WINDOW", False))
            m_state->asked = true;
    return m_state->asked;
}

bool OwnWindow::managed()
{
    Display* display = m_state->display;
    Atom wm_state = XInternAtom(display, "WM_STATE", False);
    auto state = long_property(display, m_state->window, "WM_STATE", wm_state);
    // A window manager sets WM_STATE on windows it handles; 0 is the withdrawn state, so a normal
    // or an iconified window counts as managed.
    return state && !state->empty() && (*state)[0] != 0;
}

Result<XPeer> XPeer::start(const std::string& title, std::chrono::milliseconds timeout)
{
    return start(title, {}, timeout);
}

Result<XPeer> XPeer::start(const std::string& title, const std::vector<std::string>& options,
                           std::chrono::milliseconds timeout)
{
    process::Command command{TAVRIN_X_PEER, {"--title", title}};
    command.args.insert(command.args.end(), options.begin(), options.end());
    command.stderr_mode = process::Output::null;
    auto child = TRY(process::Child::spawn(command));
    XPeer peer(std::move(child));
    // One deadline covers the whole start, however many lines come first. Lines before "ready" are
    // dropped.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (auto line = peer.next_line(deadline)) {
        if (line->value("event", "") == "ready") {
            peer.m_ready = std::move(*line);
            return peer;
        }
    }
    return fail("the X peer did not report its window in time");
}

// Uses the geometry from the "ready" line, so later moves do not show. Halves round down: x 300
// and width 201 give 400.
std::pair<int, int> XPeer::centre() const
{
    return {m_ready["x"].get<int>() + m_ready["width"].get<int>() / 2,
            m_ready["y"].get<int>() + m_ready["height"].get<int>() / 2};
}

// A partial line stays in m_buffer for the next call, and lines that are not JSON are skipped.
// Complete lines already buffered are returned even when the deadline has passed.
std::optional<Json> XPeer::next_line(std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        if (auto end = m_buffer.find('\n'); end != std::string::npos) {
            std::string line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            auto value = parse_json(line);
            if (value)
                return std::move(*value);
            continue;
        }
        if (m_child.stdout_pipe().read_some(m_buffer, 65536, deadline) != process::IoStatus::ok)
            return std::nullopt;
    }
}

// The matching line is included as the last one. On a timeout the lines so far are returned, so a
// caller must check the last line to know whether done was met.
std::vector<Json> XPeer::read_until(const std::function<bool(const Json&)>& done, std::chrono::milliseconds timeout)
{
    std::vector<Json> lines;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (auto line = next_line(deadline)) {
        lines.push_back(*line);
        if (done(lines.back()))
            break;
    }
    return lines;
}

std::vector<Json> XPeer::read_for(std::chrono::milliseconds quiet)
{
    std::vector<Json> lines;
    // The deadline restarts with each line: reading ends after a silence of length quiet, not
    // after a fixed total time.
    while (auto line = next_line(std::chrono::steady_clock::now() + quiet))
        lines.push_back(std::move(*line));
    return lines;
}

// Joins the text of key presses in order; releases and other events add nothing.
std::string XPeer::typed_text(const std::vector<Json>& events)
{
    std::string out;
    for (const auto& e : events)
        if (e.value("event", "") == "KeyPress")
            out += e.value("text", "");
    return out;
}

} // namespace tavrin::testing::x11
