// drop_agent_memory, clear_agent_session, list_session_checkpoints and
// rollback_session_epoch: one chat session's memory and checkpoints.
//
// A session that a running turn has out of the store is left alone: forgetting,
// deleting or rolling it back would be undone by the turn's own save when it ends, so
// those commands answer an error instead.
#include "app/dispatch/app_context.hpp"
#include "app/dispatch/command_table.hpp"
#include "app/dispatch/texts.hpp"
#include "app/sessions/agent_sessions.hpp"
#include "app/sessions/session_texts.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "context/context.hpp"
#include "session/checkpoint_store.hpp"
#include "session/maintenance.hpp"
#include "session/rollback.hpp"
#include "session/session_id.hpp"

namespace tavrin::app {

namespace {

std::string trimmed_id(const ArgValues& args)
{
    return trimmed(args.text("chatSessionId"));
}

Result<Json> drop_agent_memory(AppContext& app, const ArgValues& args)
{
    std::string id = trimmed_id(args);
    if (!id.empty())
        TRY(app.states.sessions.remove_unless_out(id));
    return Json();
}

Result<Json> clear_agent_session(AppContext& app, const ArgValues& args)
{
    std::string id = trimmed_id(args);
    if (id.empty())
        return Json();
    TRY(app.states.sessions.remove_unless_out(id));
    // The work directory stays locked until the folder is gone, so it cannot change
    // under the deletion. A poisoned lock leaves the folder in place.
    (void)app.states.work_dir.work_dir->with([&](const std::string& work_dir) {
        if (utf8::trim_white_space(work_dir).empty())
            return;
        auto folder = persist::session_dir(work_dir, id);
        if (!folder)
            return;
        if (auto deleted = persist::delete_session_dir(*folder); !deleted)
            log::get(texts::commands_target)
                ->warn(fmt::runtime(session_texts::log_delete_failed), deleted.error().message, id);
    });
    return Json();
}

Result<Json> list_session_checkpoints(AppContext& app, const ArgValues& args)
{
    auto folder = TRY(resolve_session_dir(app.states.work_dir, args.text("chatSessionId")));
    Json rows = Json::array();
    if (!session_folder_stored(folder))
        return rows;
    for (const auto& row : TRY(persist::list_checkpoints(folder)))
        rows.push_back(persist::checkpoint_summary_json(row));
    return rows;
}

Result<Json> rollback_session_epoch(AppContext& app, const ArgValues& args)
{
    std::string id = trimmed_id(args);
    auto folder = TRY(resolve_session_dir(app.states.work_dir, id));
    if (!session_folder_stored(folder))
        return fail(std::string(session_texts::session_not_stored));
    if (app.states.sessions.is_out(id))
        return fail(std::string(texts::session_out_for_turn));
    auto work_dir = app.states.work_dir.get();
    if (!work_dir)
        return fail(std::string(texts::work_dir_lock_failed));

    persist::Manifest manifest = load_session_manifest(folder, id, *work_dir);
    auto rolled_back = TRY(persist::rollback_to_epoch(folder, args.u32("targetEpoch"), manifest));
    // The next turn loads the rolled-back session from disk.
    app.states.sessions.remove(id);

    const persist::Checkpoint& checkpoint = rolled_back.second;
    Json answer = Json::object();
    answer["epoch"] = checkpoint.epoch;
    answer["summary"] = checkpoint.summary_natural;
    answer["resume_text"] = persist::checkpoint_resume_text(checkpoint);
    // The usage meter shows this, not the context of the session rolled back.
    answer["context_tokens"] = agent::estimate_tokens(rolled_back.first.messages);
    return answer;
}

} // namespace

void bind_sessions_commands(CommandTable& table)
{
    table.bind("drop_agent_memory", drop_agent_memory);
    table.bind("clear_agent_session", clear_agent_session);
    table.bind("list_session_checkpoints", list_session_checkpoints);
    table.bind("rollback_session_epoch", rollback_session_epoch);
}

} // namespace tavrin::app
