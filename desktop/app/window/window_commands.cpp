// set_titlebar_theme, set_window_title, frontend_log, clear_taskbar_progress and
// open_external_url: the interface's own window, its log lines and its links.
#include "app/dispatch/app_context.hpp"
#include "app/dispatch/command_table.hpp"
#include "app/hosted/open_in_browser.hpp"
#include "app/window/window_texts.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"

namespace tavrin::app {

namespace {

Result<Json> set_titlebar_theme(AppContext& app, const ArgValues& args)
{
    if (app.window)
        app.window->set_titlebar_theme(args.flag("dark"));
    return Json();
}

Result<Json> set_window_title(AppContext& app, const ArgValues& args)
{
    const std::string_view rest = utf8::trim_white_space(args.text("title"));
    const std::string title = rest.empty() ? std::string(texts::full_title) : std::string(rest) + std::string(texts::title_suffix);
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
    const std::string message = escape_control_characters(args.text("message"));
    auto logger = log::get(texts::ui_log_target);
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
    const std::string url(utf8::trim_white_space(args.text("url")));
    if (!url.starts_with("https://") && !url.starts_with("http://"))
        return fail(std::string(texts::http_only));
    if (!app.opener)
        return Json();
    TRY(open_in_browser(*app.opener, url));
    return Json();
}

} // namespace

std::string escape_control_characters(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // C1 controls (U+0080..U+009F) are the two bytes C2 80..C2 9F in UTF-8.
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
            static_cast<unsigned char>(text[i + 1]) >= 0x80) {
            out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
            ++i;
            continue;
        }
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F)
                out += fmt::format("\\u{{{:x}}}", c);
            else
                out += static_cast<char>(c);
        }
    }
    return out;
}

void bind_window_commands(CommandTable& t)
{
    t.bind("set_titlebar_theme", set_titlebar_theme);
    t.bind("set_window_title", set_window_title);
    t.bind("frontend_log", frontend_log);
    t.bind("clear_taskbar_progress", clear_taskbar_progress);
    t.bind("open_external_url", open_external_url);
}

} // namespace tavrin::app
