// The child of the turn-save kill test: stores the finished turn's state into the
// session folder, either as the end of a turn does (the checkpoint of the moved epoch,
// then the save) or as the turn flusher does when the epoch moves during a turn; or
// starts a turn over the stored session as the chat command does (the load, the
// flusher from what is stored, the first flush); or rolls a turn back after a flush
// that moved the epoch. The parent kills it, or fails it, at every system call.
//
// Usage: tavrin_session_turn_save_child SESSION_FOLDER turn|flush|start|rollback
// Exit status: 0 stored, 1 the save failed, 2 bad usage.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "base/log.hpp"
#include "core/session/session_store/turn_save_states.hpp"
#include "session/checkpoint_store.hpp"
#include "session/flusher.hpp"
#include "session/load.hpp"
#include "session/manifest.hpp"
#include "session/save.hpp"

int main(int argc, char** argv)
{
    using namespace tavrin;
    using namespace tavrin::persist;
    if (argc != 3)
        return 2;
    log::init({.output = log::Output::stderr_stream});
    const std::filesystem::path folder = argv[1];
    const std::filesystem::path work_dir = folder.parent_path().parent_path().parent_path();
    const AgentSession next = test::next_state();
    if (std::strcmp(argv[2], "turn") == 0) {
        auto saved = save_finished_turn(folder, "abc", work_dir.string(), next);
        if (!saved) {
            std::fprintf(stderr, "%s\n", saved.error().message.c_str());
            return 1;
        }
        return 0;
    }
    if (std::strcmp(argv[2], "flush") == 0) {
        // The turn began on the stored state; its epoch moved before this flush.
        CarriedManifest carried = carry_manifest(folder, "abc", work_dir);
        auto flusher =
            std::make_shared<TurnFlusher>(folder, "abc", carried.manifest, test::stored_state().messages.size(), 32);
        flush_turn(flusher, next);
        return 0;
    }
    if (std::strcmp(argv[2], "start") == 0) {
        // As the chat command starts a turn: what reads is the session, what does not
        // read is kept beside first; a failed load rebuilds from the transcript.
        auto loaded = load_session(folder);
        AgentSession session;
        bool unread = !loaded;
        bool differs = true;
        if (loaded && *loaded) {
            session = std::move((*loaded)->session);
            unread = (*loaded)->unread;
            differs = disk_sync_after_load(**loaded) == DiskSync::rewrite;
        } else {
            session = new_session_with_system_text("rebuilt");
            for (const auto& m : test::stored_state().messages)
                if (m.role == llm::Role::user || (m.role == llm::Role::assistant && !m.tool_calls))
                    session.messages.push_back(llm::ChatMessage::text(m.role, std::string(llm::first_text(m.content))));
        }
        if (unread) {
            if (!keep_unread_beside(folder))
                return 1;
            if (!loaded) {
                auto epochs = list_checkpoint_epochs(folder);
                if (!epochs)
                    return 1;
                if (!epochs->empty())
                    session.epoch = std::max(session.epoch, epochs->back());
            }
        }
        const std::size_t pre_turn = session.messages.size();
        session.messages.push_back(test::turn_text(llm::Role::user, "turn question"));
        session.messages.push_back(test::turn_text(llm::Role::assistant, "turn answer"));
        auto flusher = make_turn_flusher(folder, "abc", work_dir, pre_turn, session.epoch, differs || unread);
        flush_turn(flusher, session);
        return 0;
    }
    if (std::strcmp(argv[2], "rollback") == 0) {
        // The turn began on the stored state, its flush moved the epoch, then it failed.
        CarriedManifest carried = carry_manifest(folder, "abc", work_dir);
        auto flusher =
            std::make_shared<TurnFlusher>(folder, "abc", carried.manifest, test::stored_state().messages.size(), 32);
        flush_turn(flusher, next);
        rollback_turn(*flusher, test::stored_state());
        return 0;
    }
    return 2;
}
