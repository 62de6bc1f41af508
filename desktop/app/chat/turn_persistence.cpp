#include "app/chat/turn_persistence.hpp"

#include "agent/persist/checkpoint.hpp"
#include "agent/persist/checkpoint_store.hpp"
#include "agent/persist/save.hpp"
#include "agent/persist/session_id.hpp"
#include "app/chat/chat_texts.hpp"
#include "app/dispatch/texts.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"

namespace tavrin::app {

void persist_agent_session(const std::string& work_dir_text, const std::string& chat_id,
                           const persist::AgentSession& session)
{
    const std::string work_dir(utf8::trim_white_space(work_dir_text));
    if (work_dir.empty())
        return;
    auto log = log::get(texts::commands_target);
    auto folder = persist::session_dir(work_dir, chat_id);
    if (!folder) {
        log->warn(fmt::runtime(chat_texts::log_skip_persist), chat_id);
        return;
    }
    persist::Manifest manifest = carried_manifest(*folder, chat_id, work_dir);
    if (session.epoch > manifest.committed_epoch) {
        persist::Checkpoint checkpoint = persist::checkpoint_for_session(chat_id, session);
        if (auto committed = persist::commit_checkpoint(*folder, checkpoint, manifest); !committed)
            log->warn(fmt::runtime(chat_texts::log_commit_failed), committed.error().message, chat_id);
    }
    if (auto saved = persist::save_session(*folder, session, manifest); !saved)
        log->warn(fmt::runtime(chat_texts::log_persist_failed), saved.error().message, chat_id);
    else
        log->info(fmt::runtime(chat_texts::log_persisted), chat_id, session.messages.size(), session.epoch);
}

void end_turn(PreparedTurn& turn, const std::optional<std::string>& chat_id, const std::string& work_dir, RunEnd end,
              std::optional<persist::AgentSession> after)
{
    if (!chat_id) {
        turn.lease = SessionLease();
        return;
    }
    if (end == RunEnd::finished && after) {
        persist_agent_session(work_dir, *chat_id, *after);
        turn.lease.put_back(std::move(*after));
        return;
    }
    if (turn.flusher)
        persist::rollback_turn(*turn.flusher, turn.pre_turn);
    turn.lease.put_back(std::move(turn.pre_turn));
}

} // namespace tavrin::app
