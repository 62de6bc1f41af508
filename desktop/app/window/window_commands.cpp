// set_titlebar_theme, set_window_title, frontend_log, clear_taskbar_progress and
// open_external_url: the interface's own window, its log lines and its links.
#include "app/dispatch/app_context.hpp"
#include "app/dispatch/command_table.hpp"
#include "app/hosted/open_in_browser.hpp"
#include "app/window/window_texts.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"

namespace tavrin::app {

namespace {

Result<Json> set_titlebar_theme(AppContext& app, const ArgValues& args)
{
    // Without a window there is nothing to colour, and the command still succeeds.
    if (app.window)
        app.window->set_titlebar_theme(args.flag("dark"));
    return Json();
}

Result<Json> set_window_title(AppContext& app, const ArgValues& args)
{
    const std::string_view rest = utf8::trim_white_space(args.text("title"));
    // A title that is blank after trimming shows full_title alone; any other gets title_suffix
    // appended, so "  Notes " becomes "Notes" plus the suffix.
    const std::string title =
        rest.empty() ? std::string(texts::full_title) : std::string(rest) + std::string(texts::title_suffix);
    if (!app.window)
        return Json();
    auto set = app.window->set_title(title);
    if (!set)
        return fail(std::string(texts::set_title_failed) + set.error().message);
    return Json();
}

Result<Json> frontend_log(AppContext&, const ArgValues& args)
{
    const std::string& level = args.text("level");
    // A line break inside the message would otherwise split one entry over several log lines.
    const std::string message = escape_control_characters(args.text("message"));
    auto logger = log::get(texts::ui_log_target);
    // The match is exact: "Error", "debug" or an empty level all end up as info. The message goes
    // in as an argument, not as the format string, so braces in it are printed as they are.
    if (level == "error")
        logger->error("{}", message);
    else if (level == "warn")
        logger->warn("{}", message);
    else
        logger->info("{}", message);
    return Json();
}

Result<Json> clear_taskbar_progress(AppContext& app, const ArgValues&)
{
    if (app.window)
        app.window->clear_taskbar_progress();
    return Json();
}

Result<Json> open_external_url(AppContext& app, const ArgValues& args)
{
    const std::string url = trimmed(args.text("url"));
    if (!url.starts_with("https://") && !url.starts_with("http://"))
        return fail(std::string(texts::http_only));
    // Checked after the scheme, so a refused link reports its error even when there is no opener.
    if (!app.opener)
        return Json();
    TRY(open_in_browser(*app.opener, url));
    return Json();
}

} // namespace

void bind_window_commands(CommandTable& t)
{
    t.bind("set_titlebar_theme", set_titlebar_theme);
    t.bind("set_window_title", set_window_title);
    t.bind("frontend_log", frontend_log);
    t.bind("clear_taskbar_progress", clear_taskbar_progress);
    t.bind("open_external_url", open_external_url);
}

} // namespace tavrin::app
