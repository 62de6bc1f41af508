#pragma once
// Stored sessions for the command tests, written by the session store's own writers:
// save_session for the journal and manifest, the checkpoint file text for checkpoints.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "llm/message.hpp"
#include "session/checkpoint.hpp"
#include "session/checkpoint_store.hpp"
#include "session/manifest.hpp"
#include "session/save.hpp"
#include "session/session_id.hpp"
#include "session/texts.hpp"
#include "store/store_folder.hpp"

namespace tavrin::app::test {

inline persist::Checkpoint checkpoint(const std::string& id, std::uint32_t epoch, std::string summary = "summary",
                                      std::string created_at = "2025-03-01T08:00:00Z")
{
    persist::Checkpoint cp;
    cp.session_id = id;
    cp.epoch = epoch;
    cp.parent_epoch = epoch > 0 ? epoch - 1 : 0;
    cp.compression_level = "full";
    cp.msg_range = {0, 3};
    cp.summary_natural = std::move(summary);
    cp.created_at = std::move(created_at);
    return cp;
}

inline std::filesystem::path session_folder(const std::filesystem::path& work, const std::string& id)
{
    return *persist::session_dir(work, id);
}

// Writes the checkpoint's file as the store does (no pruning, no manifest change).
inline void write_checkpoint(const std::filesystem::path& folder, const persist::Checkpoint& cp)
{
    auto session = store::StoreFolder::open(folder, store::Create::yes);
    ASSERT_TRUE(session) << session.error().message;
    auto cps = session->sub(persist::checkpoints_folder, store::Create::yes);
    ASSERT_TRUE(cps) << cps.error().message;
    ASSERT_TRUE(cps->replace(persist::checkpoint_file_name(cp.epoch), persist::checkpoint_text(cp)));
}

// A saved session of two messages whose manifest has committed `committed`, and the
// checkpoint files given.
inline void store_session(const std::filesystem::path& work, const std::string& id, std::uint32_t committed,
                          const std::vector<persist::Checkpoint>& checkpoints = {})
{
    const auto folder = session_folder(work, id);
    persist::AgentSession state = persist::new_session_with_system_text("system");
    state.messages.push_back(llm::ChatMessage::text(llm::Role::user, "hello " + id));
    state.epoch = committed;
    persist::Manifest manifest = persist::Manifest::create(id, work);
    ASSERT_TRUE(persist::save_session(folder, state, manifest));
    for (const auto& cp : checkpoints)
        write_checkpoint(folder, cp);
}

} // namespace tavrin::app::test
