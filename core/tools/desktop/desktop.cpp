// The desktop arms of the executor: argument readings, checks, clamps and timings,
// then the operation of desktop_input.hpp.
#include "tools/desktop/desktop.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "tools/desktop/app_launch.hpp"
#include "tools/desktop/desktop_input.hpp"
#include "tools/desktop/desktop_windows.hpp"
#include "tools/desktop/lower_case.hpp"
#include "tools/desktop/screenshot.hpp"
#include "tools/registry/args.hpp"
#include "tools/registry/arms.hpp"

namespace tavrin::tools {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* no_scroll_text = "No scroll needed (amount=0)";
constexpr std::int64_t max_scroll_notches = 20;
constexpr auto hover_pause = 600ms;

// Kept at 64 bits so that screen_point can refuse a number that is too large, and name it, before
// it is narrowed.
struct Point64 {
    std::int64_t x;
    std::int64_t y;
};

// x is read first, so when both are missing the error names x.
Result<Point64> read_point(const Json& args)
{
    auto x = opt_integer(args, "x");
    if (!x)
        return fail(missing_argument("x"));
    auto y = opt_integer(args, "y");
    if (!y)
        return fail(missing_argument("y"));
    return Point64{*x, *y};
}

// Runs `operation` on a freshly opened input; the input closes when it returns.
template<class F>
auto with_input(const DesktopDeps& deps, F&& operation) -> decltype(operation(std::declval<DesktopInput&>()))
{
    // If the input cannot be opened, its error is returned and the operation never runs.
    auto input = TRY(deps.open_input());
    // deps.sleeper must be set, although its default is null. `in` lives only for this call, so an
    // operation must not keep a reference to it.
    DesktopInput in{*input, *deps.sleeper};
    return operation(in);
}

Result<ToolResult> click_arm(const Json& args, const DesktopDeps& deps)
{
    auto point = TRY(read_point(args));
    auto button = opt_string(args, "button").value_or("left");
    // Only the check matters here: a point out of range is refused before an input is opened.
    // desktop_click converts the point again for its own use.
    TRY(screen_point(point.x, point.y));
    // The operation times itself.
    return with_input(deps, [&](DesktopInput& in) { return desktop_click(in, point.x, point.y, button); });
}

Result<ToolResult> type_arm(const Json& args, const DesktopDeps& deps)
{
    auto text = TRY(require_string(args, "text"));
    // The clock starts before the input is opened, so the duration includes connecting. An error
    // leaves through TRY without a duration, while a ToolResult::failure, such as for a text that
    // is too long, gets one.
    auto started = Clock::now();
    auto result = TRY(with_input(deps, [&](DesktopInput& in) { return desktop_type(in, text); }));
    return with_duration(std::move(result), started);
}

Result<ToolResult> key_arm(const Json& args, const DesktopDeps& deps)
{
    const Json* keys = TRY(require_array(args, "keys"));
    std::vector<std::string> names;
    // Elements that are not strings are skipped: ["Ctrl", 5, "C"] becomes "ctrl" and "c". A list
    // with nothing usable is answered below without opening an input.
    for (const auto& element : *keys)
        if (element.is_string())
            names.push_back(unicode_lower(element.get<std::string>()));
    if (names.empty())
        return ToolResult::failure(desktop_texts::no_keys);
    auto started = Clock::now();
    auto result = TRY(with_input(deps, [&](DesktopInput& in) { return desktop_key(in, names); }));
    return with_duration(std::move(result), started);
}

Result<ToolResult> scroll_arm(const Json& args, const DesktopDeps& deps)
{
    auto amount = opt_integer(args, "amount");
    if (!amount)
        return fail(missing_argument("amount"));
    // Answered before an input is opened, so a zero scroll succeeds even where there is no
    // desktop.
    if (*amount == 0)
        return ToolResult::ok(no_scroll_text);
    // Clamped before the cast, so a large 64-bit number cannot wrap: 5000000000 becomes 20 and -50
    // becomes -20.
    auto notches = static_cast<std::int32_t>(std::clamp(*amount, -max_scroll_notches, max_scroll_notches));
    auto started = Clock::now();
    auto result = TRY(with_input(deps, [&](DesktopInput& in) { return desktop_scroll(in, notches); }));
    return with_duration(std::move(result), started);
}

Result<ToolResult> hover_arm(const Json& args, const DesktopDeps& deps)
{
    auto point = TRY(read_point(args));
    // Narrowed before the input is opened, so a point out of range moves nothing.
    auto target = TRY(screen_point(point.x, point.y));
    auto started = Clock::now();
    TRY(with_input(deps, [&](DesktopInput& in) { return set_cursor(in, target.x, target.y); }));
    // with_input has already let go of the input, so the pause holds no connection. The pause does
    // count in the reported duration.
    deps.sleeper->sleep_for(hover_pause, {});
    auto result = ToolResult::ok(fmt::format("Mouse moved to ({}, {}) — no click, hover only", point.x, point.y));
    return with_duration(std::move(result), started);
}

Result<ToolResult> window_list_arm(const DesktopDeps& deps)
{
    auto started = Clock::now();
    auto windows = TRY(deps.open_windows());
    // `windows` stays open until the arm returns, so the list is collected over this one
    // connection.
    auto list = TRY(collect_windows(*windows));
    return with_duration(ToolResult::ok(window_list_text(std::move(list))), started);
}

Result<ToolResult> window_action_arm(const Json& args, const DesktopDeps& deps)
{
    // Both arguments must be there before a connection is made. Which actions exist is left to
    // desktop_window_action.
    auto title = TRY(require_string(args, "title"));
    auto action = TRY(require_string(args, "action"));
    auto started = Clock::now();
    auto windows = TRY(deps.open_windows());
    auto result = TRY(desktop_window_action(*windows, *deps.sleeper, title, action));
    return with_duration(std::move(result), started);
}

Result<ToolResult> browser_arm(const Json& args, const ToolContext& ctx, const DesktopDeps& deps)
{
    // No missing-action error here: the browser tool answers an unknown or empty action.
    auto action = opt_string(args, "action").value_or("");
    auto started = Clock::now();
    // The whole argument object goes along, since this arm reads nothing but the action from it.
    auto result = TRY(deps.browser(action, args, ctx));
    return with_duration(std::move(result), started);
}

Result<ToolResult> app_launch_arm(const Json& args)
{
    auto app = opt_string(args, "app").value_or("");
    std::vector<std::string> list;
    // The list may be absent, which means no arguments. Elements that are not strings are dropped,
    // so ["-n", 3] passes on "-n" alone.
    if (const Json* given = opt_array(args, "args"))
        for (const auto& element : *given)
            if (element.is_string())
                list.push_back(element.get<std::string>());
    auto started = Clock::now();
    auto result = desktop_app_launch(app, list);
    // A failed launch is returned as it is, without a duration.
    if (!result.success)
        return result;
    return with_duration(std::move(result), started);
}

} // namespace

