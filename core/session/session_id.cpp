/*
 * Turns a caller's id into a session folder path in two steps, the path being built only from the
 * trimmed copy that passed the check.
 */
#include "session/session_id.hpp"

#include <algorithm>

#include "base/utf8.hpp"
#include "session/texts.hpp"
#include "store/texts.hpp"

namespace tavrin::persist {

namespace {

bool is_id_char(char c)
{
    // With '.', '/' and '\' left out, an id stays one folder name: "../x" fails at its first byte.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

} // namespace

std::optional<std::string> validate_session_id(std::string_view id)
{
    std::string_view trimmed = utf8::trim_white_space(id);
    // Measured after trimming, so 128 letters between two spaces still pass.
    if (trimmed.empty() || trimmed.size() > max_session_id_bytes)
        return std::nullopt;
    if (!std::all_of(trimmed.begin(), trimmed.end(), is_id_char))
        return std::nullopt;
    return std::string(trimmed);
}

std::optional<std::filesystem::path> session_dir(const std::filesystem::path& work_dir, std::string_view id)
{
    auto valid = validate_session_id(id);
    if (!valid)
        return std::nullopt;
    // Uses the trimmed id, so " a " and "a" share a folder.
    return work_dir / store::app_folder / store::sessions_folder / *valid;
}

} // namespace tavrin::persist
