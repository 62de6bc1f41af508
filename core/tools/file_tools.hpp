#pragma once
// The file and path tools of the executor: listing and reading, writing and editing,
// folders, deletion, copying, and undo/redo over the process-wide edit history.
// Each reads its own arguments (args.hpp) and resolves paths (paths.hpp); see executor.hpp.

#include "base/error.hpp"
#include "base/json.hpp"
#include "tools/tool_context.hpp"
#include "tools/tool_result.hpp"

namespace tavrin::tools {

Result<ToolResult> list_directory(const Json& args, const ToolContext& ctx);
Result<ToolResult> read_file(const Json& args, const ToolContext& ctx);
Result<ToolResult> write_file(const Json& args, const ToolContext& ctx);
Result<ToolResult> edit_file(const Json& args, const ToolContext& ctx);
Result<ToolResult> create_directory(const Json& args, const ToolContext& ctx);
Result<ToolResult> delete_path(const Json& args, const ToolContext& ctx);
Result<ToolResult> copy_path(const Json& args, const ToolContext& ctx);
Result<ToolResult> undo_last_edit(const Json& args, const ToolContext& ctx);
Result<ToolResult> redo_last_edit(const Json& args, const ToolContext& ctx);

} // namespace tavrin::tools