DesktopDeps real_desktop()
{
    // The values are matched to DesktopDeps by position, so their order must follow the order of
    // its members. Nothing is opened here: each call of a lambda makes a new connection.
    return DesktopDeps{
        []() -> Result<std::shared_ptr<platform::InputBackend>> {
            auto input = TRY(platform::open_x11_input());
            return std::shared_ptr<platform::InputBackend>(std::move(input));
        },
        &Sleeper::real(),
        []() -> Result<std::shared_ptr<platform::WindowSystem>> {
            auto windows = TRY(platform::open_x11_windows());
            return std::shared_ptr<platform::WindowSystem>(std::move(windows));
        },
        [](std::string_view action, const Json& args, const ToolContext& ctx) {
        return desktop_browser(action, args, ctx);
        },
        };
}

const DesktopDeps& desktop_of(const ToolContext& ctx)
{
    if (ctx.desktop)
        return *ctx.desktop;
    // Built when first needed and kept until the program ends, so the reference stays valid. A
    // reference to *ctx.desktop is good only as long as that object lives.
    static const DesktopDeps real = real_desktop();
    return real;
}

Result<ToolResult> desktop_screenshot_arm(const Json& args, const ToolContext& ctx)
{
    // Takes its dependencies from real_screenshot() and not from desktop_of, unlike the click, key
    // and window arms.
    return run_desktop_screenshot(args, ctx, real_screenshot());
}

Result<ToolResult> desktop_click_arm(const Json& args, const ToolContext& ctx)
{
    return click_arm(args, desktop_of(ctx));
}

Result<ToolResult> desktop_type_arm(const Json& args, const ToolContext& ctx)
{
    return type_arm(args, desktop_of(ctx));
}

Result<ToolResult> desktop_key_arm(const Json& args, const ToolContext& ctx)
{
    return key_arm(args, desktop_of(ctx));
}

Result<ToolResult> desktop_scroll_arm(const Json& args, const ToolContext& ctx)
{
    return scroll_arm(args, desktop_of(ctx));
}

Result<ToolResult> desktop_hover_arm(const Json& args, const ToolContext& ctx)
{
    return hover_arm(args, desktop_of(ctx));
}

Result<ToolResult> desktop_window_list_arm(const Json&, const ToolContext& ctx)
{
    return window_list_arm(desktop_of(ctx));
}

Result<ToolResult> desktop_window_action_arm(const Json& args, const ToolContext& ctx)
{
    return window_action_arm(args, desktop_of(ctx));
}

Result<ToolResult> desktop_browser_arm(const Json& args, const ToolContext& ctx)
{
    // Passes ctx on as well as the dependencies, because the browser function takes the context
    // itself.
    return browser_arm(args, ctx, desktop_of(ctx));
}

Result<ToolResult> desktop_app_launch_arm(const Json& args, const ToolContext&)
{
    return app_launch_arm(args);
}

} // namespace tavrin::tools
