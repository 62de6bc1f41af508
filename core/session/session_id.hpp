#pragma once
// Session ids and the session folder. Pure: no file is read or made here; any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::persist {

// The id trimmed of Unicode white space, when the rest is 1 to 128 bytes of ASCII
// letters, digits, '-' and '_'; nothing otherwise.
std::optional<std::string> validate_session_id(std::string_view id);

// work_dir/.tavrin/sessions/<validated id>, or nothing for a refused id. The work
// directory is used as given (not trimmed, resolved or checked). This is the only way
// a session folder is formed from an id.
std::optional<std::filesystem::path> session_dir(const std::filesystem::path& work_dir, std::string_view id);

} // namespace tavrin::persist
