// set_compact_mode, snap_compact_window and save_window_state: the shell's window
// does the work (see window_geometry.hpp); the answer is null or the error's text.
#include "app/dispatch/app_context.hpp"
#include "app/dispatch/command_table.hpp"

namespace tavrin::app {

namespace {

Result<Json> null_or_error(Result<void> done)
{
    if (!done)
        return fail(done.error());
    return Json();
}

Result<Json> set_compact_mode(AppContext& app, const ArgValues& args)
{
    return null_or_error(app.window->set_compact_mode(args.flag("compact")));
}

Result<Json> snap_compact_window(AppContext& app, const ArgValues&)
{
    return null_or_error(app.window->snap_compact_window());
}

Result<Json> save_window_state(AppContext& app, const ArgValues& args)
{
    return null_or_error(app.window->save_window_state(args.flag("maximized")));
}

} // namespace

void bind_window_state_commands(CommandTable& table)
{
    table.bind("set_compact_mode", set_compact_mode);
    table.bind("snap_compact_window", snap_compact_window);
    table.bind("save_window_state", save_window_state);
}

} // namespace tavrin::app
