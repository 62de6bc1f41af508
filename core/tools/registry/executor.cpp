#include "tools/registry/executor.hpp"

#include <fmt/format.h>

#include "tools/files/file_tools.hpp"
#include "tools/registry/arms.hpp"

namespace tavrin::tools {

std::string not_available_text(std::string_view tool_name)
{
    return fmt::format("Tool '{}' is not available in this build", tool_name);
}

namespace {

Result<ToolResult> not_available(ToolKind kind)
{
    return ToolResult::failure(not_available_text(tool_kind_name(kind)));
}

Result<ToolResult> run_builtin(ToolKind kind, const Json& args, const ToolContext& ctx)
{
    switch (kind) {
    case ToolKind::list_directory:
        return list_directory(args, ctx);
    case ToolKind::read_file:
        return read_file(args, ctx);
    case ToolKind::write_file:
        return write_file(args, ctx);
    case ToolKind::edit_file:
        return edit_file(args, ctx);
    case ToolKind::create_directory:
        return create_directory(args, ctx);
    case ToolKind::delete_path:
        return delete_path(args, ctx);
    case ToolKind::copy_path:
        return copy_path(args, ctx);
    case ToolKind::undo_last_edit:
        return undo_last_edit(args, ctx);
    case ToolKind::redo_last_edit:
        return redo_last_edit(args, ctx);
    case ToolKind::run_command:
        return run_command(args, ctx);
    case ToolKind::search_code:
        return search_code(args, ctx);
    case ToolKind::find_path:
        return find_path(args, ctx);
    case ToolKind::git_status:
        return git_status(args, ctx);
    case ToolKind::git_diff:
        return git_diff(args, ctx);
    case ToolKind::web_fetch:
        return web_fetch(args, ctx);
    case ToolKind::save_skill:
        return save_skill(args, ctx);
    case ToolKind::desktop_browser:
    case ToolKind::desktop_screenshot:
    case ToolKind::desktop_click:
    case ToolKind::desktop_type:
    case ToolKind::desktop_key:
    case ToolKind::desktop_scroll:
    case ToolKind::desktop_hover:
    case ToolKind::desktop_window_list:
    case ToolKind::desktop_window_action:
    case ToolKind::desktop_app_launch:
        return desktop_tool(kind, args, ctx);
    default:
        return not_available(kind);
    }
}

} // namespace

Result<ToolResult> execute_tool(const ToolEntry& entry, Json arguments, const ExecuteOptions& options)
{
    if (const auto* mcp = std::get_if<McpTool>(&entry)) {
        ToolContext ctx{{}, options.stop, nullptr};
        return call_mcp_tool(*mcp, std::move(arguments), ctx);
    }
    const auto& builtin = std::get<BuiltinTool>(entry);
    ToolContext ctx{kind_uses_work_dir(builtin.kind) ? builtin.work_dir : std::filesystem::path{}, options.stop,
                    builtin.kind == ToolKind::run_command ? options.sink : nullptr};
    return run_builtin(builtin.kind, arguments, ctx);
}

} // namespace tavrin::tools
