#pragma once
// Where a chat session is stored and how its manifest is read: shared by the session
// commands and the chat turn. Blocking file reads on the caller's thread; the work
// directory's lock is held only while its text is copied.

#include <filesystem>
#include <string>
#include <string_view>

#include "app/dispatch/managed_states.hpp"
#include "base/error.hpp"
#include "session/manifest.hpp"

namespace tavrin::app {

// The session folder of the chat session id as sent (trimmed here) under the current
// work directory: "会话 id 为空", "工作区锁定失败", "未绑定工作区" or "无效会话 id" when
// it cannot be formed. Nothing on disk is examined.
Result<std::filesystem::path> resolve_session_dir(const WorkDirState& work_dir, std::string_view chat_session_id);

// Whether the session folder is on disk as a real folder (no link from ".tavrin" on).
bool session_folder_stored(const std::filesystem::path& session_folder);

// The folder's manifest.json when it is a regular file that reads and parses (never
// through a link); otherwise a fresh manifest of `session_id` and `work_dir` (committed
// epoch 0). Neither case is reported or logged.
persist::Manifest load_session_manifest(const std::filesystem::path& session_folder, const std::string& session_id,
                                        const std::string& work_dir);

} // namespace tavrin::app
