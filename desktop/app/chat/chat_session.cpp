#include "app/chat/chat_session.hpp"

#include "app/chat/chat_texts.hpp"
#include "app/dispatch/texts.hpp"
#include "app/sessions/agent_sessions.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "context/context_repair.hpp"
#include "session/checkpoint.hpp"
#include "session/checkpoint_store.hpp"
#include "session/flusher.hpp"
#include "session/load.hpp"
#include "session/save.hpp"
#include "session/session_id.hpp"

namespace tavrin::app {

namespace {

using llm::ChatMessage;
using llm::Role;
using persist::AgentSession;

auto commands_log()
{
    return log::get(texts::commands_target);
}

// A user message's text as the interface shows it: description lines dropped, trimmed.
std::string shown_user_text(const ChatMessage& message)
{
    return std::string(utf8::trim_white_space(llm::normalize_line_breaks(llm::first_text(message.content))));
}

bool is_user_message_of(const ChatMessage& message, std::string_view target)
{
    return message.role == Role::user && shown_user_text(message) == target;
}

struct Restored {
    std::optional<AgentSession> session;
    bool disk_may_differ = false; // the folder is not known to hold these messages
    bool unread = false;          // something is stored there that could not be read
    bool load_failed = false;     // ... and nothing of it loaded
};

Restored restore(const AgentSessionStore& store, const TurnSessionInput& input,
                 const std::optional<std::filesystem::path>& folder, SessionLease& lease)
{
    Restored out;
    if (!input.chat_id)
        return out;
    const std::string& id = *input.chat_id;
    lease = store.take(id);
    if (lease.session) {
        commands_log()->info(fmt::runtime(chat_texts::log_from_memory), id);
        out.session = std::move(*lease.session);
        lease.session.reset();
        return out;
    }
    if (folder) {
        auto loaded = persist::load_session(*folder);
        out.load_failed = !loaded;
        out.unread = !loaded || (*loaded && (*loaded)->unread);
        if (loaded && *loaded) {
            persist::LoadedSession& found = **loaded;
            if (found.manifest.restore_degraded) {
                commands_log()->warn(fmt::runtime(chat_texts::log_checkpoint_fallback), id);
                out.disk_may_differ = true;
            } else {
                commands_log()->info(fmt::runtime(chat_texts::log_from_disk), id, found.session.epoch);
            }
            // What the load mended (skipped lines, outputs put back) is not on disk yet.
            if (persist::disk_sync_after_load(found) == persist::DiskSync::rewrite)
                out.disk_may_differ = true;
            out.session = std::move(found.session);
            return out;
        }
    }
    commands_log()->info(fmt::runtime(chat_texts::log_rebuilt), id);
    return out;
}

// Whether a resumed run has something to answer: a question, tool results, or calls
// still to make. A session that ends with a reply (the failed turn's question went
// with its rollback) or with only the system message has not.
bool awaits_answer(const std::vector<ChatMessage>& messages)
{
    if (messages.size() < 2)
        return false;
    const ChatMessage& last = messages.back();
    return last.role == Role::user || last.role == Role::tool ||
           (last.role == Role::assistant && last.tool_calls && !last.tool_calls->empty());
}

std::size_t image_part_count(const llm::Content& content, const std::string** first_url)
{
    std::size_t count = 0;
    if (const auto* parts = content.as_parts())
        for (const auto& part : *parts)
            if (const auto* image = part.as_image()) {
                if (count++ == 0)
                    *first_url = &image->image_url.url;
            }
    return count;
}

} // namespace

void append_history(AgentSession& session, const std::vector<HistoryMessage>& history)
{
    for (const auto& item : history) {
        if (item.role.empty())
            continue;
        const std::string role = ascii_lower(item.role);
        const std::string content(utf8::trim_white_space(item.content));
        if (role == "assistant") {
            if (!content.empty())
                session.messages.push_back(ChatMessage::text(Role::assistant, content));
        } else if (role == "user") {
            static const std::vector<std::string> none;
            const std::vector<std::string>& images = item.images ? *item.images : none;
            if (!content.empty() || !images.empty())
                session.messages.push_back(ChatMessage{Role::user, llm::user_content_with_images(content, images),
                                                       std::nullopt, std::nullopt});
        }
    }
}

bool rewind_session(AgentSession& session, std::string_view target, bool drop)
{
    // A target the session lacks (a stopped or failed turn was rolled back with its
    // message) cuts nothing: the conversation stays, the turn goes on after it.
    auto& messages = session.messages;
    std::size_t keep = messages.size();
    while (keep >= 2 && !is_user_message_of(messages[keep - 1], target))
        --keep;
    if (keep < 2)
        return false;
    if (drop)
        --keep;
    const bool cut = keep != messages.size();
    messages.erase(messages.begin() + static_cast<std::ptrdiff_t>(keep), messages.end());
    return cut;
}

bool is_same_user_turn(const ChatMessage& message, std::string_view text, const std::vector<std::string>& pictures)
{
    if (message.role != Role::user || shown_user_text(message) != utf8::trim_white_space(text))
        return false;
    const std::string* first_url = nullptr;
    const std::size_t images = image_part_count(message.content, &first_url);
    if (images == 0 && pictures.empty())
        return true;
    if (images != pictures.size())
        return false;
    const std::size_t n = chat_texts::same_picture_prefix;
    return std::string_view(*first_url).substr(0, n) == std::string_view(pictures.front()).substr(0, n);
}

PreparedTurn prepare_turn_session(const AgentSessionStore& store, TurnSessionInput input)
{
    PreparedTurn turn;
    const std::string work_dir(utf8::trim_white_space(input.work_dir));
    std::optional<std::filesystem::path> folder;
    if (input.chat_id && !work_dir.empty())
        folder = persist::session_dir(work_dir, *input.chat_id);

    Restored restored = restore(store, input, folder, turn.lease);
    bool disk_may_differ = restored.disk_may_differ;
    if (restored.session) {
        turn.session = std::move(*restored.session);
    } else {
        turn.session = persist::new_session_with_system_text(input.system_prompt);
        append_history(turn.session, input.history);
        disk_may_differ = true;
    }
    // What is stored but could not be read is kept beside before the turn writes over
    // it; when it cannot be kept, the turn writes nothing there. A session rebuilt in
    // place of a stored one carries on from the newest checkpoint's epoch, so that none
    // of them counts as uncommitted.
    if (restored.unread && folder) {
        if (!persist::keep_unread_beside(*folder)) {
            commands_log()->warn(fmt::runtime(chat_texts::log_store_left_alone), *input.chat_id);
            turn.store_writes = false;
        }
        if (restored.load_failed && turn.store_writes) {
            auto epochs = persist::list_checkpoint_epochs(*folder);
            if (!epochs) {
                // No epoch to carry on from: a save would drop checkpoints it never saw.
                commands_log()->warn(fmt::runtime(chat_texts::log_store_left_alone), *input.chat_id);
                turn.store_writes = false;
            } else if (!epochs->empty()) {
                turn.session.epoch = std::max(turn.session.epoch, epochs->back());
            }
        }
    }

    if (input.rewind_to_user) {
        const std::string_view target = utf8::trim_white_space(*input.rewind_to_user);
        if (!target.empty() && rewind_session(turn.session, target, input.rewind_drop))
            disk_may_differ = true;
    }

    auto& messages = turn.session.messages;
    const bool resume = input.resume && awaits_answer(messages);
    bool appended = false;
    if (resume || (!messages.empty() && is_same_user_turn(messages.back(), input.user_text, input.pictures))) {
        commands_log()->info(fmt::runtime(chat_texts::log_resuming), input.resume);
    } else {
        messages.push_back(ChatMessage{Role::user, llm::user_content_with_images(input.user_text, input.pictures),
                                       std::nullopt, std::nullopt});
        appended = true;
    }

    if (agent::repair_tool_call_blocks(messages))
        disk_may_differ = true;

    // The copy loses this turn's user message by its place, so that a failed turn whose
    // text no longer reads as the typed one (descriptions in front) leaves no trace.
    turn.pre_turn = turn.session;
    auto& copy = turn.pre_turn.messages;
    if (appended && !copy.empty())
        copy.pop_back();
    else if (!resume && !copy.empty() && is_same_user_turn(copy.back(), input.user_text, input.pictures))
        copy.pop_back();

    if (folder && turn.store_writes)
        turn.flusher = persist::make_turn_flusher(*folder, *input.chat_id, work_dir, copy.size(), turn.pre_turn.epoch,
                                                  disk_may_differ);
    return turn;
}

} // namespace tavrin::app
