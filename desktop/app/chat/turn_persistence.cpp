/*
 * Closes a chat turn by settling its session lease in one of three ways: emptied when there is no
 * chat id, filled with the finished session after an attempt to save it, or filled with the
 * pre-turn copy after a rollback. end_turn discards the Result of the save, so a failed write
 * still puts the new session back.
 */
#include "app/chat/turn_persistence.hpp"

#include "app/chat/chat_texts.hpp"
#include "app/dispatch/texts.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "session/save.hpp"
#include "session/session_id.hpp"

namespace tavrin::app {

Result<persist::Manifest> persist_agent_session(const std::string& work_dir_text, const std::string& chat_id,
                                                const persist::AgentSession& session)
{
    const std::string work_dir(utf8::trim_white_space(work_dir_text));
    // Fails before the logger is fetched, so a blank directory leaves no log line, unlike the two
    // failures below.
    if (work_dir.empty())
        return fail(std::string(chat_texts::no_work_dir_to_persist));
    auto log = log::get(texts::commands_target);
    auto folder = persist::session_dir(work_dir, chat_id);
    if (!folder) {
        log->warn(fmt::runtime(chat_texts::log_skip_persist), chat_id);
        return fail(fmt::format(fmt::runtime(chat_texts::log_skip_persist), chat_id));
    }
    auto saved = persist::save_finished_turn(*folder, chat_id, work_dir, session);
    if (!saved)
        log->warn(fmt::runtime(chat_texts::log_persist_failed), saved.error().message, chat_id);
    else
        log->info(fmt::runtime(chat_texts::log_persisted), chat_id, session.messages.size(), session.epoch);
    return saved;
}

void end_turn(PreparedTurn& turn, const std::optional<std::string>& chat_id, const std::string& work_dir, RunEnd end,
              std::optional<persist::AgentSession> after)
{
    if (!chat_id) {
        turn.lease = SessionLease();
        return;
    }
    // A finished run that brought no session falls through to the rollback, like any other end.
    if (end == RunEnd::finished && after) {
        if (turn.store_writes)
            (void)persist_agent_session(work_dir, *chat_id, *after);
        turn.lease.put_back(std::move(*after));
        return;
    }
    if (turn.flusher)
        persist::rollback_turn(*turn.flusher, turn.pre_turn);
    // Moved only now, because the rollback above still reads pre_turn.
    turn.lease.put_back(std::move(turn.pre_turn));
}

} // namespace tavrin::app
