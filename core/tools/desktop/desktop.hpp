#pragma once
// The executor's desktop arms with what they work through made explicit, so that
// tests can hand in a recording backend, a recording sleeper and a browser tool
// (ToolContext::desktop). Without one the arms (arms.hpp) run with the real desktop.
//
// Each arm reads and checks its arguments first; only then does it open the input or
// the windows (one connection per call, closed when the call ends). The application
// launch opens neither.
//
// Threads: blocking; the pauses hold the calling thread.

#include <functional>
#include <memory>
#include <string_view>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "platform/input_backend.hpp"
#include "platform/window_system.hpp"
#include "tools/registry/tool_context.hpp"
#include "tools/registry/tool_result.hpp"

namespace tavrin::tools {

struct DesktopDeps {
    // A fresh input for one call, or the reason there is none.
    std::function<Result<std::shared_ptr<platform::InputBackend>>()> open_input;
    Sleeper* sleeper = nullptr;
    // The desktop's windows for one call, or the reason there are none.
    std::function<Result<std::shared_ptr<platform::WindowSystem>>()> open_windows;
    // The browser tool (browser.hpp), handed the action and the whole arguments; the
    // desktop_browser arm awaits it and adds the duration.
    std::function<Result<ToolResult>(std::string_view action, const Json& args, const ToolContext& ctx)> browser;
};

// The X11 input and windows of DISPLAY, real sleeps and the real browser tool.
DesktopDeps real_desktop();

// What the desktop arms work through for a call: ctx.desktop, or the real desktop.
const DesktopDeps& desktop_of(const ToolContext& ctx);

} // namespace tavrin::tools
