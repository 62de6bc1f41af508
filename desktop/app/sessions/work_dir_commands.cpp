// get_work_dir, set_work_dir, browse_work_dir and open_folder_path.
#include "app/dispatch/app_context.hpp"
#include "app/dispatch/command_table.hpp"
#include "app/dispatch/display_path.hpp"
#include "app/dispatch/texts.hpp"
#include "app/sessions/work_dir_texts.hpp"
#include "base/atomic_file.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "config/load.hpp"

namespace tavrin::app {

namespace {

auto commands_log()
{
    return log::get(texts::commands_target);
}

// The folder `path_as_sent` names once trimmed; the messages carry the text as sent.
// Links to a directory count as a directory.
Result<std::string> existing_folder(const std::string& path_as_sent)
{
    // The trimmed text is what gets tested and returned, so callers must go on with the result and
    // not with the argument they passed.
    std::string folder(utf8::trim_white_space(path_as_sent));
    switch (path_kind(folder)) {
    case PathKind::missing:
        return fail(fmt::format(fmt::runtime(texts::dir_missing), path_as_sent));
    case PathKind::other:
        return fail(fmt::format(fmt::runtime(texts::not_a_dir), path_as_sent));
    case PathKind::directory:
        break;
    }
    return folder;
}

// Stores the new work directory in config.toml for the next start; failures only warn.
void persist_work_dir(const std::string& dir)
{
    // Loading and saving happen under one hold of the lock. Otherwise a settings change saved by
    // another holder between the two would be overwritten with old values.
    config::with_config_locked([&] {
        auto config = config::load_config();
        if (!config) {
            // A config that does not load is left as it is; saving here would replace the user's
            // settings.
            commands_log()->warn(fmt::runtime(texts::log_persist_load_failed), config.error().message);
            return;
        }
        config->work_dir = dir;
        if (auto saved = config->save(); !saved)
            commands_log()->warn(fmt::runtime(texts::log_persist_failed), saved.error().message);
    });
}

Result<Json> get_work_dir(AppContext& app, const ArgValues&)
{
    std::string dir = TRY(app.states.work_dir.get());
    return Json(std::move(dir));
}

// Checks the folder, resolves it, switches the running app and only then writes the config. A
// failed write is only logged, so the command still succeeds and the new directory holds for this
// run.
Result<Json> set_work_dir(AppContext& app, const ArgValues& args)
{
    auto folder = TRY(existing_folder(args.text("path")));
    std::error_code ec;
    // Makes the path absolute and resolves links, so the stored directory does not depend on the
    // process's current folder. The folder may vanish after the check above, hence the error test.
    auto canonical = std::filesystem::canonical(folder, ec);
    if (ec)
        return fail(os_error_text(ec.value()));
    std::string dir = strip_verbatim_prefix(canonical);
    commands_log()->info(fmt::runtime(texts::log_work_dir_changed), dir);
    // A failure here returns before the config is touched, so a directory the app did not accept
    // is never stored.
    TRY(app.states.work_dir.set(dir));
    persist_work_dir(dir);
    return Json(dir);
}

// Only asks: nothing is set or stored until the answer is sent to set_work_dir. A cancelled dialog
// gives null, not an error.
Result<Json> browse_work_dir(AppContext& app, const ArgValues&)
{
    auto picked = app.folder_picker->pick_folder(texts::browse_title);
    if (!picked)
        return Json();
    return Json(strip_verbatim_prefix(*picked));
}

// Opens the path as given apart from trimming and the prefix; unlike set_work_dir it does not
// resolve links.
Result<Json> open_folder_path(AppContext& app, const ArgValues& args)
{
    auto folder = TRY(existing_folder(args.text("path")));
    if (auto opened = app.opener->open(strip_verbatim_prefix(folder)); !opened)
        return fail(fmt::format(fmt::runtime(texts::open_folder_failed), opened.error().message));
    return Json();
}

} // namespace

void bind_work_dir_commands(CommandTable& table)
{
    table.bind("get_work_dir", get_work_dir);
    table.bind("set_work_dir", set_work_dir);
    table.bind("browse_work_dir", browse_work_dir);
    table.bind("open_folder_path", open_folder_path);
}

} // namespace tavrin::app
