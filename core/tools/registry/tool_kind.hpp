#pragma once
// The 26 built-in tools. The enumerators' order is the kinds' numbering: the catalogue
// and the registry's assembly go through them in this order. Each has its row in
// tool_table.cpp.

#include <array>
#include <optional>
#include <string_view>

namespace tavrin::tools {

enum class ToolKind {
    list_directory,
    read_file,
    write_file,
    edit_file,
    run_command,
    search_code,
    git_status,
    git_diff,
    web_fetch,
    find_path,
    create_directory,
    delete_path,
    copy_path,
    undo_last_edit,
    redo_last_edit,
    desktop_screenshot,
    desktop_click,
    desktop_type,
    desktop_key,
    desktop_scroll,
    desktop_hover,
    desktop_window_list,
    desktop_window_action,
    desktop_browser,
    desktop_app_launch,
    save_skill,
};

// Counted up to the last enumerator: a kind added after it moves this line too.
inline constexpr size_t tool_kind_count = static_cast<size_t>(ToolKind::save_skill) + 1;
static_assert(tool_kind_count == 26);

// Every kind in order.
const std::array<ToolKind, tool_kind_count>& all_tool_kinds();

// The catalogue name ("list_directory", ...), which is also the registry key.
std::string_view tool_kind_name(ToolKind kind);

// Exact, case-sensitive.
std::optional<ToolKind> tool_kind_from_name(std::string_view name);

// Whether an entry of this kind carries the run's work directory.
bool kind_uses_work_dir(ToolKind kind);

} // namespace tavrin::tools
