#pragma once
// Surveying and removing the session folders of a work directory. Nothing under
// ".tavrin" is followed through a symbolic link: a linked ".tavrin" or "sessions" folder
// lists as empty, a linked session folder is not a session, and removal never enters a
// link. Blocking, on the caller's thread.

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace tavrin::persist {

// The names of the real folders in work_dir/.tavrin/sessions that are valid session
// ids as they stand, sorted by bytes. A missing root lists as empty; a root that
// cannot be listed is an error.
Result<std::vector<std::string>> list_session_ids(const std::filesystem::path& work_dir);

// Removes a session folder with everything in it, but only a real folder that holds a
// manifest.json (removed last) or is empty; anything else is left alone, and a link to
// a folder loses only the link. A missing folder is success. What was removed before a
// failure stays removed, and the folder, its manifest still there, is removed by the
// next call.
Result<void> delete_session_dir(const std::filesystem::path& session_folder);

} // namespace tavrin::persist
