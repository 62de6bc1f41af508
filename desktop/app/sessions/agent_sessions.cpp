/*
 * Maps a chat session id to its folder under the bound work directory and supplies the manifest to
 * work with. Forming the path says nothing about whether the folder exists, so a caller that needs
 * a stored session asks session_folder_stored before it loads the manifest.
 */
#include "app/sessions/agent_sessions.hpp"

#include "app/sessions/session_texts.hpp"
#include "base/utf8.hpp"
#include "session/session_id.hpp"
#include "session/texts.hpp"
#include "store/store_folder.hpp"

namespace tavrin::app {

Result<std::filesystem::path> resolve_session_dir(const WorkDirState& work_dir, std::string_view chat_session_id)
{
    std::string_view id = utf8::trim_white_space(chat_session_id);
    // Checked before the work directory, so a blank id gets its own error even when no directory
    // is bound.
    if (id.empty())
        return fail(std::string(session_texts::empty_session_id));
    std::string dir = TRY(work_dir.bound_work_dir());
    auto folder = persist::session_dir(dir, id);
    if (!folder)
        return fail(std::string(session_texts::invalid_session_id));
    return *folder;
}

bool session_folder_stored(const std::filesystem::path& session_folder)
{
    return store::StoreFolder::open(session_folder, store::Create::no).has_value();
}

persist::Manifest load_session_manifest(const std::filesystem::path& session_folder, const std::string& session_id,
                                        const std::string& work_dir)
{
    // The first test is for a failed read, the second for a read that found no manifest.
    if (auto stored = persist::read_stored_manifest(session_folder); stored && *stored)
        return std::move(**stored);
    return persist::Manifest::create(session_id, work_dir);
}

} // namespace tavrin::app
