// finish_startup: the interface has loaded; the main window is revealed once.
#include "app/dispatch/app_context.hpp"
#include "app/dispatch/command_table.hpp"

namespace tavrin::app {

namespace {

Result<Json> finish_startup(AppContext& app, const ArgValues& args)
{
    if (!app.window)
        return Json();
    auto shown = app.window->finish_startup(args.flag("dark"));
    if (!shown)
        return fail(shown.error().message);
    return Json();
}

} // namespace

void bind_startup_commands(CommandTable& t)
{
    t.bind("finish_startup", finish_startup);
}

} // namespace tavrin::app
