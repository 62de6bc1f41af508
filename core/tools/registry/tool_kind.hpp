#pragma once
// The built-in tools, listed once: the enumerators, their count and their catalogue
// names all come from this list. Its order is the kinds' numbering: the catalogue and
// the registry's assembly go through them in this order. Each has its row in
// tool_table.cpp.

#include <array>
#include <optional>
#include <string_view>

#define TAVRIN_TOOL_KINDS(X)                                                                                           \
    X(list_directory)                                                                                                  \
    X(read_file)                                                                                                       \
    X(write_file)                                                                                                      \
    X(edit_file)                                                                                                       \
    X(run_command)                                                                                                     \
    X(search_code)                                                                                                     \
    X(git_status)                                                                                                      \
    X(git_diff)                                                                                                        \
    X(web_fetch)                                                                                                       \
    X(find_path)                                                                                                       \
    X(create_directory)                                                                                                \
    X(delete_path)                                                                                                     \
    X(copy_path)                                                                                                       \
    X(undo_last_edit)                                                                                                  \
    X(redo_last_edit)                                                                                                  \
    X(desktop_screenshot)                                                                                              \
    X(desktop_click)                                                                                                   \
    X(desktop_type)                                                                                                    \
    X(desktop_key)                                                                                                     \
    X(desktop_scroll)                                                                                                  \
    X(desktop_hover)                                                                                                   \
    X(desktop_window_list)                                                                                             \
    X(desktop_window_action)                                                                                           \
    X(desktop_browser)                                                                                                 \
    X(desktop_app_launch)                                                                                              \
    X(save_skill)

namespace tavrin::tools {

#define TAVRIN_TOOL_KIND_ENUMERATOR(kind) kind,
enum class ToolKind { TAVRIN_TOOL_KINDS(TAVRIN_TOOL_KIND_ENUMERATOR) };
#undef TAVRIN_TOOL_KIND_ENUMERATOR

// The catalogue names, in kind order: each is its enumerator's own spelling.
#define TAVRIN_TOOL_KIND_NAME(kind) std::string_view(#kind),
inline constexpr std::array tool_kind_names{TAVRIN_TOOL_KINDS(TAVRIN_TOOL_KIND_NAME)};
#undef TAVRIN_TOOL_KIND_NAME

inline constexpr size_t tool_kind_count = tool_kind_names.size();

// Every kind in order.
const std::array<ToolKind, tool_kind_count>& all_tool_kinds();

// The catalogue name ("list_directory", ...), which is also the registry key.
std::string_view tool_kind_name(ToolKind kind);

// Exact, case-sensitive.
std::optional<ToolKind> tool_kind_from_name(std::string_view name);

// Whether an entry of this kind carries the run's work directory.
bool kind_uses_work_dir(ToolKind kind);

} // namespace tavrin::tools
