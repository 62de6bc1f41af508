// check_update and install_update: the updater's commands over the application's
// updater settings.
#include "update/update_commands.hpp"
#include "app/dispatch/app_context.hpp"
#include "app/dispatch/command_table.hpp"

namespace tavrin::app {

namespace {

// Prefers the updater settings held by the application and builds default ones only when it has
// none. They come back by value, so each command works on its own copy.
update::UpdaterSettings settings_of(const AppContext& app)
{
    return app.updater ? *app.updater : update::build_updater_settings();
}

Result<Json> check_update(AppContext& app, const ArgValues&)
{
    return update::check_update_command(settings_of(app), update::process_update_state());
}

Result<Json> install_update(AppContext& app, const ArgValues&)
{
    // Uses the same settings source and the same process_update_state() as check_update, so both
    // commands act on matching inputs.
    return update::install_update_command(settings_of(app), update::process_update_state());
}

} // namespace

void bind_updates_commands(CommandTable& table)
{
    table.bind("check_update", check_update);
    table.bind("install_update", install_update);
}

} // namespace tavrin::app
