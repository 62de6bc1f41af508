#include "app/window/window_state.hpp"

#include <mutex>

#include "base/atomic_file.hpp"
#include "base/json.hpp"
#include "config/paths.hpp"

namespace tavrin::app {

namespace {

constexpr std::string_view file_name = "window-state.json";

Result<WindowStateSnapshot> read_record(const Json& value)
{
    // The array form the record reader also knows is not a valid file.
    if (!value.is_object())
        return fail("window state is not an object");
    auto record = TRY(Record::open(value, "WindowStateSnapshot", {"width", "height", "x", "y", "maximized"}));
    WindowStateSnapshot s;
    s.width = TRY(record.def<std::uint32_t>("width", 0));
    s.height = TRY(record.def<std::uint32_t>("height", 0));
    s.x = TRY(record.opt<std::int32_t>("x"));
    s.y = TRY(record.opt<std::int32_t>("y"));
    s.maximized = TRY(record.def<bool>("maximized", false));
    return s;
}

} // namespace

std::optional<WindowStateSnapshot> parse_window_state(std::string_view text)
{
    auto value = parse_json(text);
    if (!value)
        return std::nullopt;
    auto record = read_record(*value);
    if (!record)
        return std::nullopt;
    return *record;
}

std::string serialize_window_state(const WindowStateSnapshot& s)
{
    Json out = Json::object();
    out["width"] = s.width;
    out["height"] = s.height;
    out["x"] = s.x ? Json(*s.x) : Json(nullptr);
    out["y"] = s.y ? Json(*s.y) : Json(nullptr);
    out["maximized"] = s.maximized;
    return dump_json(out);
}

std::filesystem::path window_state_path(const std::filesystem::path& config_file)
{
    std::filesystem::path folder = config_file.parent_path();
    if (folder.empty())
        folder = ".";
    return folder / file_name;
}

std::filesystem::path window_state_path()
{
    return window_state_path(config::config_path());
}

std::optional<WindowStateSnapshot> read_window_state(const std::filesystem::path& path)
{
    auto text = read_file(path);
    if (!text)
        return std::nullopt;
    return parse_window_state(*text);
}

Result<void> write_window_state(const std::filesystem::path& path, std::string_view text)
{
    // Saves from several workers would otherwise share one NAME.tmp.
    static std::mutex writing;
    std::lock_guard lock(writing);
    // Only what reads (or is not there) is replaced: a failed read may have met the
    // user's saved place, which the next start can still restore.
    if (auto old = read_file(path); !old && old.error().code != error_code::not_found)
        return failf("{} could not be read, so it is not written over: {}", path.string(), old.error().message);
    return write_atomic(path, text, FileMode::secret);
}

} // namespace tavrin::app
