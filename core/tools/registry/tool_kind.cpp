#include "tools/registry/tool_kind.hpp"

namespace tavrin::tools {

namespace {

constexpr std::array<std::string_view, tool_kind_count> kind_names = {
    "list_directory",
    "read_file",
    "write_file",
    "edit_file",
    "run_command",
    "search_code",
    "git_status",
    "git_diff",
    "web_fetch",
    "find_path",
    "create_directory",
    "delete_path",
    "copy_path",
    "undo_last_edit",
    "redo_last_edit",
    "desktop_screenshot",
    "desktop_click",
    "desktop_type",
    "desktop_key",
    "desktop_scroll",
    "desktop_hover",
    "desktop_window_list",
    "desktop_window_action",
    "desktop_browser",
    "desktop_app_launch",
    "save_skill",
};

constexpr std::array<ToolKind, tool_kind_count> make_kinds()
{
    std::array<ToolKind, tool_kind_count> out{};
    for (size_t i = 0; i < tool_kind_count; ++i)
        out[i] = static_cast<ToolKind>(i);
    return out;
}

constexpr auto kinds = make_kinds();

} // namespace

const std::array<ToolKind, tool_kind_count>& all_tool_kinds()
{
    return kinds;
}

std::string_view tool_kind_name(ToolKind kind)
{
    auto i = static_cast<size_t>(kind);
    return i < tool_kind_count ? kind_names[i] : std::string_view{};
}

std::optional<ToolKind> tool_kind_from_name(std::string_view name)
{
    for (size_t i = 0; i < tool_kind_count; ++i)
        if (kind_names[i] == name)
            return static_cast<ToolKind>(i);
    return std::nullopt;
}

bool kind_uses_work_dir(ToolKind kind)
{
    switch (kind) {
    case ToolKind::web_fetch:
    case ToolKind::undo_last_edit:
    case ToolKind::redo_last_edit:
    case ToolKind::desktop_click:
    case ToolKind::desktop_type:
    case ToolKind::desktop_key:
    case ToolKind::desktop_scroll:
    case ToolKind::desktop_hover:
    case ToolKind::desktop_window_list:
    case ToolKind::desktop_window_action:
    case ToolKind::desktop_browser:
    case ToolKind::desktop_app_launch:
        return false;
    default:
        return true;
    }
}

} // namespace tavrin::tools
