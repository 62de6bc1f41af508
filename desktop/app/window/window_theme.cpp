/*
 * Stores one boolean, whether the page was dark, as a small JSON object; a text that is not an
 * object with a boolean "dark" reads as no stored theme.
 */
#include "app/window/window_theme.hpp"

#include "app/window/window_state.hpp"
#include "base/atomic_file.hpp"
#include "base/json.hpp"

namespace tavrin::app {

std::filesystem::path window_theme_path()
{
    // Taking the folder from window_state_path() keeps both files together, its "." fallback
    // included.
    return window_state_path().parent_path() / "window-theme.json";
}

std::optional<bool> read_window_theme(const std::filesystem::path& path)
{
    auto text = read_file(path);
    if (!text)
        return std::nullopt;
    auto value = parse_json(*text);
    if (!value || !value->is_object())
        return std::nullopt;
    auto dark = value->find("dark");
    if (dark == value->end() || !dark->is_boolean())
        return std::nullopt;
    return dark->get<bool>();
}

Result<void> write_window_theme(const std::filesystem::path& path, bool dark)
{
    Json value = Json::object();
    value["dark"] = dark;
    return write_atomic(path, dump_json(value), FileMode::secret);
}

} // namespace tavrin::app
